/*
 * Writes and reads comma-separated rows. CsvWriter gathers fields in one row buffer, with Separate
 * placing the commas, and EndRow passes the finished row to the sink and empties the buffer for
 * the next. CsvReader checks the encoding of the whole text when it is built; each call of Next
 * then moves a shared position and line counter past one row, and Fail uses that counter to name
 * the line in its error. ReadCsv runs the reader to the end and keeps the rows.
 */
#include "pages/csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "quorix/error.h"
#include "quorix/utf8.h"

namespace quorix::site {
namespace {

bool StartsFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Quotes the field when it must be; `text` is written as it is otherwise.
void AppendQuoted(std::string& out, std::string_view prefix, std::string_view text) {
  // Only `text` is searched, so a prefix must not itself need quoting. With both at work, =1,2 is
  // written as "'=1,2": the apostrophe stands inside the quotes.
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out += prefix;
    out += text;
    return;
  }
  out += '"';
  out += prefix;
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendText(std::string& out, std::string_view text) {
  AppendQuoted(out, StartsFormula(text) ? "'" : "", text);
}

}  // namespace

std::string CsvTextField(std::string_view text) {
  std::string out;
  AppendText(out, text);
  return out;
}

bool IsPlainNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  // No digit before the point or the end: refuses "", "-" and ".5".
  if (i == int_start) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const std::size_t frac_start = ++i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  // Needs a digit after the point and nothing behind the digits: "5." and "1.2.3" fail.
  return i > frac_start && i == text.size();
}

CsvWriter::CsvWriter(Sink sink) : sink_(std::move(sink)) {}

void CsvWriter::Separate() {
  // A flag rather than a test for an empty row_, since the first field may be empty: "" followed
  // by "b" must give ",b".
  if (row_started_) row_ += ',';
  row_started_ = true;
}

CsvWriter& CsvWriter::Text(std::string_view text) {
  Separate();
  AppendText(row_, text);
  return *this;
}

CsvWriter& CsvWriter::Number(double value) {
  if (!std::isfinite(value)) throw Error("CSV: a number cell must be finite");
  if (value == 0) value = 0;  // no "-0"
  // Fixed notation of the largest double is 309 digits.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) throw Error("CSV: a number cell could not be written");
  // Comes after the checks that can throw, so that a refused number leaves no stray comma in the
  // row.
  Separate();
  row_.append(buffer, end);
  return *this;
}

CsvWriter& CsvWriter::Number(std::int64_t value) {
  Separate();
  row_ += std::to_string(value);
  return *this;
}

CsvWriter& CsvWriter::NumberOrText(std::string_view text) {
  // A plain number skips the formula guard: "-3.5" stays a number, while "-x" goes through Text
  // and becomes "'-x". It holds only digits, a minus and a point, so it needs no quoting either.
  if (!IsPlainNumber(text)) return Text(text);
  Separate();
  row_ += text;
  return *this;
}

void CsvWriter::EndRow() {
  if (!row_started_) throw Error("CSV: a row needs at least one field");
  row_ += "\r\n";
  sink_(row_);
  row_.clear();  // keeps its capacity: one row's memory for the whole export
  row_started_ = false;
}

void CsvWriter::Row(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) Text(text);
  EndRow();
}

void CsvWriter::Row(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) Text(text);
  EndRow();
}

CsvReader::CsvReader(std::string_view text, CsvLimits limits) : text_(text), limits_(limits) {
  if (text_.starts_with(kUtf8ByteOrderMark)) pos_ = kUtf8ByteOrderMark.size();
  // Checked once up front, so that no field can hold a broken sequence.
  std::size_t pos = pos_;
  std::size_t line = 1;
  while (pos < text_.size()) {
    const std::size_t start = pos;
    if (text_[pos] == '\n') ++line;
    // The decoder answers the replacement character for a broken sequence, but the text may also
    // hold that character properly encoded. Its three bytes tell the two apart.
    if (utf8::DecodeNext(text_, pos) == utf8::kReplacement &&
        text_.substr(start, pos - start) != "\xEF\xBF\xBD") {
      throw Error("CSV line " + std::to_string(line) + ": invalid UTF-8");
    }
  }
}

