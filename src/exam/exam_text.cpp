#include "exam/exam_text.h"

namespace quorix::exam {

std::string RemoveEvery(std::string_view text, std::initializer_list<std::string_view> markers) {
  // A marker left in the result would have ended the kept text when its last character
  // was appended, so checking the end after every character finds them all.
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    kept += c;
    for (std::string_view marker : markers) {
      if (!marker.empty() && kept.ends_with(marker)) {
        kept.resize(kept.size() - marker.size());
        break;
      }
    }
  }
  return kept;
}

std::string_view WithoutFirstCharacter(std::string_view text) {
  if (text.empty()) return text;
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return text.substr(length);
}

}  // namespace quorix::exam
