// Searching texts with LIKE: the pattern of a typed text, to be used with
// ESCAPE '\' so that the text's own % _ and \ are taken literally.
#pragma once

#include <string>
#include <string_view>

namespace quorix::site {

inline std::string ContainingPattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace quorix::site
