/*
 * Splits the raw texts of a request into names and values. Query strings and form bodies are cut
 * at their separators and then percent-decoded; multipart bodies are cut at the boundary that
 * their Content-Type names, and each part's own headers are read with the same HeaderParameter
 * helper. Malformed escapes or multipart structure refuse the whole input, never returning a
 * partial result, while ParseCookieHeader skips a bad pair and keeps the rest. The results own
 * their strings, except for MediaType, which returns a view into its argument.
 */
#include "quorix-host/form_data.h"

#include <algorithm>

#include "quorix/object.h"
#include "quorix/text.h"

namespace quorix::host {
namespace {

// -1 marks a character that is no hex digit; PercentDecode tests for it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of parameter `name` in a header value of "type; a=1; b=\"two\"" form.
std::optional<std::string> HeaderParameter(std::string_view header, std::string_view name) {
  std::size_t at = header.find(';');
  while (at != std::string_view::npos && at < header.size()) {
    std::string_view rest = TrimSpacesAndTabs(header.substr(at + 1));
    const auto equals = rest.find('=');
    const std::string_view key = TrimSpacesAndTabs(rest.substr(0, equals));
    if (equals == std::string_view::npos) return std::nullopt;
    rest = TrimSpacesAndTabs(rest.substr(equals + 1));
    std::string value;
    std::size_t used = 0;
    if (!rest.empty() && rest.front() == '"') {
      for (used = 1; used < rest.size() && rest[used] != '"'; ++used) {
        // A backslash makes the next character plain text, so \" adds a quote to the value instead
        // of ending it.
        if (rest[used] == '\\' && used + 1 < rest.size()) ++used;
        value += rest[used];
      }
      if (used == rest.size()) return std::nullopt;  // no closing quote
      ++used;
    } else {
      used = std::min(rest.find(';'), rest.size());
      value = TrimSpacesAndTabs(rest.substr(0, used));
    }
    if (EqualsIgnoreCase(key, name)) return value;
    // The search starts behind the value, so a semicolon inside quotes does not separate: in
    // form-data; name="a;b"; filename="x" it finds the one after the closing quote.
    const auto next = rest.find(';', used);
    if (next == std::string_view::npos) return std::nullopt;
    // `rest` is a view into `header`, so the pointer difference turns its position back into one
    // in the header.
    at = static_cast<std::size_t>(rest.data() + next - header.data());
  }
  return std::nullopt;
}

// Browsers write a file name's quote, CR and LF as %22, %0D and %0A inside its quotes.
std::string BrowserFileName(std::string name) {
  // Only these three escapes are replaced; another one, such as %20, stays in the name as it was
  // sent.
  for (const auto& [from, to] : {std::pair{"%22", "\""}, {"%0D", "\r"}, {"%0A", "\n"}}) {
    name = ReplaceAll(name, from, to);
  }
  return name;
}

}  // namespace

std::string_view MediaType(std::string_view content_type) {
  return TrimSpacesAndTabs(content_type.substr(0, content_type.find(';')));
}

// At the top of the loop `at` stands just behind a delimiter: "--" there ends the body, a line end
// starts another part. Whatever follows the closing boundary is ignored.
std::optional<std::vector<FormPart>> ParseMultipart(std::string_view body,
                                                    std::string_view content_type) {
  const std::optional<std::string> boundary = HeaderParameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  // The line end before a delimiter belongs to the delimiter, so a part's content does not include
  // it.
  const std::string next_delimiter = "\r\n" + delimiter;
  std::vector<FormPart> parts;
  // The first delimiter may open the body with no line end before it; otherwise the text in front
  // of it is skipped.
  std::size_t at = body.starts_with(delimiter) ? 0 : body.find(next_delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  at += body.starts_with(delimiter) ? delimiter.size() : next_delimiter.size();
  for (;;) {
    if (body.substr(at, 2) == "--") return parts;  // the closing boundary
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
    const auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    bool named = false;
    for (std::string_view head = body.substr(at, head_end - at); !head.empty();) {
      const auto line_end = head.find("\r\n");
      const std::string_view line = head.substr(0, line_end);
      head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string_view header = TrimSpacesAndTabs(line.substr(0, colon));
      const std::string_view value = TrimSpacesAndTabs(line.substr(colon + 1));
      if (EqualsIgnoreCase(header, "Content-Disposition")) {
        if (!EqualsIgnoreCase(MediaType(value), "form-data")) return std::nullopt;
        auto name = HeaderParameter(value, "name");
        if (!name || name->empty()) return std::nullopt;
        part.name = std::move(*name);
        // A part without a filename gets an empty one, which is how the caller tells a plain field
        // from a file.
        part.file_name = BrowserFileName(HeaderParameter(value, "filename").value_or(""));
        named = true;
      } else if (EqualsIgnoreCase(header, "Content-Type")) {
        part.content_type = value;
      }
    }
    if (!named) return std::nullopt;
    // Steps over the blank line to the first content byte. For empty content the next delimiter
    // begins right here, and `end` equals `at`.
    at = head_end + 4;
    const auto end = body.find(next_delimiter, at);
    if (end == std::string_view::npos) return std::nullopt;
    part.content = body.substr(at, end - at);
    parts.push_back(std::move(part));
    at = end + next_delimiter.size();
  }
}

// Splits before it decodes, so an escaped separator stays data: "a=1%262" is one field with the
// value "1&2". A name without '=' gets an empty value, and only the first '=' splits a pair.
std::optional<Fields> ParseUrlEncoded(std::string_view text) {
  Fields fields;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;  // "a=1&&b=2"
    const auto equals = pair.find('=');
    auto name = PercentDecode(pair.substr(0, equals), true);
    auto value = equals == std::string_view::npos ? std::optional<std::string>(std::string())
                                                  : PercentDecode(pair.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

// `first` is kept apart from `joined` because a first value may be empty: "" and "b" give ", b".
std::string JoinedValues(const Fields& fields, std::string_view name) {
  std::string joined;
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!EqualsIgnoreCase(key, name)) continue;
    if (!first) joined += ", ";
    joined += value;
    first = false;
  }
  return joined;
}

Fields ParseCookieHeader(std::string_view header) {
  Fields cookies;
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    const std::string_view pair = TrimSpacesAndTabs(header.substr(0, semicolon));
    header =
        semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    const auto equals = pair.find('=');
    // A piece without '=' or without a name is dropped, and the cookies after it still count.
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string_view value = TrimSpacesAndTabs(pair.substr(equals + 1));
    // The length test keeps a value that is a single quote character from being taken for a quoted
    // pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    cookies.emplace_back(TrimSpacesAndTabs(pair.substr(0, equals)), value);
  }
  return cookies;
}

// Decodes once, from left to right, so what an escape yields is not read again: "%2B" gives a plus
// sign even where '+' means a blank.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_blank) {
      decoded += ' ';
    } else if (c != '%') {
      decoded += c;
    } else {
      // Both digits must lie inside the text: "%4" is refused, "%41" gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return decoded;
}

}  // namespace quorix::host
