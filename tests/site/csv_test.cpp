// The CSV writer and reader: what a spreadsheet program gets from an export, and what
// an uploaded file gives back, tricky fields and faulty files included.
#include "pages/csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "quorix/error.h"

namespace quorix::site {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs `write` against a writer whose sink appends each chunk to one string, so a test can compare
// the exact bytes of a whole file. An exception from the writer passes through to the caller,
// which the EXPECT_THROW checks rely on.
std::string Written(const std::function<void(CsvWriter&)>& write) {
  std::string out;
  CsvWriter writer([&](std::string_view chunk) { out += chunk; });
  write(writer);
  return out;
}

TEST(CsvWriter, QuotesNeutralisesAndKeepsNumbers) {
  struct Case {
    std::string text, field;
  };
  // The apostrophe goes in before quoting is decided: `=a,"b"` first becomes `'=a,"b"`, then its
  // quotes are doubled and the whole is wrapped, so the apostrophe ends up inside the quotes. A
  // leading tab needs only the apostrophe, while a carriage return needs the quotes as well.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"张三", "张三"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
      {"+1", "'+1"},
      {"-3.5", "'-3.5"},  // as text it is neutralised like any other
      {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
      {"a=b", "a=b"},  // only the first character counts
  };
  for (const Case& c : cases) EXPECT_EQ(CsvTextField(c.text), c.field) << c.text;

  // Number writes a negative value without an apostrophe, and negative zero as 0. NumberOrText
  // does the same only for text that IsPlainNumber accepts, so "-1e3" is neutralised as text. The
  // last, empty field leaves the comma before the line end.
  const std::string row = Written([](CsvWriter& w) {
    w.Number(-3.5).Number(2.0).Number(0.1).Number(-0.0).Number(std::int64_t{-7});
    w.NumberOrText("-3.5").NumberOrText("12").NumberOrText("-1e3").NumberOrText("").EndRow();
  });
  EXPECT_EQ(row, "-3.5,2,0.1,0,-7,-3.5,12,'-1e3,\r\n");
  // NaN and infinity are refused rather than written as words. A row ended without a field is
  // refused too: it would be a blank line, which the reader skips.
  EXPECT_THROW(Written([](CsvWriter& w) { w.Number(std::nan("")); }), Error);
  EXPECT_THROW(Written([](CsvWriter& w) { w.Number(HUGE_VAL); }), Error);
  EXPECT_THROW(Written([](CsvWriter& w) { w.EndRow(); }), Error);
}

TEST(CsvWriter, PlainNumbers) {
  // Accepted are an optional minus, then digits, then optionally a point with digits on both sides
  // of it. Leading zeros pass; a plus, an exponent or surrounding spaces do not.
  for (const char* yes : {"0", "-3.5", "12", "0.25", "-0", "007"}) {
    EXPECT_TRUE(IsPlainNumber(yes)) << yes;
  }
  for (const char* no : {"", "-", "+1", ".5", "5.", "1e3", "1.2.3", " 1", "1 ", "0x10", "--1"}) {
    EXPECT_FALSE(IsPlainNumber(no)) << no;
  }
}

TEST(CsvWriter, HandsTheSinkOneRowAtATime) {
  std::vector<std::string> first;
  std::size_t chunks = 0, most = 0;
  CsvWriter writer([&](std::string_view chunk) {
    ++chunks;
    most = std::max(most, chunk.size());
    if (first.size() < 3) first.emplace_back(chunk);
  });
  writer.Row({"ResultId", "Name"});
  for (std::int64_t i = 0; i < 10'000; ++i) writer.Number(i).Text("名字").EndRow();
  // One chunk for the header and one for each of the 10,000 rows.
  EXPECT_EQ(chunks, 10'001u);
  EXPECT_EQ(first, (std::vector<std::string>{"ResultId,Name\r\n", "0,名字\r\n", "1,名字\r\n"}));
  // The header is the longest row at 15 bytes; the last data row, with a four-digit number and six
  // bytes of UTF-8, has 13.
  EXPECT_EQ(most, std::string("ResultId,Name\r\n").size());  // never more than one row
}

TEST(Csv, RoundTripOfTrickyFields) {
  const std::vector<std::string> tricky = {"张三",       "=HYPERLINK(\"http://x\")",
                                           "say \"hi\"", "line1\r\nline2",
                                           "a\nb",       "",
                                           "a,b",        "\"",
                                           "-3.5",       "@x",
                                           " spaced ",   "+",
                                           "\t",         "\r",
                                           "'already",   "末尾\r\n",
                                           "中文,逗号"};
  const std::string file = Written([&](CsvWriter& w) {
    w.Row({"LoginName", "Name", "Score"});
    // `text` must stay a reference, because its address gives the index for the login name.
    for (const std::string& text : tricky)
      w.Text("u" + std::to_string(&text - tricky.data())).Text(text).Number(-3.5).EndRow();
  });
  const Rows rows = ReadCsv(std::string(kUtf8ByteOrderMark) + file);
  ASSERT_EQ(rows.size(), tricky.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"LoginName", "Name", "Score"}));
  for (std::size_t i = 0; i < tricky.size(); ++i) {
    const std::string& text = tricky[i];
    // The reader does not take the apostrophe off again, so these fields come back one character
    // longer. "-3.5" written as text returns as "'-3.5", while the same value written by Number
    // returns unchanged.
    const bool formula =
        !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
    EXPECT_EQ(rows[i + 1], (std::vector<std::string>{"u" + std::to_string(i),
                                                     formula ? "'" + text : text, "-3.5"}))
        << text;
  }
}

TEST(CsvReader, LineEndsBomAndEmptyFields) {
  // The four spellings differ in line ends, a missing final line end, a leading byte order mark
  // and blank lines, which give no row.
  const Rows expected = {{"a", "b"}, {"", "c", ""}, {"x,y", "q\"q"}};
  for (const char* text : {
           "a,b\r\n,c,\r\n\"x,y\",\"q\"\"q\"\r\n",
           "a,b\n,c,\n\"x,y\",\"q\"\"q\"\n",
           "a,b\n,c,\r\n\"x,y\",\"q\"\"q\"",
           "\xEF\xBB\xBF"
           "a,b\n\n,c,\r\n\r\n\"x,y\",\"q\"\"q\"\n\n",
       }) {
    EXPECT_EQ(ReadCsv(text), expected) << text;
  }
  EXPECT_EQ(ReadCsv(""), Rows{});
  EXPECT_EQ(ReadCsv("\xEF\xBB\xBF"), Rows{});
  // A quoted empty field is a row with one empty field, unlike a blank line.
  EXPECT_EQ(ReadCsv("\"\""), (Rows{{""}}));
  EXPECT_EQ(ReadCsv("a,"), (Rows{{"a", ""}}));
  // Only a leading mark is one; elsewhere it is text. So is a real U+FFFD.
  EXPECT_EQ(ReadCsv("a,\xEF\xBB\xBF\xEF\xBF\xBD"), (Rows{{"a", "\xEF\xBB\xBF\xEF\xBF\xBD"}}));
}

TEST(CsvReader, NamesTheLineEachRowStartsOn) {
  CsvReader reader("h1,h2\n\"x\ny\",z\n\nlast,\"a\r\nb\"\r\nend");
  std::vector<std::string> fields;
  std::vector<std::size_t> lines;
  while (reader.Next(fields)) lines.push_back(reader.line());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 5, 7}));
  // Each call replaces the fields, and the final call that returns false leaves the last row in
  // place.
  EXPECT_EQ(fields, (std::vector<std::string>{"end"}));
}

