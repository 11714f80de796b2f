// The UTF-8 decoder on any bytes: it advances by one to four bytes and never past the
// end, answers only scalar values, and a text decoded without a replacement is valid
// UTF-8, so encoding its code points again gives the very bytes. The other way round,
// the input read as code points and encoded decodes to the same code points.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "quorix/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  using quorix::utf8::kReplacement;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string again;
  bool replaced = false;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t before = pos;
    const char32_t code = quorix::utf8::DecodeNext(text, pos);
    Check(pos > before && pos <= before + 4 && pos <= text.size(), "one to four bytes per step");
    Check(code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF), "only scalar values");
    if (code == kReplacement && text.substr(before, pos - before) != "\xEF\xBF\xBD") {
      replaced = true;
    }
    quorix::utf8::Append(code, again);
    units += code < 0x10000 ? 1 : 2;
  }
  if (!replaced) Check(again == text, "valid UTF-8 encodes back to its bytes");

  std::string encoded;
  std::vector<char32_t> scalars;
  for (std::size_t i = 0; i + 3 <= text.size(); i += 3) {
    char32_t code =
        (static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
         static_cast<unsigned char>(text[i + 2])) %
        0x110000;
    if (code >= 0xD800 && code <= 0xDFFF) code -= 0x800;  // no surrogates
    scalars.push_back(code);
    quorix::utf8::Append(code, encoded);
  }
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < encoded.size(); ++next) {
    Check(next < scalars.size() && quorix::utf8::DecodeNext(encoded, pos) == scalars[next],
          "encoded code points decode to themselves");
  }
  Check(next == scalars.size(), "every encoded code point is decoded");

  std::size_t counted = 0;
  quorix::utf8::ForEachUtf16Unit(text, [&](char16_t) { ++counted; });
  Check(counted == units, "a code point above U+FFFF gives two units");
  return 0;
}
