// Request texts arrive as UTF-8 that nobody has validated. The code page and the
// digest count characters as 16-bit code units, so this turns bytes into units,
// taking every ill-formed sequence as U+FFFD and never reading past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorix::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at `pos`, advancing `pos` past it. An ill-formed
// sequence gives one U+FFFD for its longest valid prefix (at least one byte), so the
// byte that broke it starts the next sequence.
inline char32_t DecodeNext(std::string_view text, std::size_t& pos) {
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte_at(pos++);
  if (lead < 0x80) return lead;

  std::size_t trail_count = 0;
  char32_t code = 0;
  unsigned char low = 0x80;   // the first trail byte's range excludes overlong forms,
  unsigned char high = 0xBF;  // surrogates and values above U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (std::size_t k = 0; k < trail_count; ++k) {
    if (pos >= text.size()) return kReplacement;
    const unsigned char trail = byte_at(pos);
    if (trail < low || trail > high) return kReplacement;
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (trail & 0x3Fu);
    ++pos;
  }
  return code;
}

// Appends the UTF-8 bytes of a code point (at most U+10FFFF; the caller checks).
inline void Append(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Calls `unit(char16_t)` for every UTF-16 code unit of the text, in order; a code
// point above U+FFFF gives its two surrogates.
template <class Fn>
void ForEachUtf16Unit(std::string_view text, Fn&& unit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t code = DecodeNext(text, pos);
    if (code < 0x10000) {
      unit(static_cast<char16_t>(code));
    } else {
      const char32_t offset = code - 0x10000;
      unit(static_cast<char16_t>(0xD800 + (offset >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
}

}  // namespace quorix::utf8
