// The two steps under the width count and the digest: UTF-8 bytes to 16-bit units,
// and a unit to its code in the server's code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ansi_code_page.h"
#include "quorix/utf8.h"

namespace quorix {
namespace {

std::u16string Units(std::string_view text) {
  std::u16string units;
  utf8::ForEachUtf16Unit(text, [&](char16_t unit) { units += unit; });
  return units;
}

TEST(Utf8Test, WellFormedTextGivesItsUtf16Units) {
  const struct {
    std::string text;
    std::u16string units;
  } cases[] = {
      {"", u""},
      {"ab", u"ab"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\x7f", u"\x7f"},
      {"é中", u"é中"},
      {"\xef\xbf\xbf", u"\xffff"},
      {"😀", u"\xd83d\xde00"},                 // above U+FFFF: a surrogate pair
      {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},  // U+10FFFF, the last code point
  };
  for (const auto& c : cases) EXPECT_EQ(Units(c.text), c.units) << c.text;
}

// Each length of sequence at both of its ends, and back through the decoder.
TEST(Utf8Test, ACodePointIsAppendedAsItsBytes) {
  const struct {
    char32_t code;
    std::string bytes;
  } cases[] = {
      {0, std::string("\0", 1)},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0x4E2D, "中"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    utf8::Append(c.code, out);
    EXPECT_EQ(out, "a" + c.bytes) << static_cast<unsigned>(c.code);
    std::size_t pos = 1;
    EXPECT_EQ(utf8::DecodeNext(out, pos), c.code);
    EXPECT_EQ(pos, out.size());
  }
}

TEST(Utf8Test, IllFormedBytesBecomeReplacementCharacters) {
  // One U+FFFD for each maximal ill-formed prefix; the byte that broke a sequence
  // starts the next one.
  const struct {
    std::string text;
    std::u16string units;
  } cases[] = {
      {"\xff", u"\xfffd"},
      {"\x80", u"\xfffd"},                                // a lone trail byte
      {"a\xc0\xafz", u"a\xfffd\xfffdz"},                  // overlong form of '/'
      {"\xe0\x80\x80", u"\xfffd\xfffd\xfffd"},            // overlong three-byte form
      {"\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},  // above U+10FFFF
      {"\xf5\x80", u"\xfffd\xfffd"},
      {"\xe4\xb8", u"\xfffd"},  // cut short at the end
      {"\xf0\x9f\x98", u"\xfffd"},
      {"\xe4\xb8x", u"\xfffdx"},              // cut short before an ASCII byte
      {"\xe4\xb8\xe4\xb8\xad", u"\xfffd中"},  // cut short before a good sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Units(c.text), c.units) << c.text.size() << " bytes";
}

TEST(AnsiCodePageTest, CodesAreBytesOrSignedDoubleByteValues) {
  const struct {
    char16_t unit;
    std::int16_t code;
  } cases[] = {
      {u'\0', 0},
      {u'A', 65},
      {u'\t', 9},
      {u'\x7f', 127},
      {u'€', 128},                                                // a single byte above ASCII
      {u'中', static_cast<std::int16_t>(std::uint16_t{0xD6D0})},  // lead 0xD6: negative
      {u'文', static_cast<std::int16_t>(std::uint16_t{0xCEC4})},
      {u'é', static_cast<std::int16_t>(std::uint16_t{0xA8A6})},
      {u'￥', static_cast<std::int16_t>(std::uint16_t{0xA3A4})},
  };
  for (const auto& c : cases) EXPECT_EQ(ansi::CodeOf(c.unit), c.code) << int(c.unit);
  EXPECT_LT(ansi::CodeOf(u'中'), 0);
}

TEST(AnsiCodePageTest, UnitsTheCodePageCannotWriteGiveAQuestionMark) {
  for (const char16_t unit : {u'\xd83d', u'\xde00', u'\xfffd', u'ก', u'\xa0', u'\xfeff'}) {
    EXPECT_EQ(ansi::CodeOf(unit), '?') << int(unit);
  }
}

}  // namespace
}  // namespace quorix
