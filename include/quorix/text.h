// Small text steps that every area applies to form values and stored texts. Each
// trimming rule has its own name.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorix {

// Without leading and trailing spaces (U+0020 only), as form texts are trimmed.
inline std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Without leading and trailing spaces and tabs, as a text is trimmed before it is read
// as a number or a date.
inline std::string_view TrimSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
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

// Every occurrence of `from` in `text` replaced by `to`, scanning from the left without
// overlaps, into `out` in one scan. Answers false, leaving `out` alone, when there is
// none, so that a caller applying several replacements can reuse its buffers.
bool ReplaceAllInto(std::string_view text, std::string_view from, std::string_view to,
                    std::string& out);

// Every occurrence of `from` replaced by `to`, scanning from the left without
// overlaps; an empty `from` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The parts joined, with one allocation.
std::string Concat(std::initializer_list<std::string_view> parts);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string LowerHex(const unsigned char* bytes, std::size_t size);

}  // namespace quorix
