/*
 * Pins down how a Variant converts between numbers and text, which conversions throw Error, and
 * which texts the number and date parsers accept. The tests share no state and mostly walk tables
 * of literal inputs, streaming the input into the failure message so that a failing row names
 * itself. Bad input shows in two ways: the Variant conversions throw, while the parsing functions
 * return false or an empty optional.
 */
#include "quorix/variant.h"

#include <gtest/gtest.h>

#include "quorix/error.h"

namespace quorix {
namespace {

// The text keeps 15 significant digits: 0.1 + 0.2 is held as 0.30000000000000004 but prints as
// 0.3. Large and small values are written out without an exponent, and negative zero loses its
// sign.
TEST(VariantTest, NumbersBecomePlainDecimalText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1.5, "1.5"},
      {75, "75"},
      {0, "0"},
      {-2.75, "-2.75"},
      {0.1 + 0.2, "0.3"},
      {1e20, "100000000000000000000"},
      {1.25e-7, "0.000000125"},
      {123456789012345678.0, "123456789012346000"},
      {-0.0, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Variant(c.value).ToText(), c.text) << c.value;
  }
}

// A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while 2.51 is past the half
// and gives 3.
TEST(VariantTest, TextToWholeNumberRoundsHalfToEven) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"2.5", 2},  {"3.5", 4}, {"-2.5", -2}, {" 7 ", 7}, {"1e2", 100},
               {"2.51", 3}, {"+4", 4},  {"-0.5", 0},  {".5", 0},  {"1.", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Variant(c.text).ToInt16(), c.expected) << c.text;
    EXPECT_EQ(Variant(c.text).ToInt32(), c.expected) << c.text;
  }
}

TEST(VariantTest, ConversionsThatRaise) {
  EXPECT_THROW(Variant("40000").ToInt16(), Error);
  EXPECT_THROW(Variant(32767.5).ToInt16(), Error);  // rounds to 32768
  EXPECT_NO_THROW(Variant(-32768).ToInt16());
  // The signed ranges reach one further below zero than above: 2^63 and 2^31 throw, but their
  // negatives are the minimum values and convert.
  EXPECT_THROW(Variant("9223372036854775808").ToInt64(), Error);
  EXPECT_EQ(Variant("-9223372036854775808").ToInt64(), INT64_MIN);
  EXPECT_THROW(Variant(2147483648.0).ToInt32(), Error);
  EXPECT_EQ(Variant(-2147483648.0).ToInt32(), INT32_MIN);
  EXPECT_THROW(Variant::Null().ToText(), Error);
  EXPECT_THROW(Variant::Null().ToDouble(), Error);
  EXPECT_THROW(Variant("abc").ToDouble(), Error);
  EXPECT_THROW(Variant("1a").ToInt16(), Error);
  EXPECT_THROW(Variant("").ToDouble(), Error);
  EXPECT_THROW(Variant("1e999").ToDouble(), Error);
  EXPECT_THROW(Variant(1e300).ToDate(), Error);
  // A message quoting a long text is cut before a character, never inside one.
  try {
    // These characters take three UTF-8 bytes each. The message keeps 13 of the 20, which is 39
    // bytes; a cut at byte 40 or 41 would split the fourteenth.
    Variant("一二三四五六七八九十一二三四五六七八九十").ToDouble();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Type mismatch: '一二三四五六七八九十一二三...' is not a number");
  }
}

TEST(VariantTest, EmptyConvertsToEmptyTextAndZero) {
  EXPECT_EQ(Variant().ToText(), "");
  EXPECT_EQ(Variant().ToInt16(), 0);
  EXPECT_EQ(Variant(true).ToText(), "True");
  // True is -1, as in Visual Basic, not the 1 that C++ gives.
  EXPECT_EQ(Variant(true).ToInt16(), -1);
  EXPECT_EQ(Variant(std::int16_t{12}).ToText(), "12");
}

TEST(VariantTest, NumericTextForms) {
  for (const char* yes : {"12", "-3", "2.5", " 12 ", "+1", "1.5e3", "1E-2", ".5", "5.", "007"}) {
    EXPECT_TRUE(IsNumericText(yes)) << yes;
  }
  for (const char* no : {"", " ", "abc", "1a", ".", "-", "1e", "1e+", "1.2.3", "0x10", "1 2", "--1",
                         "inf", "nan", "1,000"}) {
    EXPECT_FALSE(IsNumericText(no)) << no;
  }
}

TEST(VariantTest, WholeNumbersForKeys) {
  EXPECT_EQ(ParseWholeNumber("12"), 12);
  EXPECT_EQ(ParseWholeNumber(" -3 "), -3);
  EXPECT_EQ(ParseWholeNumber("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseWholeNumber("-9223372036854775808"), INT64_MIN);
  // Overflow must be refused, not wrapped: 18446744073709551619 is 2^64 + 3 and would pass for key
  // 3 in 64-bit arithmetic.
  for (const char* no : {"", "abc", "1.0", "2.5", "9223372036854775808", "99999999999999999999",
                         "18446744073709551619", "18446744073709551616", "-18446744073709551617",
                         "-9223372036854775809", "1e3", "-", "1 2"}) {
    EXPECT_FALSE(ParseWholeNumber(no).has_value()) << no;
  }
}

TEST(DateTest, ParsesTheFormsOfADatePicker) {
  const struct {
    const char* text;
    const char* stored;
  } cases[] = {
      {"2026-12-22", "2026-12-22 00:00:00"},       {"2026/1/5", "2026-01-05 00:00:00"},
      {"2026-1-5 8:05", "2026-01-05 08:05:00"},    {"2026-12-22 23:59:59", "2026-12-22 23:59:59"},
      {"2024-02-29 10:00", "2024-02-29 10:00:00"}, {"2026-12-22T10:30", "2026-12-22 10:30:00"},
      {"0100-01-01", "0100-01-01 00:00:00"},       {"9999-12-31 23:59", "9999-12-31 23:59:00"},
  };
  for (const auto& c : cases) {
    const auto date = ParseDate(c.text);
    // Ends the test on a failed parse, because the lines below dereference the optional.
    ASSERT_TRUE(date.has_value()) << c.text;
    EXPECT_EQ(FormatDate(*date), c.stored);
    // Every date that reads lies in the range of a date value.
    EXPECT_EQ(SerialToDate(DateToSerial(*date)), *date) << c.text;
  }
  // Years before 100 are outside the range of a date value.
  for (const char* bad :
       {"", "2026", "2026-13-01", "2026-02-30", "2023-02-29", "2026-12-22 24:00", "2026-12-22 10",
        "2026-12/22", "tomorrow", "2026-12-22 10:00:00x", "0020-4-5", "0099-12-31"}) {
    EXPECT_FALSE(ParseDate(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorix
