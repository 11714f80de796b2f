// The texts of a request as fields: query strings and form bodies, cookie headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix::host {

// Name and value pairs in the order they came; a name may come several times.
using Fields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=two+words&a=%E4%B8%AD": nothing when an escape is malformed.
std::optional<Fields> ParseUrlEncoded(std::string_view text);

// The values of a name (letter case ignored) joined by ", " in their order; empty
// when absent.
std::string JoinedValues(const Fields& fields, std::string_view name);

// The pairs of a Cookie header ("a=1; b=2"), values as sent (quotes removed).
Fields ParseCookieHeader(std::string_view header);

// One part of a multipart/form-data body; `file_name` is set for a posted file.
struct FormPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

// The parts of a multipart/form-data body whose Content-Type header is `content_type`;
// nothing when the type names no boundary, a part lacks its name, or the body does not
// end with its closing boundary.
std::optional<std::vector<FormPart>> ParseMultipart(std::string_view body,
                                                    std::string_view content_type);

// The media type of a Content-Type header without its parameters, blanks removed.
std::string_view MediaType(std::string_view content_type);

// Nothing when an escape is malformed; '+' reads as a blank only in form texts.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank);

}  // namespace quorix::host
