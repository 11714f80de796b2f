#include "pages/grading.h"

#include "quorix/error.h"
#include "quorix/variant.h"

namespace quorix::site {

std::array<std::string, kQuestionTypes> SplitDrawnSet(std::string_view drawn) {
  const auto lists = SplitText(drawn, "||");
  if (lists.size() != kQuestionTypes) {
    throw Error("The drawn question set has " + std::to_string(lists.size()) +
                " lists instead of six");
  }
  std::array<std::string, kQuestionTypes> out;
  for (int t = 0; t < kQuestionTypes; ++t) out[t] = std::string(lists[t]);
  return out;
}

GradedSheet ParseGradingRecord(std::string_view record) {
  const auto fields = SplitText(record, kRecordSeparator);
  if (fields.size() != 8) {
    throw Error("The grading record has " + std::to_string(fields.size()) +
                " fields instead of eight");
  }
  GradedSheet graded;
  graded.sheet = std::string(fields[0]);
  for (std::size_t i = 0; i < graded.counts.size(); ++i) {
    if (!IsNumericText(fields[i + 1])) {
      throw Error("The grading record's count " + std::to_string(i + 2) + " '" +
                  std::string(fields[i + 1]) + "' is not a number");
    }
    graded.counts[i] = ParseNumber(fields[i + 1]);
  }
  graded.fill_in_answers = std::string(fields[5]);
  graded.short_answers = std::string(fields[6]);
  graded.practical_answers = std::string(fields[7]);
  return graded;
}

PaperComposition CompositionOf(const Record& paper) {
  std::array<std::int64_t, kQuestionTypes> totals{};
  for (int t = 0; t < kQuestionTypes; ++t) {
    totals[t] = paper.Whole("Paper_Question" + std::to_string(t));
  }
  return Parse(static_cast<int>(paper.Whole("Paper_Type")), paper.Text("Paper_Num"),
               paper.Text("Paper_Content"), totals, paper.Number("Paper_AllNum"));
}

std::string_view TypeName(std::int64_t type) {
  static constexpr std::array<std::string_view, kQuestionTypes> kNames = {
      "判断题", "单选题", "多选题", "填空题", "简答题", "操作题"};
  return type >= 0 && type < kQuestionTypes ? kNames[static_cast<std::size_t>(type)] : "";
}

double ScoreOf(const GradedSheet& graded, const PaperComposition& composition) {
  double score = 0;
  for (std::size_t t = 0; t < graded.counts.size(); ++t) {
    score += graded.counts[t] * PointsOf(composition, static_cast<int>(t));
  }
  return score;
}

}  // namespace quorix::site
