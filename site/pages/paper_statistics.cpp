/*
 * Turns stored results into item matrices and statistics along two paths. PaperMatrixOf reads a
 * paper's results, questions and earned points into plain structs and hands them to
 * AssembleMatrix, which needs no database and places the cells by id. BankStatistics builds a
 * separate one-column matrix per question instead, because its rows come from papers with
 * different full scores, and passes each to ComputeStatistics.
 */
#include "pages/paper_statistics.h"

#include <algorithm>
#include <unordered_map>

namespace quorix::site {

PaperMatrix AssembleMatrix(std::vector<MatrixQuestion> questions,
                           const std::vector<MatrixResult>& results,
                           const std::vector<EarnedPoints>& earned) {
  PaperMatrix matrix;
  std::unordered_map<std::int64_t, std::size_t> column, row;
  for (const MatrixQuestion& question : questions) {
    // The size before the insertion is the new index, so the ids 7, 9, 12 get columns 0, 1, 2. The
    // ids must be distinct: a repeated one would lengthen max_points without adding a column.
    column.emplace(question.question_id, column.size());
    matrix.items.max_points.push_back(question.max_points);
  }
  // Moved only now, since the loop above still reads the questions.
  matrix.questions = std::move(questions);
  for (const MatrixResult& result : results) {
    row.emplace(result.result_id, row.size());
    matrix.items.totals.push_back(result.total);
  }
  matrix.items.rows.assign(results.size(), std::vector<ItemScore>(column.size()));
  for (const EarnedPoints& cell : earned) {
    const auto r = row.find(cell.result_id);
    const auto c = column.find(cell.question_id);
    if (r == row.end() || c == column.end()) continue;
    // A final result has every mark; a cell without one would be a question drawn
    // and never scored, which counts as drawn and earning nothing.
    matrix.items.rows[r->second][c->second] = cell.points.value_or(0);
  }
  return matrix;
}

PaperMatrix PaperMatrixOf(SiteData& data, std::int64_t paper_id) {
  std::vector<MatrixResult> results;
  for (const Record& row : data.reports.FinalResults(paper_id)) {
    results.push_back({row.Whole("SiteResult_Id"), row.Number("Shown")});
  }
  std::vector<MatrixQuestion> questions;
  for (const Record& row : data.reports.Questions(paper_id, true)) {
    questions.push_back({row.Whole("Question_Id"), static_cast<int>(row.Whole("Question_Type")),
                         row.Number("SiteMark_MaxPoints")});
  }
  std::vector<EarnedPoints> earned;
  for (const Record& row : data.reports.Earned(paper_id, 0, INT64_MAX)) {
    const Variant& points = row["SiteMark_Points"];
    // A null stays "nothing" here, so that AssembleMatrix alone decides what a missing mark counts
    // for.
    earned.push_back({row.Whole("SiteResult_Id"), row.Whole("Question_Id"),
                      points.IsNull() ? std::nullopt : std::optional<double>(points.ToDouble())});
  }
  return AssembleMatrix(std::move(questions), results, earned);
}

std::map<std::int64_t, QuestionStatistics> BankStatistics(
    SiteData& data, const std::vector<std::int64_t>& question_ids) {
  std::map<std::int64_t, ItemMatrix> pooled;
  data.marks.ListByQuestion();
  for (const Record& row : data.reports.BankEarned(question_ids)) {
    const double most = row.Number("SiteMark_MaxPoints");
    const double rest_most = row.Number("SiteResult_FullScore") - most;
    // Both values are divisors below. A paper made of this question alone has no rest to compare
    // with, so its row is left out.
    if (most <= 0 || rest_most <= 0) continue;
    // Example: 4 of 5 points on a paper of 100 with 84 in total gives item 0.8 and rest (84 - 4) /
    // 95 = 0.842.
    const double item = row.Number("SiteMark_Points") / most;
    const double rest = (row.Number("Shown") - row.Number("SiteMark_Points")) / rest_most;
    ItemMatrix& matrix = pooled[row.Whole("Question_Id")];
    // The scores are already fractions, so the single column is worth 1.
    if (matrix.max_points.empty()) matrix.max_points.push_back(1);
    matrix.rows.push_back({item});
    matrix.totals.push_back(item + rest);
  }
  std::map<std::int64_t, QuestionStatistics> statistics;
  for (const auto& [id, matrix] : pooled) {
    // Each matrix has one column, so the front entry is this question's. A question without a
    // usable row is absent from the map.
    statistics[id] = ComputeStatistics(matrix).questions.front();
  }
  return statistics;
}

}  // namespace quorix::site
