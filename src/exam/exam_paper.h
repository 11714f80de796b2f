// The examinee's exam: the open Paper row named by the Users_Paper cookie, and the
// reading of row values that the exam methods share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorix/composition.h"
#include "quorix/database.h"
#include "quorix/question_grading.h"

namespace quorix::exam {

inline constexpr std::string_view kPaperNotFound = "考试项目未找到！";

struct ExamPaper {
  std::string name;                // Paper_Name
  PaperComposition composition;    // Paper_Type, Paper_Num, Paper_Content, totals, full score
  std::int64_t check = 0;          // Paper_Check: not 0 demands every question answered
  std::int64_t practise = 0;       // Paper_Practise: 1 shows the reference answers
  std::int64_t vacancy = 0;        // Paper_Vacancy: not 0 grades fill-ins by hand
  std::int64_t change_option = 0;  // Paper_ChangeOption: not 0 shuffles the options
};

// A Paper row's settings, from its columns; a damaged composition or setting raises.
ExamPaper ReadPaper(const PaperColumn& field);

// The paper whose Paper_Id is the cookie's whole number, open (Paper_State 0) and with
// today inside its period. A cookie that is no whole number finds none. The record set
// is closed again before this returns.
std::optional<ExamPaper> FindOpenPaper(Recordset& rs, Connection& conn,
                                       std::string_view paper_cookie);

// A request value used as a key: a whole number that a key can hold exactly (up to
// 2^53 either way), or none, so that it finds no row.
std::optional<std::int64_t> RequestKey(std::string_view text);

// Whether today (the current date at 00:00:00) lies within the current Paper row's
// Paper_StartTime and Paper_EndTime, compared as dates: a paper stored by another tool
// as "2026-12-22" or "2026/12/22 08:00:00" is open or closed as the date says. A date
// that is missing or no date keeps the paper closed.
bool OpenToday(const Recordset& rs);

// A column of the current row as text; a null reads as the empty text.
std::string TextField(const Recordset& rs, std::string_view column);

}  // namespace quorix::exam
