/*
 * Builds new strings from views and raw bytes, sizing each result up front to limit reallocation.
 * ReplaceAll wraps ReplaceAllInto and copies the text when that reports no match.
 */
#include "quorix/text.h"

namespace quorix {

// When nothing matches, out keeps its old content. None of the views may point into out, which is
// cleared before they are copied.
bool ReplaceAllInto(std::string_view text, std::string_view from, std::string_view to,
                    std::string& out) {
  if (from.empty()) return false;
  std::size_t hit = text.find(from);
  if (hit == std::string_view::npos) return false;
  out.clear();
  out.reserve(text.size() + text.size() / 2);  // room for most texts' growth at once
  std::size_t done = 0;
  // Searching resumes behind each match, so matches never overlap: "aaa" with "aa" replaced by "b"
  // gives "ba".
  for (; hit != std::string_view::npos; hit = text.find(from, done)) {
    out.append(text, done, hit - done);
    out.append(to);
    done = hit + from.size();
  }
  out.append(text, done);
  return true;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (!ReplaceAllInto(text, from, to, out)) out = text;
  return out;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

std::string LowerHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return hex;
}

}  // namespace quorix
