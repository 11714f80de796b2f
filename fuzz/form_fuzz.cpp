// Query strings and form bodies: whatever arrives is read or refused without a fault,
// and the fields that were read, written out again, read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "quorix-host/form_data.h"
#include "quorix/object.h"

namespace {

// Writes a space as '+' and other bytes outside letters, digits, '-', '_' and '.' as %XX, so "a
// b&" becomes "a+b%26" and a '&' or '=' inside a field can't be taken for a separator.
std::string Escaped(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would shift to a negative index; unsigned, 0xE7
    // gives digits 14 and 7, so "%E7".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorix::host;
  using quorix::fuzz::Check;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto fields = ParseUrlEncoded(text);
  const auto plain = PercentDecode(text, false);
  const auto form = PercentDecode(text, true);
  // Checked before the return below, so refused texts are covered too.
  Check(plain.has_value() == form.has_value(), "'+' never decides whether a text decodes");
  if (!fields) return 0;

  std::string again;
  for (const auto& [name, value] : *fields) {
    // Even a field with empty name and value adds "=", so an empty text here means the first
    // field.
    if (!again.empty()) again += '&';
    again += Escaped(name) + "=" + Escaped(value);
    Check(PercentDecode(Escaped(value), true) == value, "an escaped value decodes to itself");
  }
  // Both sides are optionals, so a refused second reading fails as well.
  Check(ParseUrlEncoded(again) == fields, "written-out fields read back the same", again);

  if (!fields->empty()) {
    const std::string& name = fields->front().first;
    std::size_t count = 0;
    for (const auto& field : *fields) count += quorix::EqualsIgnoreCase(field.first, name);
    const std::string joined = JoinedValues(*fields, name);
    // Asks for at least two bytes between values, so three values need four or more. Testing count
    // first keeps count - 1 from wrapping at zero.
    Check(count > 0 && joined.size() >= (count - 1) * 2, "every value of a name is joined");
  }
  return 0;
}
