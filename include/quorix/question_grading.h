// A drawn set graded by the rules of GetFraction, in one walk over the sheet: its grading
// record, and what each question earned, for pages that keep that (reports, the marking
// of written answers) and grade without a page of the library.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/composition.h"
#include "quorix/database.h"
#include "quorix/question_types.h"
#include "quorix/variant.h"

namespace quorix {

struct GradingSettings {
  PaperComposition composition;
  std::int64_t check = 0;     // Paper_Check: not 0 demands every question answered
  std::int64_t practise = 0;  // Paper_Practise
  std::int64_t vacancy = 0;   // Paper_Vacancy: not 0 leaves fill-ins to a person
};

// A column's value of a Paper row, by name.
using PaperColumn = std::function<const Variant&(std::string_view column)>;
// The settings of a Paper row as GetFraction reads them (a damaged row raises, naming
// the column).
GradingSettings ReadGradingSettings(const PaperColumn& column);

struct QuestionVerdict {
  std::int64_t id = 0;
  int type = 0;
  // The share of the question's points earned, 0 to 1 (a multiple choice may earn part);
  // none for an answer left to a person.
  std::optional<double> share;
  // Left to a person: the answer as the grading record lists it.
  std::string listed_answer;
};

// The posted value of an answer field ("QuestionA" and the id).
using PostedValue = std::function<std::string(std::string_view field)>;
// The page's HTMLEncode, through which every answer passes.
using TextEncoder = std::function<std::string(const std::string&)>;

// An entry of a graded section that names no question (the bank no longer holds it).
struct MissingQuestion {
  int type = 0;
  int section = 0;  // the sheet's section, from 0
  int number = 0;   // its number within the section, from 1
  std::string id;   // as the list writes it
};

struct SheetGrading {
  // GetFraction's message for a question left unanswered when every one is demanded;
  // nothing else is filled in then.
  std::optional<std::string> refusal;
  std::string record;  // the grading record, as GetFraction answers it
  // Every question that the bank still holds, in the order of the sheet; an id drawn
  // twice counts once.
  std::vector<QuestionVerdict> verdicts;
  std::vector<MissingQuestion> missing;
};

// Grades `lists` (the six drawn lists) against the questions of `bank` as GetFraction
// does with the paper's settings and its TimeOutDo (`timed_out`: an incomplete sheet is
// taken).
SheetGrading GradeSheet(Connection& bank, const GradingSettings& settings, bool timed_out,
                        const std::array<std::string, kQuestionTypes>& lists,
                        const PostedValue& posted, const TextEncoder& encode);

}  // namespace quorix
