/*
 * Table-driven checks of the text helpers: which characters each trimming function strips from the
 * ends, and how replacement treats overlaps, an empty search text and no match.
 */
#include "quorix/text.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

TEST(TextTest, EachTrimmingRuleTakesOnlyItsCharacters) {
  const struct {
    std::string_view text, spaces, spaces_and_tabs;
  } cases[] = {
      {"  a b  ", "a b", "a b"},         {"\t a \t", "\t a \t", "a"}, {"   ", "", ""}, {"", "", ""},
      {"\u3000a", "\u3000a", "\u3000a"},  // the full-width blank is text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpaces(c.text), c.spaces) << c.text;
    EXPECT_EQ(TrimSpacesAndTabs(c.text), c.spaces_and_tabs) << c.text;
  }
}

// Inserted text is not searched again: ",,," with ",," to "," gives ",,", not ",".
TEST(TextTest, ReplaceAllScansFromTheLeftWithoutOverlaps) {
  const struct {
    std::string_view text, from, to, replaced;
  } cases[] = {
      {"aaaa", "aa", "b", "bb"}, {"aaa", "aa", "b", "ba"}, {",,,", ",,", ",", ",,"},
      {"abc", "", "x", "abc"},   {"abc", "d", "x", "abc"}, {"a<b", "<", "&lt;", "a&lt;b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.replaced) << c.text;
  std::string untouched = "kept";
  // False means no match: the output string keeps its old content.
  EXPECT_FALSE(ReplaceAllInto("abc", "d", "x", untouched));
  EXPECT_EQ(untouched, "kept");
}

}  // namespace
}  // namespace quorix
