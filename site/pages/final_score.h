// A result's score as the examinee and the teacher see it: the automatic score with
// "待评分" while a hand-graded answer waits for its mark, then the final score (the
// automatic score plus the marks); a sheet handed in too late is refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "pages/html.h"
#include "store/site_data.h"

namespace quorix::site {

enum class ResultState { kWaiting, kFinal, kRefused };

struct ResultScore {
  ResultState state = ResultState::kFinal;
  double automatic = 0;  // SiteResult_Score
  double shown = 0;      // the automatic score while waiting, else the final score
};

// `automatic` is SiteResult_Score; `refused` whether SiteResult_TimedOut says too
// late. A result stored before the marks were kept has no score row and counts as
// final with its stored score.
ResultScore ScoreOfResult(SiteData& data, std::int64_t result_id, double automatic, bool refused);

// "待评分", "已完成", "未被接受": the states of the result list and the export.
std::string_view StateName(ResultState state);

// The teacher's marks and comments on the hand-graded answers of a result, for the
// examinee's result page once the score is final: one line per answer.
Html TeacherComments(SiteData& data, std::int64_t result_id);

}  // namespace quorix::site
