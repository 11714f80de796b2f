// What each question of a graded sheet earned. GetFraction answers only counts per
// type; the export and the statistics need every question's points, and the marking
// needs every hand-graded answer by its question. This is the one place that derives
// them: each question of the drawing is graded again on its own by the library's
// grading (the very code behind GetFraction, one question at a time), so that its
// verdict cannot differ from the sheet's, and the per-type sums equal the counts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/grading.h"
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

// The posted value of an answer field ("QuestionA" and the id).
using PostedAnswer = std::function<std::string(std::string_view field)>;

// The outcome of every question of `lists` (the drawn set the sheet was graded from)
// that the bank still holds, in sheet order; `paper` is the Paper row. Called after
// GetFraction has taken the sheet, so an empty answer is graded as not answered.
// `db` holds the questions of the drawing (the bank, or a copy of its drawn rows).
std::vector<QuestionOutcome> GradeEachQuestion(Connection& db, const Record& paper,
                                               const std::array<std::string, kQuestionTypes>& lists,
                                               const PostedAnswer& posted);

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
