// The stored form of the site's long markup: what goes in comes back byte for byte,
// whatever was stored before the form existed comes back as it was, and a damaged form
// is an error rather than a wrong sheet.
#include "store/compact_text.h"

#include <gtest/gtest.h>

#include <string>

#include "quorix/error.h"

namespace quorix::site {
namespace {

std::string SheetLike(int questions) {
  std::string sheet;
  for (int i = 1; i <= questions; ++i) {
    sheet += "<div class=\"Question\" id=\"Q" + std::to_string(i) + "\"><p>第" + std::to_string(i) +
             "题 我国最长的河流是哪一条？</p><label><input type=\"radio\" name=\"QuestionA" +
             std::to_string(1000 + i) + "\" value=\"A\">长江</label></div>\n";
  }
  return sheet;
}

TEST(CompactText, GivesBackWhatWasStored) {
  const std::string with_nul = "<p>" + std::string(300, 'x') + std::string(1, '\0') + "</p>";
  for (const std::string& text : {SheetLike(50), SheetLike(3), with_nul, std::string(5000, 'a')}) {
    const std::string stored = CompactText(text);
    EXPECT_LT(stored.size(), text.size());
    EXPECT_EQ(stored.find('\0'), std::string::npos) << "the stored form is text";
    EXPECT_EQ(FullText(stored), text);
  }
  // A text that begins as a stored form does is never stored as it is, however short.
  for (const std::string& text :
       {std::string("zlib:"), std::string("zlib:12:<p>x</p>"), "zlib:" + SheetLike(5)}) {
    const std::string stored = CompactText(text);
    EXPECT_NE(stored, text);
    EXPECT_EQ(FullText(stored), text);
  }
  const std::string sheet = SheetLike(50);
  EXPECT_LT(CompactText(sheet).size() * 3, sheet.size()) << "a sheet shrinks to well under a third";
}

TEST(CompactText, KeepsShortTextAndEarlierRowsAsTheyAre) {
  for (const std::string text :
       {"", "<p>短</p>", "<p class=\"Removed\">以下试题已从题库删除</p>"}) {
    EXPECT_EQ(CompactText(text), text);
    EXPECT_EQ(FullText(text), text);
  }
  // Markup stored as it was, before the stored form, however long.
  const std::string earlier = SheetLike(40);
  EXPECT_EQ(FullText(earlier), earlier);
}

// Rows stored by an earlier build, deflated by another implementation of the format,
// read back the same.
TEST(CompactText, ReadsTheFormAsEveryDeflaterOfItWroteIt) {
  std::string text;
  for (int i = 1; i <= 20; ++i) text += "<p class=\"Q\">第" + std::to_string(i) + "题</p>\n";
  const std::string by_zlib =
      "zlib:511:eAF10K0NgDAYBmHPFKQLwFv+k6/dgREIFtGky6DR3YuwBQ5BcvpRd5bq/"
      "dhyDm518S5Fz3Vak2JlP/AEHUFPMBCMBBPBTLAQqEXBdmG8sF6YL+wXDhAeEC4QPvDfgxdA0sOD";
  EXPECT_EQ(FullText(by_zlib), text);
  EXPECT_EQ(FullText(CompactText(text)), text);
}

TEST(CompactText, RefusesADamagedForm) {
  const std::string good = CompactText(SheetLike(20));
  const std::size_t colon = good.find(':', 5);
  const std::string length = good.substr(5, colon - 5);
  const std::string base64 = good.substr(colon + 1);
  const struct {
    const char* what;
    std::string stored;
  } cases[] = {
      {"no length", "zlib:" + base64},
      {"a length that is no number", "zlib:12a:" + base64},
      {"an absurd length", "zlib:99999999999:" + base64},
      {"a wrong length", "zlib:" + std::to_string(std::stoul(length) + 1) + ":" + base64},
      {"base64 cut short", "zlib:" + length + ":" + base64.substr(0, base64.size() - 1)},
      {"not base64", "zlib:" + length + ":" + std::string(base64.size(), '*')},
      {"deflated text cut short", "zlib:" + length + ":" + base64.substr(0, base64.size() - 8)},
      {"other bytes", "zlib:" + length + ":QUJDRA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(FullText(c.stored), Error);
  }
}

}  // namespace
}  // namespace quorix::site
