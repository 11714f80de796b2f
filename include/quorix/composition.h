// The composition of a paper: how many questions of each type are drawn (from the
// whole bank or category by category) and the points per question. This is the one
// definition of the stored texts Paper_Num and Paper_Content; the paper form writes
// them with Format and every reader parses them with Parse.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/question_types.h"
#include "quorix/text.h"

namespace quorix {

struct CategoryCounts {
  std::int64_t category_id = 0;
  std::array<std::int64_t, kQuestionTypes> counts{};
};

struct PaperComposition {
  int draw_type = 0;  // Paper_Type: 0 by type from the whole bank, 1 by category
  // The points of each type as typed ("0" when none was typed); PointsOf reads them.
  // After Parse, multiple-choice points with a partial-credit suffix hold the whole
  // number that the readers use (2.5-50 parses as "2" and 50).
  std::array<std::string, kQuestionTypes> points_text{"0", "0", "0", "0", "0", "0"};
  std::int64_t partial_percent = 0;  // multiple-choice partial credit, 0 = none
  std::array<std::int64_t, kQuestionTypes> type_counts{};  // draw_type 0
  std::vector<CategoryCounts> category_counts;             // draw_type 1, stored order
  std::array<std::int64_t, kQuestionTypes> totals{};       // Paper_Question0..5
  double full_score = 0;                                   // Paper_AllNum
};

// The stored row's texts and numbers.
struct StoredComposition {
  int paper_type = 0;
  std::string paper_num;      // Paper_Num
  std::string paper_content;  // Paper_Content
  std::array<std::int64_t, kQuestionTypes> totals{};
  double all_num = 0;
};

// The points per question of type t as a number: for multiple choice with partial
// credit, the whole-number part before "-". Raises Error for a text that is no number.
double PointsOf(const PaperComposition& composition, int type);

// The points text of type t as the answer sheet's heading shows it.
std::string PointsShown(const PaperComposition& composition, int type);

// The row's texts and numbers: the points and draw-count texts, the totals from the
// counts, and the full score as the sum of total times PointsOf over the six types.
StoredComposition Format(const PaperComposition& composition);

// Raises Error naming the column for a text that does not hold numbers where the
// format puts them (a damaged row).
PaperComposition Parse(int paper_type, std::string_view paper_num, std::string_view paper_content,
                       const std::array<std::int64_t, kQuestionTypes>& totals, double all_num);
PaperComposition Parse(const StoredComposition& stored);

}  // namespace quorix
