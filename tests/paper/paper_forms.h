// The paper form as the tests post it.
#pragma once

#include <map>
#include <string>

namespace quorix::testing {

using Fields = std::map<std::string, std::string>;

// A complete form that passes: by type, one true/false question of 2 points.
inline Fields ValidForm(std::string name = "期中考试") {
  return {{"Paper_Name", std::move(name)},
          {"Paper_StartTime", "2024-05-01 08:00"},
          {"Paper_EndTime", "2024-05-31"},
          {"Paper_FileType", "jpg/doc"},
          {"Paper_ExamClasses", ""},
          {"Paper_Check", "1"},
          {"Paper_State", "0"},
          {"Paper_ReDo", "0"},
          {"Paper_Type", "0"},
          {"Paper_QuestionTrue", "0"},
          {"Paper_Vacancy", "0"},
          {"Paper_ExamTime", "90"},
          {"Paper_ExamType", "0"},
          {"Paper_ChangeOption", "1"},
          {"Paper_Practise", "0"},
          {"Num0", "2"},
          {"All0", "1"}};
}

inline Fields With(Fields form, const Fields& changes) {
  for (const auto& [name, value] : changes) form[name] = value;
  return form;
}

}  // namespace quorix::testing
