// The MD5 compression (RFC 1321) run on a prepared word array. Cls_Fun builds that
// array from the code-page codes of a text, which is not the padded form of any byte
// string once a double-byte character is in it, so no byte-oriented digest fits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quorix::md5 {

// The four state words A, B, C, D.
using State = std::array<std::uint32_t, 4>;

// Digests the words, already padded and holding the length, 16 per block; the count
// must be a multiple of 16.
State Compress(std::span<const std::uint32_t> words);

// The words as lowercase hexadecimal, each written least significant byte first.
std::string HexOfWords(std::span<const std::uint32_t> words);

}  // namespace quorix::md5
