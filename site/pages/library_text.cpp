#include "pages/library_text.h"

#include "common/cls_fun.h"
#include "frame/text.h"

namespace quorix::site {

std::string LibraryEncoded(std::string_view text) {
  Cls_Fun fun;
  return fun.HTMLEncode(std::string(text));
}

std::string LoginText(std::string_view typed) { return LibraryEncoded(TrimBlanks(typed)); }

int LibraryWidth(std::string_view text) { return Cls_Fun::DisplayWidth(text); }

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace quorix::site
