// The statistics report against numbers worked out by hand, its degenerate cases, and
// the histogram picture.
#include "pages/item_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "quorix/error.h"

namespace quorix::site {
namespace {

constexpr double kTolerance = 1e-4;
const ItemScore kNotDrawn = std::nullopt;

// Five examinees, four questions worth 2, 2, 4 and 2 points (full score 10):
//
//        Q1 Q2 Q3 Q4  total
//   E1    2  2  4  1    9
//   E2    2  0  3  2    7
//   E3    0  2  2  0    4
//   E4    2  0  1  1    4
//   E5    0  0  0  1    1
ItemMatrix FixedPaper() {
  return {{2, 2, 4, 2},
          {{2, 2, 4, 1}, {2, 0, 3, 2}, {0, 2, 2, 0}, {2, 0, 1, 1}, {0, 0, 0, 1}},
          {9, 7, 4, 4, 1}};
}

TEST(ItemStatistics, FixedPaperByHand) {
  const PaperStatistics stats = ComputeStatistics(FixedPaper());

  // Totals 9 7 4 4 1: sum 25, mean 5; sorted 1 4 4 7 9, median 4.
  // Deviations 4 2 -1 -1 -4, squares 16 4 1 1 16 = 38; sample variance 38/4 = 9.5,
  // standard deviation sqrt(9.5) = 3.08221.
  EXPECT_EQ(stats.scores.count, 5u);
  EXPECT_NEAR(*stats.scores.mean, 5, kTolerance);
  EXPECT_NEAR(*stats.scores.median, 4, kTolerance);
  EXPECT_NEAR(*stats.scores.standard_deviation, 3.08221, kTolerance);
  EXPECT_EQ(*stats.scores.minimum, 1);
  EXPECT_EQ(*stats.scores.maximum, 9);

  // Facility: mean points / points.
  //   Q1 (2+2+0+2+0)/5 = 1.2 of 2 -> 60 %    Q2 (2+0+2+0+0)/5 = 0.8 of 2 -> 40 %
  //   Q3 (4+3+2+1+0)/5 = 2 of 4   -> 50 %    Q4 (1+2+0+1+1)/5 = 1 of 2   -> 50 %
  // Discrimination: r(question, total - question), from the sums of products Sxy and
  // of squares Sxx, Syy of the deviations.
  //   Q1 x 2 2 0 2 0 (mean 1.2), rest 7 5 4 2 1 (mean 3.8):
  //      Sxy = .8·3.2 + .8·1.2 - 1.2·.2 - .8·1.8 + 1.2·2.8 = 5.2, Sxx = 4.8, Syy = 22.8
  //      r = 5.2 / sqrt(4.8·22.8) = 0.49706
  //   Q2 x 2 0 2 0 0 (mean .8), rest 7 7 2 4 1 (mean 4.2):
  //      Sxy = 3.36 - 2.24 - 2.64 + .16 + 2.56 = 1.2, Sxx = 4.8, Syy = 30.8
  //      r = 1.2 / sqrt(4.8·30.8) = 0.09869 -> weak
  //   Q3 x 4 3 2 1 0 (mean 2), rest 5 4 2 3 1 (mean 3):
  //      Sxy = 4 + 1 + 0 + 0 + 4 = 9, Sxx = 10, Syy = 10, r = 0.9
  //   Q4 x 1 2 0 1 1 (mean 1), rest 8 5 4 3 0 (mean 4):
  //      Sxy = 1, Sxx = 2, Syy = 34, r = 1 / sqrt(68) = 0.12127 -> weak
  struct Expected {
    double facility, discrimination;
    bool weak;
  };
  const std::vector<Expected> expected = {
      {60, 0.49706, false}, {40, 0.09869, true}, {50, 0.9, false}, {50, 0.12127, true}};
  ASSERT_EQ(stats.questions.size(), 4u);
  for (std::size_t q = 0; q < 4; ++q) {
    const QuestionStatistics& s = stats.questions[q];
    EXPECT_EQ(s.drawn, 5u) << q;
    EXPECT_NEAR(*s.facility, expected[q].facility, kTolerance) << q;
    EXPECT_NEAR(*s.discrimination, expected[q].discrimination, kTolerance) << q;
    EXPECT_EQ(s.weak, expected[q].weak) << q;
  }

  // Alpha: item variances Sxx/4 = 1.2, 1.2, 2.5, 0.5, sum 5.4; total variance 9.5.
  //   4/3 · (1 - 5.4/9.5) = 4/3 · 4.1/9.5 = 0.57544
  EXPECT_EQ(stats.alpha.state, AlphaState::kComputed);
  EXPECT_NEAR(*stats.alpha.value, 0.57544, kTolerance);
  EXPECT_EQ(stats.alpha.examinees, 5u);
  EXPECT_EQ(stats.alpha.questions, 4u);
}

// A random paper: E1-E3 were drawn Q1-Q3, E4 and E5 were drawn Q2-Q4.
//
//        Q1 Q2 Q3 Q4  total     (points 1, 2, 4, 1)
//   E1    1  2  3  -    6
//   E2    0  1  1  -    2
//   E3    1  0  2  -    3
//   E4    -  2  4  1    7
//   E5    -  1  0  0    1
TEST(ItemStatistics, RandomPaperUsesTheExamineesDrawnEachQuestion) {
  const ItemMatrix matrix = {{1, 2, 4, 1},
                             {{1, 2, 3, kNotDrawn},
                              {0, 1, 1, kNotDrawn},
                              {1, 0, 2, kNotDrawn},
                              {kNotDrawn, 2, 4, 1},
                              {kNotDrawn, 1, 0, 0}},
                             {6, 2, 3, 7, 1}};
  const PaperStatistics stats = ComputeStatistics(matrix);
  // Drawn 3, 5, 5, 2 times. Facility: Q1 2/3 of 1 -> 66.667 %; Q2 6/5 of 2 -> 60 %;
  // Q3 10/5 of 4 -> 50 %; Q4 1/2 of 1 -> 50 %.
  const std::vector<std::size_t> drawn = {3, 5, 5, 2};
  const std::vector<double> facility = {66.6667, 60, 50, 50};
  for (std::size_t q = 0; q < 4; ++q) {
    EXPECT_EQ(stats.questions[q].drawn, drawn[q]) << q;
    EXPECT_NEAR(*stats.questions[q].facility, facility[q], kTolerance) << q;
  }
  // Q4 over E4 and E5 only: x 1 0, rest 6 1; two points that both vary correlate fully.
  EXPECT_NEAR(*stats.questions[3].discrimination, 1, kTolerance);
  // Q1 over E1-E3: x 1 0 1 (mean 2/3), rest 5 2 2 (mean 3);
  //   Sxy = 1/3·2 - 2/3·(-1) + 1/3·(-1) = 1, Sxx = 2/3, Syy = 6, r = 1/sqrt(4) = 0.5
  EXPECT_NEAR(*stats.questions[0].discrimination, 0.5, kTolerance);

  // Alpha over the larger group, E1-E3 with Q1-Q3:
  //   item variances: Q1 1 0 1 -> (2/3)/2 = 1/3; Q2 2 1 0 -> 1; Q3 3 1 2 -> 1; sum 7/3
  //   sums 6 2 3 (mean 11/3): squares (49 + 25 + 4)/9 = 78/9, variance 13/3
  //   3/2 · (1 - (7/3)/(13/3)) = 3/2 · 6/13 = 9/13 = 0.69231
  EXPECT_EQ(stats.alpha.state, AlphaState::kComputed);
  EXPECT_NEAR(*stats.alpha.value, 9.0 / 13, kTolerance);
  EXPECT_EQ(stats.alpha.examinees, 3u);
  EXPECT_EQ(stats.alpha.questions, 3u);
}

TEST(ItemStatistics, DegenerateCases) {
  {  // nobody yet
    const PaperStatistics stats = ComputeStatistics({{2, 2}, {}, {}});
    EXPECT_EQ(stats.scores.count, 0u);
    EXPECT_FALSE(stats.scores.mean || stats.scores.median || stats.scores.minimum ||
                 stats.scores.maximum || stats.scores.standard_deviation);
    for (const QuestionStatistics& q : stats.questions) {
      EXPECT_EQ(q.drawn, 0u);
      EXPECT_FALSE(q.facility || q.discrimination || q.weak);
    }
    EXPECT_EQ(stats.alpha.state, AlphaState::kTooFewExaminees);
    EXPECT_FALSE(stats.alpha.value);
  }
  {  // one examinee: a score but no spread, no correlation
    const PaperStatistics stats = ComputeStatistics({{2, 2}, {{1, 2}}, {3}});
    EXPECT_EQ(*stats.scores.mean, 3);
    EXPECT_EQ(*stats.scores.median, 3);
    EXPECT_FALSE(stats.scores.standard_deviation);
    EXPECT_NEAR(*stats.questions[0].facility, 50, kTolerance);
    EXPECT_FALSE(stats.questions[0].discrimination);
    EXPECT_EQ(stats.alpha.state, AlphaState::kTooFewExaminees);
    EXPECT_EQ(stats.alpha.examinees, 1u);
  }
  {  // everybody alike: no variance anywhere, sums of tenths that differ in the last bits
    const PaperStatistics stats =
        ComputeStatistics({{1, 1, 1}, {{0.1, 0.2, 0.3}, {0.3, 0.2, 0.1}}, {0.6, 0.6}});
    EXPECT_EQ(*stats.scores.standard_deviation, 0);
    // Q2 does not vary; Q1 does but its rest (0.5 and 0.3) does too; Q3 likewise.
    EXPECT_FALSE(stats.questions[1].discrimination);
    EXPECT_FALSE(stats.questions[1].weak);
    EXPECT_NEAR(*stats.questions[0].discrimination, -1, kTolerance);
    EXPECT_TRUE(stats.questions[0].weak);
    EXPECT_EQ(stats.alpha.state, AlphaState::kZeroTotalVariance);
    EXPECT_FALSE(stats.alpha.value);
  }
  {  // full marks for all on one question; a question worth nothing; one question only
    const PaperStatistics stats = ComputeStatistics({{2, 0}, {{2, 0}, {2, 0}, {2, 0}}, {5, 3, 4}});
    EXPECT_NEAR(*stats.questions[0].facility, 100, kTolerance);
    EXPECT_FALSE(stats.questions[0].discrimination);
    EXPECT_FALSE(stats.questions[1].facility);
    const PaperStatistics single = ComputeStatistics({{2}, {{2}, {1}, {0}}, {2, 1, 0}});
    EXPECT_EQ(single.alpha.state, AlphaState::kTooFewQuestions);
    EXPECT_EQ(single.alpha.questions, 1u);
  }
  {  // examinees all drawn different sets: the group found has one examinee
    const PaperStatistics stats = ComputeStatistics(
        {{1, 1, 1}, {{1, 0, kNotDrawn}, {kNotDrawn, 1, 0}, {1, kNotDrawn, 1}}, {1, 1, 2}});
    EXPECT_EQ(stats.alpha.state, AlphaState::kTooFewExaminees);
    EXPECT_EQ(stats.alpha.examinees, 1u);
    EXPECT_EQ(stats.alpha.questions, 2u);
  }
  // Shapes that do not fit, and values that are not numbers, are refused.
  EXPECT_THROW(ComputeStatistics({{1, 1}, {{1, 1}}, {}}), Error);
  EXPECT_THROW(ComputeStatistics({{1, 1}, {{1}}, {1}}), Error);
  EXPECT_THROW(ComputeStatistics({{1}, {{std::nan("")}}, {1}}), Error);
  EXPECT_THROW(ComputeStatistics({{1}, {{1}}, {HUGE_VAL}}), Error);
}

TEST(ItemStatistics, SummaryMedianOfAnEvenCount) {
  const ScoreSummary s = Summarize({7, 1, 4, 3});
  EXPECT_EQ(*s.median, 3.5);
  EXPECT_EQ(*s.minimum, 1);
  EXPECT_EQ(*s.maximum, 7);
}

TEST(ScoreHistogram, BinsOverTheFullScore) {
  // Fixture totals 9 7 4 4 1 over 0..10: one point per bin.
  EXPECT_EQ(HistogramCounts({9, 7, 4, 4, 1}, 10),
            (std::vector<std::size_t>{0, 1, 0, 0, 2, 0, 0, 1, 0, 1}));
  // Bounds: a bin holds its lower bound, the last one also the full score; scores
  // outside the range go to the nearest bin; tenths land where they should.
  EXPECT_EQ(HistogramCounts({0, 2.5, 5, 7.4999, 7.5, 10, -1, 12}, 10, 4),
            (std::vector<std::size_t>{2, 1, 2, 3}));
  EXPECT_EQ(HistogramCounts({0.3, 0.7}, 1),
            (std::vector<std::size_t>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0}));
  EXPECT_THROW(HistogramCounts({1}, 0), Error);
  EXPECT_THROW(HistogramCounts({1}, 10, 0), Error);
}

TEST(ScoreHistogram, SvgBarsLabelsAndEscaping) {
  const std::string svg = ScoreHistogramSvg({9, 7, 4, 4, 1}, 10, "成绩分布 <A&B> \"x\"");
  EXPECT_TRUE(svg.starts_with("<svg ")) << svg;
  EXPECT_TRUE(svg.ends_with("</svg>"));
  EXPECT_NE(svg.find("role=\"img\""), std::string::npos);
  EXPECT_NE(svg.find("aria-label=\"成绩分布 &lt;A&amp;B&gt; &quot;x&quot;\""), std::string::npos);
  EXPECT_EQ(svg.find("<A&B>"), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);

  // Bar heights scale to the fullest bin (2 examinees -> the whole 160 units).
  const std::regex bar("<rect [^>]*height=\"(\\d+)\"");
  std::vector<int> heights;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator();
       ++it) {
    heights.push_back(std::stoi((*it)[1]));
  }
  EXPECT_EQ(heights, (std::vector<int>{0, 80, 0, 0, 160, 0, 0, 80, 0, 80}));
  EXPECT_NE(svg.find(">4–5</text>"), std::string::npos);
  EXPECT_NE(svg.find(">9–10</text>"), std::string::npos);

  // No scores: empty bars, still a picture.
  const std::string empty = ScoreHistogramSvg({}, 7.5, "none", 3);
  EXPECT_NE(empty.find(">2.5–5</text>"), std::string::npos);
  EXPECT_EQ(empty.find("height=\"1"), std::string::npos);
}

}  // namespace
}  // namespace quorix::site
