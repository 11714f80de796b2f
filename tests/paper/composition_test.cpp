/*
 * Checks how Format turns a PaperComposition into the texts, per-type totals and full score of a
 * stored paper, and how Parse reads such texts back. Both directions are held against literal
 * strings first and then joined in a round trip, so a mistake shared by the two can't cancel
 * itself out. A position in the six-slot arrays is a question type; "||" parts the slots, "&||&"
 * closes the by-type counts, and "|AA|" and "&--&" frame the category segments behind it. Tables
 * of edge cases cover rounding, partial credit and damaged text.
 */
#include "quorix/composition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorix/error.h"

namespace quorix {
namespace {

using ::testing::HasSubstr;

using Six = std::array<std::int64_t, kQuestionTypes>;

// Points 2, 3, 4 with 50 % partial credit, none, 10, none.
PaperComposition ExamplePoints() {
  // The draw type and all counts keep their defaults, which means drawing by type with nothing
  // drawn. A test fills in type_counts, or sets draw_type to 1 and fills in category_counts.
  PaperComposition c;
  c.points_text = {"2", "3", "4", "0", "10", "0"};
  c.partial_percent = 50;
  return c;
}

// The full score is 10*2 + 5*3 + 5*4 + 2*10 = 75. The percentage is attached to the third slot
// alone, and "&||&" is written even though no category segment follows it.
TEST(CompositionFormatTest, ByTypeCountsGiveTotalsAndTheFullScore) {
  PaperComposition c = ExamplePoints();
  c.type_counts = {10, 5, 5, 0, 2, 0};
  const StoredComposition stored = Format(c);
  EXPECT_EQ(stored.paper_type, 0);
  EXPECT_EQ(stored.paper_num, "2||3||4-50||0||10||0");
  EXPECT_EQ(stored.paper_content, "10||5||5||0||2||0&||&");
  EXPECT_EQ(stored.totals, (Six{10, 5, 5, 0, 2, 0}));
  EXPECT_EQ(stored.all_num, 75);
}

// Type 0 gets 5 questions from category 1 and 2 from category 2, so its total is 7, and the score
// is 7*2 + 3*3 + 1*10 = 33. The by-type slots are written as zeros, and the last segment ends with
// "&--&" like the others.
TEST(CompositionFormatTest, ByCategoryCountsAreSummedPerTypeOverTheCategories) {
  PaperComposition c = ExamplePoints();
  c.draw_type = 1;
  c.category_counts = {{1, {5, 3, 0, 0, 0, 0}}, {2, {2, 0, 0, 0, 0, 0}}, {5, {0, 0, 0, 0, 1, 0}}};
  const StoredComposition stored = Format(c);
  EXPECT_EQ(stored.paper_type, 1);
  EXPECT_EQ(stored.paper_content,
            "0||0||0||0||0||0&||&1|AA|5||3||0||0||0||0&--&2|AA|2||0||0||0||0||0&--&"
            "5|AA|0||0||0||0||1||0&--&");
  EXPECT_EQ(stored.totals, (Six{7, 3, 0, 0, 1, 0}));
  EXPECT_EQ(stored.all_num, 33);
}

// A percentage above zero adds the suffix and rounds the third points half to even, so 2.5 counts
// as 2 with 50 percent but as 2.5 with 0. A negative percentage adds no suffix, and empty points
// are written as 0. In the last row the score is 0.5 + 1.25 - 2 = -0.25.
TEST(CompositionFormatTest, PointsTextEdgeCases) {
  const struct {
    std::array<std::string, kQuestionTypes> points;
    std::int64_t percent;
    const char* paper_num;
    double all_num;  // one question of every type
  } cases[] = {
      {{"0", "0", "0", "0", "0", "0"}, 0, "0||0||0||0||0||0", 0},
      {{"", "", "", "", "", ""}, 50, "0||0||0||0||0||0", 0},  // empty: no suffix
      {{"1", "1", "4", "1", "1", "1"}, 0, "1||1||4||1||1||1", 9},
      {{"1", "1", "4", "1", "1", "1"}, -5, "1||1||4||1||1||1", 9},
      {{"0", "0", "2.5", "0", "0", "0"}, 50, "0||0||2.5-50||0||0||0", 2},
      {{"0", "0", "2.5", "0", "0", "0"}, 0, "0||0||2.5||0||0||0", 2.5},
      {{"0.5", "1.25", "-2", "0", "0", "0"}, 20, "0.5||1.25||-2-20||0||0||0", -0.25},
  };
  for (const auto& k : cases) {
    PaperComposition c;
    c.points_text = k.points;
    c.partial_percent = k.percent;
    c.type_counts = {1, 1, 1, 1, 1, 1};
    const StoredComposition stored = Format(c);
    EXPECT_EQ(stored.paper_num, k.paper_num);
    EXPECT_DOUBLE_EQ(stored.all_num, k.all_num) << k.paper_num;
  }
}

// An empty category list is not an error: no segment is written and the totals stay zero.
TEST(CompositionFormatTest, ByCategoryWithoutCategoriesIsThePlaceholderAlone) {
  PaperComposition c;
  c.draw_type = 1;
  const StoredComposition stored = Format(c);
  EXPECT_EQ(stored.paper_content, "0||0||0||0||0||0&||&");
  EXPECT_EQ(stored.totals, Six{});
}

// The stored "4-50" is split again into the points text "4" and the percentage 50. Totals and full
// score reach Parse as separate arguments beside the two texts.
TEST(CompositionParseTest, ByTypeRowReadsBackWithThePartialCreditSuffix) {
  const PaperComposition c =
      Parse(0, "2||3||4-50||0||10||0", "10||5||5||0||2||0&||&", {10, 5, 5, 0, 2, 0}, 75);
  EXPECT_EQ(c.draw_type, 0);
  EXPECT_EQ(c.points_text,
            (std::array<std::string, kQuestionTypes>{"2", "3", "4", "0", "10", "0"}));
  EXPECT_EQ(c.partial_percent, 50);
  EXPECT_EQ(c.type_counts, (Six{10, 5, 5, 0, 2, 0}));
  EXPECT_TRUE(c.category_counts.empty());
  EXPECT_EQ(c.totals, (Six{10, 5, 5, 0, 2, 0}));
  EXPECT_EQ(c.full_score, 75);
}

// The closing "&--&" leaves an empty piece after the last segment, which must not turn into a
// fourth category. Category 2 has only zeros and is kept all the same, so three entries come back.
TEST(CompositionParseTest, ByCategorySkipsTheEmptyTailAndKeepsZeroSegments) {
  const PaperComposition c =
      Parse(1, "2||3||4-50||0||10||0",
            "0||0||0||0||0||0&||&1|AA|5||3||0||0||0||0&--&2|AA|0||0||0||0||0||0&--&"
            "5|AA|0||0||0||0||1||0&--&",
            {5, 3, 0, 0, 1, 0}, 23);
  EXPECT_EQ(c.draw_type, 1);
  ASSERT_EQ(c.category_counts.size(), 3u);
  EXPECT_EQ(c.category_counts[0].category_id, 1);
  EXPECT_EQ(c.category_counts[0].counts, (Six{5, 3, 0, 0, 0, 0}));
  EXPECT_EQ(c.category_counts[1].category_id, 2);
  EXPECT_EQ(c.category_counts[1].counts, Six{});
  EXPECT_EQ(c.category_counts[2].category_id, 5);
  EXPECT_EQ(c.category_counts[2].counts, (Six{0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(c.type_counts, Six{});  // the placeholder is not read
}

// The order of the categories survives, with 3 ahead of 0, and 0 is accepted as an id. Types 3 and
// 5 are worth 0 points, so their 11 questions add nothing and the score is 2 + 8 = 10.
TEST(CompositionParseTest, FormatThenParseGivesTheCompositionBack) {
  PaperComposition c = ExamplePoints();
  c.draw_type = 1;
  c.category_counts = {{3, {1, 0, 2, 0, 0, 4}}, {0, {0, 0, 0, 7, 0, 0}}};
  const PaperComposition back = Parse(Format(c));
  EXPECT_EQ(back.points_text, c.points_text);
  EXPECT_EQ(back.partial_percent, 50);
  ASSERT_EQ(back.category_counts.size(), 2u);
  EXPECT_EQ(back.category_counts[1].category_id, 0);
  EXPECT_EQ(back.category_counts[1].counts, (Six{0, 0, 0, 7, 0, 0}));
  EXPECT_EQ(back.totals, (Six{1, 0, 2, 7, 0, 4}));
  EXPECT_EQ(back.full_score, 1 * 2 + 2 * 4 + 7 * 0 + 4 * 0);
}

TEST(CompositionParseTest, MultipleChoicePointsAndPercent) {
  const struct {
    const char* field;
    double points;
    const char* shown;
    std::int64_t percent;
  } cases[] = {
      {"2.5-50", 2, "2", 50},    {"3.5-50", 4, "4", 50}, {"2.5", 2.5, "2.5", 0},
      {"3-50", 3, "3", 50},      {"2.5-0", 2, "2", 0},   {"-2-50", -2, "-2", 50},
      {"-1.5", -1.5, "-1.5", 0}, {"4-12.5", 4, "4", 12}, {"1e-1", 0.1, "1e-1", 0},
  };
  for (const auto& k : cases) {
    const std::string num = std::string("1.5||2.5||") + k.field + "||0||0||0";
    const PaperComposition c = Parse(0, num, "0||0||1||0||0||0&||&", {0, 0, 1, 0, 0, 0}, 0);
    EXPECT_DOUBLE_EQ(PointsOf(c, 2), k.points) << k.field;
    EXPECT_EQ(PointsShown(c, 2), k.shown) << k.field;
    EXPECT_EQ(c.partial_percent, k.percent) << k.field;
    // Other types show their points as stored.
    EXPECT_EQ(PointsShown(c, 1), "2.5");
    EXPECT_DOUBLE_EQ(PointsOf(c, 0), 1.5);
  }
}

// The message has to name the column at fault, which tells a maintainer which stored text to look
// at. Numbers out of range are refused as well as malformed ones: 1e999 overflows a double, and
// the count 99999999999 is rejected although it would fit in 64 bits.
TEST(CompositionParseTest, DamagedTextsNameTheirColumn) {
  const struct {
    int type;
    const char* num;
    const char* content;
    const char* column;
  } cases[] = {
      {0, "1||2||3", "1||0||0||0||0||0&||&", "Paper_Num"},
      {0, "1||x||3||0||0||0", "1||0||0||0||0||0&||&", "Paper_Num"},
      {0, "1||2||3-||0||0||0", "1||0||0||0||0||0&||&", "Paper_Num"},
      {0, "1||2||-||0||0||0", "1||0||0||0||0||0&||&", "Paper_Num"},
      {0, "1||2||3-abc||0||0||0", "1||0||0||0||0||0&||&", "Paper_Num"},
      {0, "1||2||3||0||0||", "1||0||0||0||0||0&||&", "Paper_Num"},
      {0, "1||2||3||0||0||0", "", "Paper_Content"},
      {0, "1||2||3||0||0||0", "1||0||0||0||0||0", "Paper_Content"},
      {0, "1||2||3||0||0||0", "1||0||0||0||0&||&", "Paper_Content"},
      {0, "1||2||3||0||0||0", "1||0||z||0||0||0&||&", "Paper_Content"},
      {0, "1||2||3||0||0||0", "1||0||99999999999||0||0||0&||&", "Paper_Content"},
      {0, "1||2||3||0||0||0", "1||0||0||0||0||0&||&&||&", "Paper_Content"},
      {0, "1e999||2||3||0||0||0", "1||0||0||0||0||0&||&", "Paper_Num"},
      {1, "1||2||3||0||0||0", "0||0||0||0||0||0&||&1|AA|1||0&--&", "Paper_Content"},
      {1, "1||2||3||0||0||0", "0||0||0||0||0||0&||&1||0||0||0||0||0&--&", "Paper_Content"},
      {1, "1||2||3||0||0||0", "0||0||0||0||0||0&||&x|AA|1||0||0||0||0||0&--&", "Paper_Content"},
      {1, "1||2||3||0||0||0", "0||0||0||0||0||0&||&1|AA|2|AA|1||0||0||0||0||0&--&",
       "Paper_Content"},
  };
  for (const auto& k : cases) {
    try {
      Parse(k.type, k.num, k.content, {}, 0);
      // Reached only if Parse accepted the damaged text. An exception of another type than Error
      // passes the handler below and fails the test by itself.
      ADD_FAILURE() << "no error for " << k.num << " / " << k.content;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(k.column)) << k.num << " / " << k.content;
    }
  }
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, the category id 4.5 gives 4 and the
// count 0.5 gives 0. Blanks around a number are allowed.
TEST(CompositionParseTest, CountsAndIdsAreRoundedHalfToEven) {
  const PaperComposition by_type =
      Parse(0, "0||0||0||0||0||0", "2.5||3.5|| 1 ||0||0||0&||&", {}, 0);
  EXPECT_EQ(by_type.type_counts, (Six{2, 4, 1, 0, 0, 0}));
  const PaperComposition by_category =
      Parse(1, "0||0||0||0||0||0", "0||0||0||0||0||0&||&4.5|AA|0||0||0||0||0||0.5&--&", {}, 0);
  ASSERT_EQ(by_category.category_counts.size(), 1u);
  EXPECT_EQ(by_category.category_counts[0].category_id, 4);
  EXPECT_EQ(by_category.category_counts[0].counts, Six{});
}

}  // namespace
}  // namespace quorix
