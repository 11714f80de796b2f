// The item matrix of a paper's results for the statistics report (item_statistics.h):
// which examinees count, which questions make the columns, and what each cell holds;
// and the statistics of questions of the bank over every paper that drew them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pages/item_statistics.h"
#include "store/site_data.h"

namespace quorix::site {

struct MatrixQuestion {
  std::int64_t question_id = 0;
  int type = 0;
  double max_points = 0;
};
struct MatrixResult {
  std::int64_t result_id = 0;
  double total = 0;  // the final score
};
struct EarnedPoints {
  std::int64_t result_id = 0;
  std::int64_t question_id = 0;
  std::optional<double> points;  // nothing while waiting for a mark
};

struct PaperMatrix {
  std::vector<MatrixQuestion> questions;  // the columns, in sheet order
  ItemMatrix items;                       // one row per result
};

// One row per result, one column per question; a cell holds what the result earned
// on the question, or nothing when it was not drawn the question. `earned` may hold
// rows of other results (ignored) and comes in any order.
PaperMatrix AssembleMatrix(std::vector<MatrixQuestion> questions,
                           const std::vector<MatrixResult>& results,
                           const std::vector<EarnedPoints>& earned);

// The matrix of the paper's final results (those waiting for marks and the refused
// ones left out), with the questions they were drawn.
PaperMatrix PaperMatrixOf(SiteData& data, std::int64_t paper_id);

// Each question's facility and discrimination over every final result of every
// paper that drew it: the fraction of its points earned against the fraction of the
// rest of that paper's points, so that papers of different full scores mix.
std::map<std::int64_t, QuestionStatistics> BankStatistics(
    SiteData& data, const std::vector<std::int64_t>& question_ids);

}  // namespace quorix::site
