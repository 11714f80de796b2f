// What each question of a graded sheet earned. GetFraction answers only counts per
// type; the export and the statistics need every question's points, and the marking
// needs every hand-graded answer by its question. This is the one place that derives
// them, from the verdicts of the library's grading of the very sheet (GradeSheet), so
// that they cannot differ from the sheet's, and the per-type sums equal the counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pages/grading.h"
#include "quorix/question_grading.h"
#include "store/site_database.h"

namespace quorix::site {

struct QuestionOutcome {
  std::int64_t question_id = 0;
  int type = 0;
  int position = 0;  // on the sheet, from 0
  double max_points = 0;
  bool by_hand = false;
  // Graded by the library: the points earned. By hand: nothing until marked, except
  // that a question worth no points has its 0 at once.
  std::optional<double> points;
  std::string answer;  // by hand: the answer as the grading list keeps it
};

// The outcome of every question that the grading gave a verdict, in sheet order, worth
// the points of its type in `composition`.
std::vector<QuestionOutcome> OutcomesOf(std::vector<QuestionVerdict> verdicts,
                                        const PaperComposition& composition);

// The hand-graded answers of a result stored before the outcomes were kept, from its
// answer lists (fill-ins only when the paper leaves them to a person): what the
// teacher still can mark. The questions graded by the library have no outcome then.
std::vector<QuestionOutcome> HandOutcomesOf(const Record& paper, const Record& result);

// The hand-graded answers of a grading record's lists for one type, by question id.
struct ListedAnswer {
  std::int64_t question_id = 0;
  std::string answer;
};
std::vector<ListedAnswer> ParseAnswerList(std::string_view list);

}  // namespace quorix::site