void CsvReader::Fail(std::string_view what) const {
  throw Error("CSV line " + std::to_string(line_) + ": " + std::string(what));
}

void CsvReader::Append(std::string& field, char c) const {
  // Tested before the byte is added, so a field of exactly the limit passes. A doubled quote
  // counts as one byte.
  if (field.size() >= limits_.max_field_bytes) {
    Fail("a field is longer than " + std::to_string(limits_.max_field_bytes) + " bytes");
  }
  field += c;
}

bool CsvReader::Next(std::vector<std::string>& fields) {
  const std::size_t size = text_.size();
  const auto at = [&](std::size_t i) { return i < size ? text_[i] : '\0'; };
  // Empty lines carry no row.
  while (pos_ < size) {
    if (text_[pos_] == '\n') {
      ++pos_;
    } else if (text_[pos_] == '\r' && at(pos_ + 1) == '\n') {
      pos_ += 2;
    } else {
      break;
    }
    ++line_;
  }
  if (pos_ >= size) return false;
  // Reached only when another row really follows, so a file with exactly max_rows rows and
  // trailing empty lines is still accepted.
  if (rows_ == limits_.max_rows) {
    Fail("the file has more than " + std::to_string(limits_.max_rows) + " rows");
  }
  ++rows_;
  // Taken before the fields are read, because line breaks inside quoted fields move line_ on.
  row_line_ = line_;
  fields.clear();
  while (true) {
    if (fields.size() == limits_.max_fields) {
      Fail("a row has more than " + std::to_string(limits_.max_fields) + " fields");
    }
    std::string field;
    if (at(pos_) == '"') {
      const std::size_t opened_on = line_;
      ++pos_;
      while (true) {
        if (pos_ >= size) {
          // By now line_ may be at the end of the file; the error should name the line where the
          // quote was opened.
          line_ = opened_on;
          Fail("a quoted field is not closed");
        }
        const char c = text_[pos_];
        if (c == '"') {
          // A second quote right behind makes the pair one literal quote: "a""b" reads as a"b. A
          // single one ends the field and leaves pos_ on it.
          if (at(pos_ + 1) != '"') break;
          ++pos_;
        } else if (c == '\n') {
          ++line_;
        }
        Append(field, c);
        ++pos_;
      }
      ++pos_;  // the closing quote
      const char after = at(pos_);
      if (pos_ < size && after != ',' && after != '\n' &&
          !(after == '\r' && at(pos_ + 1) == '\n')) {
        Fail("text after a closing quote");
      }
    } else {
      while (pos_ < size) {
        const char c = text_[pos_];
        if (c == ',' || c == '\n' || (c == '\r' && at(pos_ + 1) == '\n')) break;
        if (c == '\r') Fail("a carriage return not followed by a line feed");
        if (c == '"') Fail("a quote inside a field that does not start with one");
        Append(field, c);
        ++pos_;
      }
    }
    fields.push_back(std::move(field));
    // Tested after the field is stored, so a text ending in a comma still yields its last, empty
    // field: "a," gives "a" and "".
    if (pos_ >= size) return true;
    const char end = text_[pos_];
    if (end == ',') {
      ++pos_;
      continue;
    }
    // Both kinds of field stop at a CR only when an LF follows, so a CR here means two bytes to
    // skip.
    pos_ += end == '\r' ? 2 : 1;
    ++line_;
    return true;
  }
}

std::vector<std::vector<std::string>> ReadCsv(std::string_view text, CsvLimits limits) {
  CsvReader reader(text, limits);
  std::vector<std::vector<std::string>> rows;
  // Reused for each row: Next clears it, and push_back stores a copy.
  std::vector<std::string> fields;
  while (reader.Next(fields)) rows.push_back(fields);
  return rows;
}

}  // namespace quorix::site
