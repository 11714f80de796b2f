// Passwords and login names for generated exam accounts, printed on slips and typed
// in by examinees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::site {

// Digits and letters without those read one for another on a slip: no 0/O/o, no
// 1/l/I, no i (beside j and l). 55 characters.
inline constexpr std::string_view kPasswordAlphabet =
    "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz";

inline constexpr std::size_t kGeneratedPasswordLength = 8;

// Fills the buffer with random bytes.
using RandomByteSource = std::function<void(unsigned char* bytes, std::size_t size)>;

// OpenSSL's RAND_bytes: a cryptographic generator seeded by the system, which
// std::random_device is not promised to be. Raises Error when it fails.
void SystemRandomBytes(unsigned char* bytes, std::size_t size);

// `length` characters of kPasswordAlphabet, each equally likely: a byte is used only
// below the largest multiple of the alphabet's size (220), so no character is favoured
// by the remainder.
std::string RandomPassword(std::size_t length = kGeneratedPasswordLength,
                           const RandomByteSource& source = SystemRandomBytes);

// prefix + number, the number zero-padded to the digits of `largest` ("exam007" for
// 7 of 120). Raises Error when number exceeds largest.
std::string NumberedLoginName(std::string_view prefix, std::uint64_t number, std::uint64_t largest);

// `count` names numbered from `first`, padded to the width of the last one.
std::vector<std::string> NumberedLoginNames(std::string_view prefix, std::uint64_t first,
                                            std::size_t count);

}  // namespace quorix::site
