/*
 * Makes passwords and login names for generated accounts. RandomPassword draws blocks of bytes
 * from its source, by default SystemRandomBytes, and turns the usable ones into characters.
 * NumberedLoginNames finds the last number of a run first, then has NumberedLoginName pad every
 * name to that number's width.
 */
#include "pages/account_password.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "quorix/error.h"

namespace quorix::site {

void SystemRandomBytes(unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    // RAND_bytes takes its size as an int, so a larger buffer is filled in pieces of at most
    // INT_MAX bytes.
    const std::size_t chunk = std::min<std::size_t>(size, INT_MAX);
    if (RAND_bytes(bytes, static_cast<int>(chunk)) != 1) {
      throw Error("random password: the system's generator failed");
    }
    bytes += chunk;
    size -= chunk;
  }
}

std::string RandomPassword(std::size_t length, const RandomByteSource& source) {
  constexpr std::size_t kSize = kPasswordAlphabet.size();
  // 256 / 55 is 4, so 4 * 55 = 220. If bytes 220 to 255 were kept, the first 36 characters would
  // come up five times in 256 and the others four.
  constexpr std::size_t kUsable = 256 / kSize * kSize;  // bytes below it map evenly
  std::string password;
  password.reserve(length);
  unsigned char bytes[64];
  while (password.size() < length) {
    source(bytes, sizeof bytes);
    for (unsigned char byte : bytes) {
      if (byte >= kUsable) continue;
      password += kPasswordAlphabet[byte % kSize];
      if (password.size() == length) break;
    }
  }
  return password;
}

std::string NumberedLoginName(std::string_view prefix, std::uint64_t number,
                              std::uint64_t largest) {
  if (number > largest) {
    throw Error("login names: number " + std::to_string(number) + " is above the largest, " +
                std::to_string(largest));
  }
  const std::string digits = std::to_string(number);
  const std::size_t width = std::to_string(largest).size();
  return std::string(prefix) + std::string(width - digits.size(), '0') + digits;
}

std::vector<std::string> NumberedLoginNames(std::string_view prefix, std::uint64_t first,
                                            std::size_t count) {
  std::vector<std::string> names;
  if (count == 0) return names;
  // Checked by subtraction because first + count - 1 itself could wrap round; count is at least 1
  // here, so count - 1 cannot.
  if (count - 1 > std::numeric_limits<std::uint64_t>::max() - first) {
    throw Error("login names: the numbers run past the largest number");
  }
  const std::uint64_t last = first + (count - 1);
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    names.push_back(NumberedLoginName(prefix, first + i, last));
  return names;
}

}  // namespace quorix::site
