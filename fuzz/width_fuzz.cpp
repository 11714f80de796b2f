// DisplayWidth: for ASCII text the plain count (blanks at both ends trimmed, codes 0
// to 2 counting two); for any text between one and two per UTF-16 unit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/cls_fun.h"
#include "fuzz_check.h"
#include "quorix/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int width = quorix::Cls_Fun::DisplayWidth(text);

  const std::size_t first = text.find_first_not_of(' ');
  const std::string trimmed =
      first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
  bool ascii = true;
  long model = 0;
  for (const char c : trimmed) {
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    model += c >= 0 && c <= 2 ? 2 : 1;
  }
  if (ascii) Check(width == model, "ASCII width is the plain count", text);

  long units = 0;
  quorix::utf8::ForEachUtf16Unit(trimmed, [&](char16_t) { ++units; });
  Check(width >= units && width <= 2 * units, "every unit counts one or two");
  return 0;
}
