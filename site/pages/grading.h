// What the site makes of the library's exam texts: the six drawn lists, the grading
// record, and the score computed from its counts and the paper's points.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quorix/exam_formats.h"
#include "store/site_database.h"

namespace quorix::site {

struct GradedSheet {
  std::string sheet;  // the graded sheet's HTML
  // Correct answers of true/false, single choice, multiple choice (with partial
  // credit) and fill-in, in this order.
  std::array<double, 4> counts{};
  std::string fill_in_answers, short_answers, practical_answers;
};

// The grading record as GetFraction answers it (split by SplitGradingRecord), with its
// counts as numbers. Raises Error when it is of another shape, or when a count is not a
// number.
GradedSheet ParseGradingRecord(std::string_view record);

// The paper's composition from its row (points, counts, totals, full score).
PaperComposition CompositionOf(const Record& paper);

// "判断题", "单选题", ... "操作题" for the types 0 to 5; "" for another number.
std::string_view TypeName(std::int64_t type);

// Correct answers times the points of their type, over the four graded types.
double ScoreOf(const GradedSheet& graded, const PaperComposition& composition);

}  // namespace quorix::site
