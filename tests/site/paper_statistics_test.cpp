// The item matrix assembled from the stored rows: a question not drawn is no cell, a
// row of a result left out is ignored, and the columns keep the order given.
#include "pages/paper_statistics.h"

#include <gtest/gtest.h>

namespace quorix::site {
namespace {

TEST(PaperMatrix, CellsAreWhatEachDrawnQuestionEarned) {
  const std::vector<MatrixQuestion> questions = {{7, 0, 2}, {3, 4, 10}, {9, 5, 5}};
  const std::vector<MatrixResult> results = {{20, 12}, {21, 2}};
  const std::vector<EarnedPoints> earned = {
      {21, 7, 2.0},          {20, 3, 8.0}, {20, 7, 0.0},
      {21, 9, 0.0},          {22, 7, 2.0},  // a result that is not counted (waiting, say)
      {20, 99, 1.0},                        // a question that is no column
      {20, 9, std::nullopt},                // drawn, never scored
  };
  const PaperMatrix matrix = AssembleMatrix(questions, results, earned);
  ASSERT_EQ(matrix.questions.size(), 3u);
  EXPECT_EQ(matrix.questions[0].question_id, 7);
  EXPECT_EQ(matrix.items.max_points, (std::vector<double>{2, 10, 5}));
  EXPECT_EQ(matrix.items.totals, (std::vector<double>{12, 2}));
  const std::vector<std::vector<ItemScore>> rows = {{0.0, 8.0, 0.0}, {2.0, std::nullopt, 0.0}};
  EXPECT_EQ(matrix.items.rows, rows);
  // The module takes the matrix as it is: question 3 was drawn once.
  EXPECT_EQ(ComputeStatistics(matrix.items).questions[1].drawn, 1u);
}

}  // namespace
}  // namespace quorix::site
