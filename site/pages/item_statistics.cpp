/*
 * Computes a paper's score summary, question figures and alpha from a matrix of scores, and draws
 * a histogram of scores. ComputeStatistics checks the matrix's shape and values first, because the
 * steps after it index rows and totals without testing. Each question is judged over the examinees
 * who were drawn it, while AlphaOf uses a single group with identical questions. ScoreHistogramSvg
 * is independent of that path and draws what HistogramCounts returns.
 */
#include "pages/item_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "pages/html.h"
#include "quorix/error.h"

namespace quorix::site {
namespace {

// Needs at least one value, since an empty list would divide zero by zero; the callers test for
// that.
double Mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Scores are sums of fractions such as 0.1 and 1.5, so equal sums can differ in the
// last bits: such a spread is none at all, or a correlation would be made of noise.
bool Varies(const std::vector<double>& values) {
  if (values.size() < 2) return false;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  // The tolerance is absolute up to 1 and relative above it: for scores near 500, a spread up to
  // about 5e-7 counts as none.
  const double scale = std::max({1.0, std::fabs(*low), std::fabs(*high)});
  return *high - *low > 1e-9 * scale;
}

// The sum of squared deviations from the mean; 0 for values that do not vary.
double SquaredDeviations(const std::vector<double>& values) {
  // Returns an exact 0 here, which lets AlphaOf compare the total variance with 0.
  if (!Varies(values)) return 0;
  const double mean = Mean(values);
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return sum;
}

double SampleVariance(const std::vector<double>& values) {
  // One value has no sample variance, and n - 1 would be a division by zero.
  if (values.size() < 2) return 0;
  return SquaredDeviations(values) / static_cast<double>(values.size() - 1);
}

// The lists are parallel: x[i] and y[i] belong to the same examinee.
std::optional<double> Correlation(const std::vector<double>& x, const std::vector<double>& y) {
  // A side without spread would make the divisor below zero or mere rounding noise.
  if (x.size() < 2 || !Varies(x) || !Varies(y)) return std::nullopt;
  const double mx = Mean(x), my = Mean(y);
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  // Rounding can carry a perfect correlation slightly past 1 or -1.
  return std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
}

void CheckFinite(double value, const char* what) {
  if (!std::isfinite(value)) throw Error(std::string("statistics: ") + what + " is not finite");
}

// Alpha needs a score from every examinee for every question it covers, so examinees are grouped
// by their drawn questions and one group is used. Row lengths must already match max_points.
CronbachAlpha AlphaOf(const ItemMatrix& matrix) {
  const std::size_t k_all = matrix.max_points.size();
  // Examinees grouped by the set of questions they were drawn.
  std::map<std::vector<bool>, std::vector<std::size_t>> groups;
  for (std::size_t e = 0; e < matrix.rows.size(); ++e) {
    std::vector<bool> drawn(k_all);
    for (std::size_t q = 0; q < k_all; ++q) drawn[q] = matrix.rows[e][q].has_value();
    groups[drawn].push_back(e);
  }
  const std::vector<bool>* set = nullptr;
  const std::vector<std::size_t>* members = nullptr;
  for (const auto& [key, group] : groups) {
    // The map runs in the order of its keys, not of the examinees, so ties are settled by the
    // first member. Members were added in ascending order, which makes front() the earliest one.
    if (!members || group.size() > members->size() ||
        (group.size() == members->size() && group.front() < members->front())) {
      set = &key;
      members = &group;
    }
  }
  CronbachAlpha alpha;
  // No examinees at all: the default state already says too few.
  if (!members) return alpha;
  // The sizes are filled in before the tests below, so they are reported even when alpha cannot be
  // computed.
  alpha.examinees = members->size();
  std::vector<std::size_t> questions;
  for (std::size_t q = 0; q < k_all; ++q) {
    if ((*set)[q]) questions.push_back(q);
  }
  alpha.questions = questions.size();
  // Tested before the examinees, so a group of one examinee with one question reports too few
  // questions.
  if (alpha.questions < 2) {
    alpha.state = AlphaState::kTooFewQuestions;
    return alpha;
  }
  if (alpha.examinees < 2) {
    alpha.state = AlphaState::kTooFewExaminees;
    return alpha;
  }
  std::vector<double> sums(members->size(), 0.0), item(members->size());
  double item_variances = 0;
  for (std::size_t q : questions) {
    for (std::size_t i = 0; i < members->size(); ++i) {
      // Each member of the group was drawn each of these questions, so the score is present.
      item[i] = *matrix.rows[(*members)[i]][q];
      sums[i] += item[i];
    }
    item_variances += SampleVariance(item);
  }
  const double total_variance = SampleVariance(sums);
  if (total_variance == 0) {
    alpha.state = AlphaState::kZeroTotalVariance;
    return alpha;
  }
  const double k = static_cast<double>(alpha.questions);
  alpha.state = AlphaState::kComputed;
  // Three examinees scoring (0,1), (1,0) and (2,2) give item variances 1 and 1 and sums 1, 1, 4
  // with variance 3: 2/1 * (1 - 2/3) is about 0.67. The value is negative when the item variances
  // add up to more than the total variance.
  alpha.value = k / (k - 1) * (1 - item_variances / total_variance);
  return alpha;
}

// Six significant digits without trailing zeros: 12.5 stays "12.5", and 0.30000000000000004
// becomes "0.3".
std::string NumberLabel(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

}  // namespace

// Takes its own copy of the scores, so sorting does not disturb the caller's order, which ties
// totals to rows.
ScoreSummary Summarize(std::vector<double> scores) {
  ScoreSummary summary;
  summary.count = scores.size();
  if (scores.empty()) return summary;
  // Must come before the sort, as a NaN has no place in its ordering.
  for (double s : scores) CheckFinite(s, "a score");
  std::sort(scores.begin(), scores.end());
  const std::size_t n = scores.size();
  summary.mean = Mean(scores);
  // An even count averages the two middle scores: 2, 4, 7, 9 gives 5.5.
  summary.median = n % 2 ? scores[n / 2] : (scores[n / 2 - 1] + scores[n / 2]) / 2;
  summary.minimum = scores.front();
  summary.maximum = scores.back();
  if (n >= 2) summary.standard_deviation = std::sqrt(SampleVariance(scores));
  return summary;
}

PaperStatistics ComputeStatistics(const ItemMatrix& matrix) {
  const std::size_t questions = matrix.max_points.size();
  if (matrix.totals.size() != matrix.rows.size()) {
    throw Error("statistics: " + std::to_string(matrix.totals.size()) + " totals for " +
                std::to_string(matrix.rows.size()) + " examinees");
  }
  for (double points : matrix.max_points) CheckFinite(points, "a question's points");
  for (const auto& row : matrix.rows) {
    if (row.size() != questions) {
      throw Error("statistics: a row of " + std::to_string(row.size()) + " scores for " +
                  std::to_string(questions) + " questions");
    }
    for (const ItemScore& score : row) {
      if (score) CheckFinite(*score, "a question's score");
    }
  }

  PaperStatistics stats;
  stats.scores = Summarize(matrix.totals);
  stats.questions.resize(questions);
  std::vector<double> item, rest;
  for (std::size_t q = 0; q < questions; ++q) {
    item.clear();
    rest.clear();
    for (std::size_t e = 0; e < matrix.rows.size(); ++e) {
      if (!matrix.rows[e][q]) continue;
      item.push_back(*matrix.rows[e][q]);
      // The question's own points are taken out, or it would correlate with itself through the
      // total: 5 points of a total of 80 leave 75.
      rest.push_back(matrix.totals[e] - item.back());
    }
    QuestionStatistics& out = stats.questions[q];
    out.drawn = item.size();
    // An average of 1.5 points out of 2 gives 75 percent.
    if (!item.empty() && matrix.max_points[q] > 0) {
      out.facility = 100 * Mean(item) / matrix.max_points[q];
    }
    out.discrimination = Correlation(item, rest);
    // A question without a discrimination is not marked weak.
    out.weak = out.discrimination && *out.discrimination < kWeakDiscrimination;
  }
  stats.alpha = AlphaOf(matrix);
  return stats;
}

std::vector<std::size_t> HistogramCounts(const std::vector<double>& scores, double full_score,
                                         std::size_t bins) {
  if (!std::isfinite(full_score) || full_score <= 0) {
    throw Error("histogram: the full score must be a positive number");
  }
  if (bins == 0) throw Error("histogram: at least one bin");
  std::vector<std::size_t> counts(bins, 0);
  for (double score : scores) {
    CheckFinite(score, "a score");
    // score * bins / full_score rather than score / width: 0.3 / 0.1 is 2.999...
    const double bin = std::floor(score * static_cast<double>(bins) / full_score);
    const double last = static_cast<double>(bins - 1);
    // Of 100 points in 10 bins, 85 falls in bin 8, 100 gives 10 and is held to 9, and -5 gives -1
    // and is held to 0. The clamp comes before the cast because a negative double has no defined
    // conversion to an unsigned type.
    ++counts[static_cast<std::size_t>(std::clamp(bin, 0.0, last))];
  }
  return counts;
}

std::string ScoreHistogramSvg(const std::vector<double>& scores, double full_score,
                              std::string_view label, std::size_t bins) {
  const std::vector<std::size_t> counts = HistogramCounts(scores, full_score, bins);
  // At least 1, so that a histogram without scores does not divide by zero when bars are scaled.
  // HistogramCounts has refused zero bins, so there is an element to read.
  const std::size_t most =
      std::max<std::size_t>(1, *std::max_element(counts.begin(), counts.end()));
  constexpr int kBarWidth = 40, kGap = 6, kPlotHeight = 160, kTop = 20, kBottom = 36;
  const int n = static_cast<int>(bins);
  // A gap stands before each bar and after the last: 10 bins take 10 * 46 + 6 = 466 units.
  const int width = n * (kBarWidth + kGap) + kGap;
  const int height = kTop + kPlotHeight + kBottom;
  const int base = kTop + kPlotHeight;
  const std::string name = Escape(label);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"histogram\" role=\"img\"";
  svg += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
         "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
         "\" aria-label=\"" + name + "\"><title>" + name + "</title>";
  svg += "<line x1=\"0\" y1=\"" + std::to_string(base) + "\" x2=\"" + std::to_string(width) +
         "\" y2=\"" + std::to_string(base) + "\" stroke=\"#444\"/>";
  const double step = full_score / static_cast<double>(bins);
  for (int i = 0; i < n; ++i) {
    const std::size_t count = counts[static_cast<std::size_t>(i)];
    // With 4 scores in the fullest bin, a bin of 3 gets a bar of 120 out of 160. SVG's y grows
    // downwards, so the bar starts at base - bar, here 180 - 120 = 60.
    const int bar = static_cast<int>(std::lround(
        static_cast<double>(kPlotHeight) * static_cast<double>(count) / static_cast<double>(most)));
    const int x = kGap + i * (kBarWidth + kGap);
    const int middle = x + kBarWidth / 2;
    const std::string range = NumberLabel(step * i) + "–" + NumberLabel(step * (i + 1));
    svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(base - bar) +
           "\" width=\"" + std::to_string(kBarWidth) + "\" height=\"" + std::to_string(bar) +
           "\" fill=\"#4a7ab5\"><title>" + Escape(range) + ": " + std::to_string(count) +
           "</title></rect>";
    // The fullest bar reaches y = 20 and its count stands at 16, within the top margin.
    svg += "<text x=\"" + std::to_string(middle) + "\" y=\"" + std::to_string(base - bar - 4) +
           "\" text-anchor=\"middle\" font-size=\"12\">" + std::to_string(count) + "</text>";
    svg += "<text x=\"" + std::to_string(middle) + "\" y=\"" + std::to_string(base + 16) +
           "\" text-anchor=\"middle\" font-size=\"10\">" + Escape(range) + "</text>";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace quorix::site
