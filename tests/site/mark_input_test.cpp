// What a teacher may type as a mark, and the name a download is saved under.
#include "pages/mark_input.h"

#include <gtest/gtest.h>

namespace quorix::site {
namespace {

// The table pairs a typed text and the paper's decimal limit with the expected mark, where an
// empty optional means refused. With one decimal allowed, "2.50" passes as 2.5 because the last
// digit is zero, while "2.55" is refused rather than rounded.
TEST(MarkInput, AMarkIsAPlainNumberWithAsManyDecimalsAsThePaperAllows) {
  struct Case {
    const char* text;
    int decimals;
    std::optional<double> mark;
  };
  const Case cases[] = {
      {"4", 1, 4},       {" 3 ", 1, 3},   {"2.5", 1, 2.5},    {"2.50", 1, 2.5}, {"0", 1, 0},
      {"0.25", 2, 0.25}, {"2.55", 1, {}}, {"", 1, {}},        {"abc", 1, {}},   {"1e1", 1, {}},
      {"-1", 1, {}},     {"+1", 1, {}},   {".5", 1, {}},      {"5.", 1, {}},    {"1,5", 1, {}},
      {"１", 1, {}},     {"1 2", 1, {}},  {"9999999", 1, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMark(c.text, c.decimals), c.mark) << c.text;
}

// Without any points the limit is 1, so half marks are possible on a paper of whole points. "2.25"
// raises it to 2, and "2.50" does not, since its trailing zero adds no precision.
TEST(MarkInput, TheDecimalsFollowTheFinestPointsOfThePaper) {
  PaperComposition composition;
  EXPECT_EQ(MarkDecimals(composition), 1);
  composition.points_text = {"2", "3", "4", "3", "10", "10"};
  EXPECT_EQ(MarkDecimals(composition), 1);
  composition.points_text[4] = "2.25";
  EXPECT_EQ(MarkDecimals(composition), 2);
  composition.points_text[4] = "2.50";
  EXPECT_EQ(MarkDecimals(composition), 1);
}

// The plain form replaces a character with one underscore, not one per byte, so 课程表 becomes three.
// The filename* form percent-encodes the UTF-8 bytes and keeps the name intact. An empty name
// falls back to "download" in the plain form only.
TEST(MarkInput, ADownloadKeepsItsOriginalNameInBothForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.docx", "attachment; filename=\"report.docx\"; filename*=UTF-8''report.docx"},
      {"课程表.txt",
       "attachment; filename=\"___.txt\"; filename*=UTF-8''%E8%AF%BE%E7%A8%8B%E8%A1%A8.txt"},
      {"a \"b\"\\c;d.txt",
       "attachment; filename=\"a _b__c;d.txt\"; filename*=UTF-8''a%20%22b%22%5Cc%3Bd.txt"},
      {"x\r\nSet-Cookie: y",
       "attachment; filename=\"x__Set-Cookie: y\"; "
       "filename*=UTF-8''x%0D%0ASet-Cookie%3A%20y"},
      {"", "attachment; filename=\"download\"; filename*=UTF-8''"},
  };
  for (const auto& [name, disposition] : cases) {
    EXPECT_EQ(AttachmentDisposition(name), disposition) << name;
  }
}

}  // namespace
}  // namespace quorix::site
