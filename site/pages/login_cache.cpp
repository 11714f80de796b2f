/*
 * Builds keys from length-prefixed parts: "ab" and "c" give "2:ab1:c", not "abc".
 */
#include "pages/login_cache.h"

namespace quorix::site {

std::string JoinedKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (const std::string_view part : parts) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  return key;
}

}  // namespace quorix::site
