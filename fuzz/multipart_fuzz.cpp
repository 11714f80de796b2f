// The multipart/form-data reader: any body under any Content-Type is read or refused
// without reading a byte past the body, and the parts a plain writer writes out (as a
// browser does) read back the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "quorix-host/form_data.h"

namespace {

using quorix::fuzz::Check;
using quorix::host::FormPart;
using quorix::host::ParseMultipart;

// The reader gets a view of a heap block of exactly the body's size, so that
// AddressSanitizer sees a read past its end.
std::optional<std::vector<FormPart>> ReadExact(std::string_view body, std::string_view type) {
  const auto copy = std::make_unique<char[]>(std::max<std::size_t>(body.size(), 1));
  std::copy(body.begin(), body.end(), copy.get());
  return ParseMultipart(std::string_view(copy.get(), body.size()), type);
}

// The characters a boundary may have; a blank only inside.
constexpr std::string_view kBoundaryCharacters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=? ";

std::string Boundary(FuzzedDataProvider& input) {
  std::string boundary;
  const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(1, 70);
  for (std::size_t i = 0; i < length; ++i) {
    boundary += kBoundaryCharacters[input.ConsumeIntegralInRange<std::size_t>(
        0, kBoundaryCharacters.size() - 2)];
    if (i > 0 && i + 1 < length && input.ConsumeBool()) boundary += ' ';
  }
  return boundary;
}

// A text for a header line: no line breaks, and none of `also`.
std::string HeaderText(FuzzedDataProvider& input, std::size_t most, std::string_view also = {}) {
  std::string text = input.ConsumeRandomLengthString(most);
  std::erase_if(text, [also](char c) {
    return c == '\r' || c == '\n' || also.find(c) != std::string_view::npos;
  });
  return text;
}

// A quoted-string parameter value, its quote and backslash escaped.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whatever comes: read or refused, and what is read lies inside the body in its order.
void ReadAnything(FuzzedDataProvider& input) {
  const std::string type = input.ConsumeRandomLengthString(256);
  const std::string body = input.ConsumeRemainingBytesAsString();
  const auto parts = ReadExact(body, type);
  if (!parts) return;
  std::size_t at = 0;
  for (const FormPart& part : *parts) {
    Check(!part.name.empty(), "every part read has a name");
    const std::size_t found = body.find(part.content, at);
    Check(found != std::string::npos, "a part's content is a piece of the body", part.content);
    at = found + part.content.size();
  }
}

// Parts written out as a browser writes them read back the same, under any boundary
// that their contents do not hold.
void WriteAndRead(FuzzedDataProvider& input) {
  const std::string boundary = Boundary(input);
  const std::string delimiter = "\r\n--" + boundary;
  std::vector<FormPart> parts(input.ConsumeIntegralInRange<std::size_t>(0, 8));
  std::string body;
  for (FormPart& part : parts) {
    part.name = HeaderText(input, 40);
    if (part.name.empty()) part.name = "n";
    // Browsers write a file name's quote and line breaks as %22, %0D and %0A, so a
    // file name's own '%' would not read back as typed.
    if (input.ConsumeBool()) part.file_name = HeaderText(input, 40, "%");
    part.content_type = Trimmed(HeaderText(input, 60));
    part.content = input.ConsumeRandomLengthString(512);
    if ((delimiter + part.content).find(delimiter, 1) != std::string::npos) return;
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + Quoted(part.name);
    if (!part.file_name.empty()) body += "; filename=" + Quoted(part.file_name);
    body += "\r\n";
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  const bool token = boundary.find_first_of(" '(),/:=?") == std::string::npos;
  const std::string type = "multipart/form-data; boundary=" +
                           (token && input.ConsumeBool() ? boundary : Quoted(boundary));

  const auto read = ReadExact(body, type);
  Check(read.has_value(), "written-out parts are read", body);
  Check(read->size() == parts.size(), "every written part is read", body);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const FormPart& want = parts[i];
    const FormPart& got = (*read)[i];
    Check(got.name == want.name && got.file_name == want.file_name &&
              got.content_type == want.content_type && got.content == want.content,
          "a written part reads back the same", body);
  }
  // Cut anywhere before its closing boundary, the body is refused.
  const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, body.size() - 1);
  if (cut + 4 < body.size()) {
    Check(!ReadExact(std::string_view(body).substr(0, cut), type), "a body cut short is refused",
          body.substr(0, cut));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    WriteAndRead(input);
  } else {
    ReadAnything(input);
  }
  return 0;
}
