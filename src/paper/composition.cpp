/*
 * Turns a paper's composition into the texts and totals of its stored row, and back again. Format
 * writes points and counts as delimited text and works out the totals and the full score, while
 * Parse splits such texts and takes totals and score as passed, without recomputing them. Draw
 * type 0 uses a single list of six counts, any other value one segment per category. Stored text
 * of the wrong shape throws an Error that names the column, so the caller never gets a half-filled
 * composition.
 */
#include "quorix/composition.h"

#include <limits>

#include "quorix/error.h"
#include "quorix/variant.h"

namespace quorix {
namespace {

// This mark also occurs inside "&||&", so a content text has to be split into its two parts before
// either part is split into fields.
constexpr std::string_view kFieldSeparator = "||";   // the six fields of a list
constexpr std::string_view kPartSeparator = "&||&";  // type counts, then the segments
constexpr std::string_view kSegmentEnd = "&--&";     // ends every category segment
constexpr std::string_view kCategoryMark = "|AA|";   // category id, then its six counts
// Stands where the type counts would be when counts go by category, so that the text still splits
// into two parts; ParseCounts does not read it back.
constexpr std::string_view kCategoryPlaceholder = "0||0||0||0||0||0";

template <class Numbers>
std::string JoinCounts(const Numbers& counts) {
  std::string text;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    if (t > 0) text += kFieldSeparator;
    text += std::to_string(counts[t]);
  }
  return text;
}

// The stored row is damaged: say which column and what is wrong with it.
[[noreturn]] void Damaged(std::string_view column, const std::string& what) {
  throw Error("The paper's " + std::string(column) + " is damaged: " + what);
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

double NumberIn(std::string_view column, std::string_view text, std::string_view what) {
  if (!IsNumericText(text)) {
    Damaged(column, std::string(what) + " " + Quoted(text) + " is no number");
  }
  // A text can pass the numeric test and still make ParseNumber throw, so that error is rethrown
  // with the column and the value's role added.
  try {
    return ParseNumber(text);
  } catch (const Error& e) {
    Damaged(column, std::string(what) + ": " + e.what());
  }
}

// A whole number of the stored texts: nearest, an exact half to the even neighbour.
std::int64_t WholeIn(std::string_view column, std::string_view text, std::string_view what,
                     std::int64_t low, std::int64_t high) {
  const double value = RoundHalfEven(NumberIn(column, text, what));
  // Rounding comes before the range test, and the negated form also refuses NaN, which fails every
  // comparison. The callers' bounds fit in 32 bits, so the cast below cannot overflow.
  if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high))) {
    Damaged(column, std::string(what) + " " + Quoted(text) + " is out of range");
  }
  return static_cast<std::int64_t>(value);
}

// Negative counts pass here: the range is that of a signed 32-bit number, not zero and up.
std::int64_t CountIn(std::string_view text, std::string_view what) {
  return WholeIn("Paper_Content", text, what, std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max());
}

std::array<std::int64_t, kQuestionTypes> SixCountsIn(std::string_view text,
                                                     const std::string& where) {
  const std::vector<std::string_view> fields = SplitText(text, kFieldSeparator);
  if (fields.size() != kQuestionTypes) {
    Damaged("Paper_Content", where + " holds " + std::to_string(fields.size()) +
                                 " counts instead of 6: " + Quoted(text));
  }
  std::array<std::int64_t, kQuestionTypes> counts{};
  for (int t = 0; t < kQuestionTypes; ++t) {
    counts[t] = CountIn(fields[t], where + " count " + std::to_string(t + 1));
  }
  return counts;
}

// Where the partial-credit suffix of the multiple-choice points begins: the first "-"
// that is neither the sign of the points nor the sign of an exponent.
std::size_t SuffixStart(std::string_view field) {
  // Starting at 1 skips a leading sign. "2-50" gives 1, "-2" gives npos, and "1e-3-50" gives 4
  // because the first dash follows the "e".
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] == '-' && field[i - 1] != 'e' && field[i - 1] != 'E') return i;
  }
  return std::string_view::npos;
}

void ParsePoints(std::string_view paper_num, PaperComposition& composition) {
  const std::vector<std::string_view> fields = SplitText(paper_num, kFieldSeparator);
  if (fields.size() != kQuestionTypes) {
    Damaged("Paper_Num", "it holds " + std::to_string(fields.size()) +
                             " fields instead of 6: " + Quoted(paper_num));
  }
  for (int t = 0; t < kQuestionTypes; ++t) {
    std::string_view points = fields[t];
    const std::string what = "the points of type " + std::to_string(t);
    if (t == kMultipleChoice) {
      if (const std::size_t dash = SuffixStart(points); dash != std::string_view::npos) {
        composition.partial_percent =
            WholeIn("Paper_Num", points.substr(dash + 1), "the partial-credit percentage", 0,
                    std::numeric_limits<std::int32_t>::max());
        // Points with a suffix are rounded to a whole number, an exact half to the even one, so
        // "2.5-50" is held as 2 points and 50 percent. PointsOf rounds the same way, so the score
        // is the same before storing and after reading.
        const double whole = RoundHalfEven(NumberIn("Paper_Num", points.substr(0, dash), what));
        composition.points_text[t] = FormatNumber(whole);
        continue;
      }
    }
    // Called only for its check; the result is dropped and the text is kept as stored.
    NumberIn("Paper_Num", points, what);
    composition.points_text[t] = std::string(points);
  }
}

