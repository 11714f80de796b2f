// The forms that the administration pages post, as quorix-page descriptions take them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorix::testing {

// A paper form drawing by type, with its points per type; the counts (All0 to All5)
// are the test's to add.
inline nlohmann::json PaperForm(const std::string& name, const std::string& start,
                                const std::string& end) {
  return {{"Paper_Name", name},
          {"Paper_StartTime", start},
          {"Paper_EndTime", end},
          {"Paper_FileType", "doc/asp/zip"},
          {"Paper_ExamClasses", ""},
          {"Paper_Check", "0"},
          {"Paper_State", "0"},
          {"Paper_ReDo", "0"},
          {"Paper_Type", "0"},
          {"Paper_QuestionTrue", "0"},
          {"Paper_Vacancy", "0"},
          {"Paper_ExamTime", "60"},
          {"Paper_ExamType", "0"},
          {"Paper_ChangeOption", "0"},
          {"Paper_Practise", "0"},
          {"Num0", "2"},
          {"Num1", "3"},
          {"Num2", "4"},
          {"Paper_Multiselect", "50"},
          {"Num3", ""},
          {"Num4", "10"},
          {"Num5", ""}};
}

}  // namespace quorix::testing