TEST(CsvReader, ErrorsNameTheLine) {
  struct Case {
    std::string text;
    CsvLimits limits;
    std::string message;
  };
  const CsvLimits normal;
  const std::vector<Case> cases = {
      {"a,b\n\"open,c\nmore\n", normal, "CSV line 2: a quoted field is not closed"},
      {"a\n\"x\"y\n", normal, "CSV line 2: text after a closing quote"},
      {"\"a\nb\" ,c", normal, "CSV line 2: text after a closing quote"},
      {"a\nb\"c\n", normal, "CSV line 2: a quote inside a field that does not start with one"},
      {"a\rb", normal, "CSV line 1: a carriage return not followed by a line feed"},
      {"ok\n\xFF\n", normal, "CSV line 2: invalid UTF-8"},
      {"\xC0\xAF", normal, "CSV line 1: invalid UTF-8"},               // overlong "/"
      {"a\n\"\n\xED\xA0\x80\"", normal, "CSV line 3: invalid UTF-8"},  // a surrogate
      {"ok,\xE4\xB8", normal, "CSV line 1: invalid UTF-8"},            // cut short
      {"abcd", {.max_field_bytes = 3}, "CSV line 1: a field is longer than 3 bytes"},
      {"\"ab\ncd\"", {.max_field_bytes = 3}, "CSV line 2: a field is longer than 3 bytes"},
      {"a\nb\nc", {.max_rows = 2}, "CSV line 3: the file has more than 2 rows"},
      {"a,b,c", {.max_fields = 2}, "CSV line 1: a row has more than 2 fields"},
  };
  for (const Case& c : cases) {
    try {
      ReadCsv(c.text, c.limits);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
  // Exactly at each limit is still read.
  EXPECT_EQ(ReadCsv("abc,\"xyz\"", {.max_field_bytes = 3}), (Rows{{"abc", "xyz"}}));
  // The blank line at the end does not count towards the row limit.
  EXPECT_EQ(ReadCsv("a\nb\n\n", {.max_rows = 2}), (Rows{{"a"}, {"b"}}));
  EXPECT_EQ(ReadCsv("a,b", {.max_fields = 2}), (Rows{{"a", "b"}}));
}

}  // namespace
}  // namespace quorix::site
