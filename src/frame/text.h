// Small text steps that every area applies to form values.
#pragma once

#include <string_view>

namespace quorix {

// Without leading and trailing blanks (U+0020 only), as form texts are trimmed.
inline std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace quorix
