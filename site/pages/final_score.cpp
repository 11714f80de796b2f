/*
 * Works out which score and state a result shows, and lists the teacher's marks for it.
 * ScoreOfResult starts from the automatic score and replaces it only when a final score row
 * exists.
 */
#include "pages/final_score.h"

#include <array>

#include "pages/grading.h"

namespace quorix::site {
namespace {}  // namespace

ResultScore ScoreOfResult(SiteData& data, std::int64_t result_id, double automatic, bool refused) {
  ResultScore score;
  score.automatic = automatic;
  score.shown = automatic;
  // Tested before the marks are read, so a refused sheet stays refused whatever marks it has.
  if (refused) {
    score.state = ResultState::kRefused;
    return score;
  }
  const std::optional<ScoreState> state = data.marks.Score(result_id);
  if (!state) return score;
  if (!state->Final()) {
    score.state = ResultState::kWaiting;
    return score;
  }
  score.shown = state->total;
  return score;
}

std::string_view StateName(ResultState state) {
  switch (state) {
    case ResultState::kWaiting:
      return "待评分";
    case ResultState::kRefused:
      return "未被接受";
    case ResultState::kFinal:
      break;
  }
  return "已完成";
}

Html TeacherComments(SiteData& data, std::int64_t result_id) {
  Html html;
  std::array<int, kQuestionTypes> numbers{};
  for (const Record& mark : data.marks.ShownOfResult(result_id)) {
    const std::int64_t type = mark.Whole("Question_Type");
    // Also guards the index below, since TypeName is empty for a type outside the array.
    if (TypeName(type).empty()) continue;
    // Counted before the by-hand test: if the first answer of a type was graded automatically, the
    // second is still labelled 2.
    const int number = ++numbers[static_cast<std::size_t>(type)];
    if (mark.Whole("SiteMark_ByHand") != 1) continue;
    html << Raw("<li>") << TypeName(type) << " 第" << number << "题：得分 "
         << FormatNumber(mark.Number("SiteMark_Points")) << " / "
         << FormatNumber(mark.Number("SiteMark_MaxPoints"));
    const std::string comment = mark.Text("SiteMark_Comment");
    if (!comment.empty())
      html << Raw("<br><span class=\"Comment\">") << "评语：" << comment << Raw("</span>");
    html << Raw("</li>\n");
  }
  // Without a hand-graded answer the result is empty, not an empty list element.
  if (html.empty()) return html;
  return Html(Raw("<ul class=\"Comments\" id=\"TeacherComments\">")) << html << Raw("</ul>\n");
}

}  // namespace quorix::site
