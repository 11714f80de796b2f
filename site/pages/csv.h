// Comma-separated values as spreadsheet programs read them (RFC 4180): a writer that
// hands each finished row to a sink, so an export of any length needs the memory of
// one row, and a bounded reader for uploaded files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::site {

// Written first in a download so that spreadsheet programs take the file as UTF-8.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// One field as it stands in the file: quoted when it holds a comma, a quote, CR or
// LF (quotes doubled). A text that starts with = + - @, a tab or CR gets a leading
// apostrophe inside the field, so that no spreadsheet runs it as a formula.
std::string CsvTextField(std::string_view text);

// Whether the text is a plain decimal number: an optional minus, digits, and an
// optional point followed by digits ("-3.5", "12", "0.25"; not "1e3", "+1", ".5").
bool IsPlainNumber(std::string_view text);

class CsvWriter {
 public:
  // Receives each finished row, line end included.
  using Sink = std::function<void(std::string_view)>;

  explicit CsvWriter(Sink sink);

  // The fields of the current row, in order. Text is neutralised (CsvTextField);
  // numbers are written as numbers, a minus sign kept. Number(double) writes the
  // shortest text that reads back as the same value, in fixed notation; it raises
  // Error for NaN and infinities. NumberOrText writes a plain number unchanged and
  // any other text as Text: for values that are numbers when present (a score read
  // back as text, or "" when missing).
  CsvWriter& Text(std::string_view text);
  CsvWriter& Number(double value);
  CsvWriter& Number(std::int64_t value);
  CsvWriter& NumberOrText(std::string_view text);

  // Ends the row with CRLF and hands it to the sink. A row without fields is an
  // empty line, which readers skip; EndRow raises Error for it instead.
  void EndRow();

  // A whole row of texts (a header, say).
  void Row(std::initializer_list<std::string_view> texts);
  void Row(const std::vector<std::string>& texts);

 private:
  void Separate();
  Sink sink_;
  std::string row_;
  bool row_started_ = false;
};

struct CsvLimits {
  std::size_t max_field_bytes = 64 * 1024;
  std::size_t max_rows = 100'000;  // rows read, header included
  std::size_t max_fields = 1'000;  // fields of one row
};

// Reads UTF-8 text with an optional byte-order mark. Fields may be quoted, with
// doubled quotes and embedded commas, CR and LF; lines end with CRLF or LF, the last
// one with or without. Empty lines are skipped. Errors are quorix::Error naming the
// physical line (counted from 1, as an editor shows it): a quoted field not closed,
// text after a closing quote, a quote inside an unquoted field, a CR not followed by
// LF outside quotes, invalid UTF-8, and a limit passed.
class CsvReader {
 public:
  // The reader refers to `text`, which must outlive it.
  CsvReader(std::string_view text, CsvLimits limits = {});

  // The next row into `fields`; false at the end of the text.
  bool Next(std::vector<std::string>& fields);

  // The line on which the row last read starts.
  std::size_t line() const { return row_line_; }

 private:
  [[noreturn]] void Fail(std::string_view what) const;
  void Append(std::string& field, char c) const;
  std::string_view text_;
  CsvLimits limits_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t row_line_ = 0;
  std::size_t rows_ = 0;
};

// Every row of the text (see CsvReader).
std::vector<std::vector<std::string>> ReadCsv(std::string_view text, CsvLimits limits = {});

}  // namespace quorix::site
