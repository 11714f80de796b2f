/*
 * Turns the library's grading record and a paper's row into typed values, and multiplies the one's
 * counts by the other's points to get the score.
 */
#include "pages/grading.h"

#include "quorix/error.h"
#include "quorix/variant.h"

namespace quorix::site {

GradedSheet ParseGradingRecord(std::string_view record) {
  const auto fields = SplitGradingRecord(record);
  GradedSheet graded;
  graded.sheet = std::string(fields[kGradedSheetField]);
  for (std::size_t i = 0; i < graded.counts.size(); ++i) {
    // The four counts are read from consecutive fields, so their order in the record is their
    // order in `counts`.
    const std::string_view count = fields[kTrueFalseCorrectField + i];
    // Checked first so that a malformed count stops the grading and is quoted in the error.
    if (!IsNumericText(count)) {
      throw Error("The grading record's count " + std::to_string(i + 2) + " '" +
                  std::string(count) + "' is not a number");
    }
    graded.counts[i] = ParseNumber(count);
  }
  graded.fill_in_answers = std::string(fields[kFillInAnswersField]);
  graded.short_answers = std::string(fields[kShortAnswerAnswersField]);
  graded.practical_answers = std::string(fields[kPracticalTaskAnswersField]);
  return graded;
}

PaperComposition CompositionOf(const Record& paper) {
  std::array<std::int64_t, kQuestionTypes> totals{};
  for (int t = 0; t < kQuestionTypes; ++t) {
    totals[t] = paper.Whole(kQuestionCountColumns[t]);
  }
  return Parse(static_cast<int>(paper.Whole("Paper_Type")), paper.Text("Paper_Num"),
               paper.Text("Paper_Content"), totals, paper.Number("Paper_AllNum"));
}

std::string_view TypeName(std::int64_t type) {
  // The range is tested before the cast, which would turn a negative type into a huge index.
  return type >= 0 && type < kQuestionTypes ? kQuestionTypeNames[static_cast<std::size_t>(type)]
                                            : "";
}

double ScoreOf(const GradedSheet& graded, const PaperComposition& composition) {
  double score = 0;
  for (std::size_t t = 0; t < graded.counts.size(); ++t) {
    // The position in `counts` is the type number: counts 8, 10, 0, 0 with 2 and 3 points for the
    // first two types give 46.
    score += graded.counts[t] * PointsOf(composition, static_cast<int>(t));
  }
  return score;
}

}  // namespace quorix::site
