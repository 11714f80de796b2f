// Small text steps that every area applies to form values.
#pragma once

#include <string_view>
#include <vector>

namespace quorix {

// Without leading and trailing blanks (U+0020 only), as form texts are trimmed.
inline std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits at every occurrence of the separator, keeping empty pieces (a text without the
// separator is one piece): how every list of the stored texts and the forms is read.
inline std::vector<std::string_view> SplitText(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator)) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

}  // namespace quorix