void ParseCounts(int paper_type, std::string_view paper_content, PaperComposition& composition) {
  const std::vector<std::string_view> parts = SplitText(paper_content, kPartSeparator);
  if (parts.size() != 2) {
    Damaged("Paper_Content", "it holds " + std::to_string(parts.size() - 1) +
                                 " \"&||&\" instead of 1: " + Quoted(paper_content));
  }
  // Only the part that belongs to the draw type is parsed: the text after "&||&" is ignored here,
  // the text before it in the category branch.
  if (paper_type == 0) {
    composition.type_counts = SixCountsIn(parts[0], "the type list");
    return;
  }
  for (std::string_view segment : SplitText(parts[1], kSegmentEnd)) {
    // Each segment ends with its mark, so splitting leaves an empty piece after the last one. With
    // no categories that empty piece is the only one, and the list stays empty.
    if (segment.empty()) continue;
    const std::vector<std::string_view> halves = SplitText(segment, kCategoryMark);
    if (halves.size() != 2) {
      Damaged("Paper_Content", "the segment " + Quoted(segment) + " is not id|AA|counts");
    }
    CategoryCounts category;
    category.category_id =
        WholeIn("Paper_Content", halves[0], "the category id",
                std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    category.counts = SixCountsIn(halves[1], "the segment of category " + std::string(halves[0]));
    composition.category_counts.push_back(category);
  }
}

// Sums the counts per type over the categories, so {2,1,0,0,0,0} and {3,0,0,0,0,0} give
// {5,1,0,0,0,0}. It works from the counts and does not look at composition.totals.
std::array<std::int64_t, kQuestionTypes> TotalsOf(const PaperComposition& composition) {
  if (composition.draw_type == 0) return composition.type_counts;
  std::array<std::int64_t, kQuestionTypes> totals{};
  for (const CategoryCounts& category : composition.category_counts) {
    for (int t = 0; t < kQuestionTypes; ++t) totals[t] += category.counts[t];
  }
  return totals;
}

std::string PointsText(const PaperComposition& composition) {
  std::string text;
  for (int t = 0; t < kQuestionTypes; ++t) {
    if (t > 0) text += kFieldSeparator;
    const std::string& points = composition.points_text[t];
    // An empty entry still needs its field, since ParsePoints insists on six. Empty
    // multiple-choice points also lose their percentage, because the suffix is added further down.
    if (points.empty()) {
      text += "0";
      continue;
    }
    text += points;
    if (t == kMultipleChoice && composition.partial_percent > 0) {
      text += '-';
      text += std::to_string(composition.partial_percent);
    }
  }
  return text;
}

// Type counts of 10, 5 and four zeros become "10||5||0||0||0||0&||&". Category 3 with the same
// counts becomes "0||0||0||0||0||0&||&3|AA|10||5||0||0||0||0&--&".
std::string ContentText(const PaperComposition& composition) {
  if (composition.draw_type == 0) {
    return JoinCounts(composition.type_counts) + std::string(kPartSeparator);
  }
  std::string text = std::string(kCategoryPlaceholder) + std::string(kPartSeparator);
  for (const CategoryCounts& category : composition.category_counts) {
    text += std::to_string(category.category_id);
    text += kCategoryMark;
    text += JoinCounts(category.counts);
    text += kSegmentEnd;
  }
  return text;
}

}  // namespace

StoredComposition Format(const PaperComposition& composition) {
  StoredComposition stored;
  stored.paper_type = composition.draw_type;
  stored.paper_num = PointsText(composition);
  stored.paper_content = ContentText(composition);
  stored.totals = TotalsOf(composition);
  for (int t = 0; t < kQuestionTypes; ++t) {
    // Types without questions are skipped, so their points are neither parsed nor able to turn the
    // sum into NaN through zero times infinity. Ten questions at 2 points and four at 2.5 add up
    // to 30.
    if (stored.totals[t] != 0) {
      stored.all_num += static_cast<double>(stored.totals[t]) * PointsOf(composition, t);
    }
  }
  return stored;
}

PaperComposition Parse(int paper_type, std::string_view paper_num, std::string_view paper_content,
                       const std::array<std::int64_t, kQuestionTypes>& totals, double all_num) {
  PaperComposition composition;
  // Any type other than 0 becomes 1, matching ParseCounts, which likewise only tests for 0.
  composition.draw_type = paper_type == 0 ? 0 : 1;
  ParsePoints(paper_num, composition);
  ParseCounts(paper_type, paper_content, composition);
  composition.totals = totals;
  composition.full_score = all_num;
  return composition;
}

PaperComposition Parse(const StoredComposition& stored) {
  return Parse(stored.paper_type, stored.paper_num, stored.paper_content, stored.totals,
               stored.all_num);
}

// Empty points count as 0 and non-numeric ones throw. Multiple-choice points are rounded only
// while a partial percentage is set: 2.5 counts as 2 with one and as 2.5 without.
double PointsOf(const PaperComposition& composition, int type) {
  const std::string& text = composition.points_text.at(static_cast<std::size_t>(type));
  if (text.empty()) return 0;
  if (!IsNumericText(text)) {
    throw Error("The points of question type " + std::to_string(type) + ", " + Quoted(text) +
                ", are no number");
  }
  const double points = ParseNumber(text);
  return type == kMultipleChoice && composition.partial_percent > 0 ? RoundHalfEven(points)
                                                                    : points;
}

// Shows the text as held, except for multiple choice with a percentage, where the rounded value
// used for scoring appears instead.
std::string PointsShown(const PaperComposition& composition, int type) {
  if (type == kMultipleChoice && composition.partial_percent > 0) {
    return FormatNumber(PointsOf(composition, type));
  }
  const std::string& text = composition.points_text.at(static_cast<std::size_t>(type));
  return text.empty() ? "0" : text;
}

}  // namespace quorix
