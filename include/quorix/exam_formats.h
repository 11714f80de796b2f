// The texts that Cls_Exam answers with and that pages read back: the drawn question set
// of GetQuestion, the grading record of GetFraction, and (through composition.h) the
// paper's points per type.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "quorix/composition.h"
#include "quorix/question_types.h"
#include "quorix/text.h"

namespace quorix {

// GetQuestion's drawn question set: one list of question ids per type, in type order,
// joined by this; each list is the ids followed by ",", or "," alone when the bank had
// too few questions for the paper.
inline constexpr std::string_view kDrawnSetSeparator = "||";

// The class that UsersLogin writes into the Users_Classes cookie for a temporary exam
// account of a paper's own database, and that the pages show for it.
inline constexpr std::string_view kTemporaryAccountClasses = "临时考试帐号";

// GetFraction's grading record: kGradingRecordFields fields joined by kRecordSeparator.
inline constexpr std::string_view kRecordSeparator = "-^123AA456^-";
// The answer lists in the last three fields: entries of id, kAnswerSeparator, answer,
// joined by kEntrySeparator.
inline constexpr std::string_view kAnswerSeparator = "|aaabbb|";
inline constexpr std::string_view kEntrySeparator = "|cccddd|";

// The fields of the grading record, in order.
enum GradingRecordField : std::size_t {
  kGradedSheetField = 0,        // the graded sheet's HTML
  kTrueFalseCorrectField = 1,   // the correct answers of the four graded types:
  kSingleChoiceCorrectField,    //   whole questions, and for multiple choice with
  kMultipleChoiceCorrectField,  //   partial credit also the fraction of one
  kFillInCorrectField,
  kFillInAnswersField,  // the answer lists kept for a person to mark
  kShortAnswerAnswersField,
  kPracticalTaskAnswersField,
  kGradingRecordFields,
};

// GetQuestion's answer as its six lists, in type order. Raises Error naming the count
// for a text of another shape.
std::array<std::string, kQuestionTypes> SplitDrawnSet(std::string_view drawn);

// GetFraction's answer as its fields, indexed by GradingRecordField. Raises Error naming
// the count for a text of another shape.
std::array<std::string_view, kGradingRecordFields> SplitGradingRecord(std::string_view record);

}  // namespace quorix
