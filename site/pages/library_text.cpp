/*
 * Hands encoding and width to the quorix library and itself only trims login text and counts code
 * points.
 */
#include "pages/library_text.h"

#include "quorix/library_text.h"
#include "quorix/text.h"

namespace quorix::site {

std::string LibraryEncoded(std::string_view text) { return HtmlEncoded(text); }

std::string LoginText(std::string_view typed) { return LibraryEncoded(TrimSpaces(typed)); }

int LibraryWidth(std::string_view text) { return DisplayWidth(text); }

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes (10xxxxxx) add nothing: "é" is two bytes, one character.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace quorix::site
