// What the site makes of the library's exam texts: the six drawn lists, the grading
// record, and the score computed from its counts and the paper's points.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "paper/composition.h"
#include "store/site_database.h"

namespace quorix::site {

inline constexpr std::string_view kRecordSeparator = "-^123AA456^-";

// The drawn questions as GetQuestion answers them: six id lists, one per question
// type, joined by "||". Raises Error for another shape.
std::array<std::string, kQuestionTypes> SplitDrawnSet(std::string_view drawn);

struct GradedSheet {
  std::string sheet;  // the graded sheet's HTML
  // Correct answers of true/false, single choice, multiple choice (with partial
  // credit) and fill-in, in this order.
  std::array<double, 4> counts{};
  std::string fill_in_answers, short_answers, practical_answers;
};

// The grading record as GetFraction answers it: eight fields (the graded sheet, the
// four counts, the three answer lists) joined by kRecordSeparator. Raises Error when it is not
// eight fields, or when a count is not a number.
GradedSheet ParseGradingRecord(std::string_view record);

// The paper's composition from its row (points, counts, totals, full score).
PaperComposition CompositionOf(const Record& paper);

// "判断题", "单选题", ... "操作题" for the types 0 to 5; "" for another number.
std::string_view TypeName(std::int64_t type);

// Correct answers times the points of their type, over the four graded types.
double ScoreOf(const GradedSheet& graded, const PaperComposition& composition);

}  // namespace quorix::site
