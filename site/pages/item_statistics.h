// The statistics report of a paper: the examinees' scores, how hard each question
// was and how well it separates strong from weak examinees, the internal consistency
// of the paper, and a histogram of the scores as an inline SVG picture.
//
// Spreads are sample standard deviations (divided by n - 1), as test reports give
// them; every variance below uses the same divisor.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::site {

// A question's points for one examinee; nothing when the question was not drawn for
// that examinee (random papers).
using ItemScore = std::optional<double>;

struct ItemMatrix {
  std::vector<double> max_points;            // per question
  std::vector<std::vector<ItemScore>> rows;  // per examinee, one entry per question
  std::vector<double> totals;                // per examinee: the final score
};

struct ScoreSummary {
  std::size_t count = 0;
  // Nothing without scores; the standard deviation needs at least two.
  std::optional<double> mean, median, standard_deviation, minimum, maximum;
};

inline constexpr double kWeakDiscrimination = 0.2;

struct QuestionStatistics {
  std::size_t drawn = 0;  // examinees who were drawn the question
  // Mean fraction of the points earned, in percent; nothing when nobody was drawn the
  // question or it is worth no points.
  std::optional<double> facility;
  // Pearson correlation of the question's points with the rest of the paper (the
  // total minus the question's points) over the examinees drawn it; nothing with
  // fewer than two of them or when either side does not vary.
  std::optional<double> discrimination;
  bool weak = false;  // a discrimination exists and is below kWeakDiscrimination
};

enum class AlphaState {
  kComputed,
  kTooFewQuestions,    // the group shares fewer than 2 questions
  kTooFewExaminees,    // the group has fewer than 2 examinees
  kZeroTotalVariance,  // everybody in the group has the same sum
};

// Cronbach's alpha, k/(k-1)·(1 - Σσ²ᵢ/σ²ₜ), where σ²ₜ is the variance of the sum of
// the k questions. It is taken over the largest group of examinees who were drawn the
// same set of questions (everybody, for a paper without random drawing); of groups
// of equal size the one whose first examinee comes first. `examinees` and
// `questions` describe that group, so a page can say "over 37 of 40 examinees".
struct CronbachAlpha {
  AlphaState state = AlphaState::kTooFewExaminees;
  std::optional<double> value;  // with kComputed only
  std::size_t examinees = 0;
  std::size_t questions = 0;
};

struct PaperStatistics {
  ScoreSummary scores;                        // of ItemMatrix::totals
  std::vector<QuestionStatistics> questions;  // in the order of max_points
  CronbachAlpha alpha;
};

// Raises Error when a row or the totals do not match the number of questions or
// examinees, or a value is not finite.
PaperStatistics ComputeStatistics(const ItemMatrix& matrix);

ScoreSummary Summarize(std::vector<double> scores);

// Scores per bin: `bins` equal bins over 0..full_score, each holding its lower bound;
// the last also holds full_score. Scores outside the range count in the nearest bin.
// Raises Error unless full_score is positive and finite and bins is at least 1.
std::vector<std::size_t> HistogramCounts(const std::vector<double>& scores, double full_score,
                                         std::size_t bins = 10);

// An <svg> element with role="img" and `label` as its aria-label and title (escaped):
// one bar per bin, heights scaled to the fullest bin, the count above each bar and
// the bin's range below it. No script, no outside references.
std::string ScoreHistogramSvg(const std::vector<double>& scores, double full_score,
                              std::string_view label, std::size_t bins = 10);

}  // namespace quorix::site
