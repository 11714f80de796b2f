/*
 * Digests a prepared array of 32-bit words with MD5 and turns words into hexadecimal text.
 * Compress checks the length, then carries one State through CompressBlock for block after block,
 * so the blocks must come in message order. HexOfWords shares no state with it and can be applied
 * to the State it returns.
 */
#include "common/md5.h"

#include <bit>
#include <vector>

#include "quorix/error.h"
#include "quorix/text.h"

namespace quorix::md5 {
namespace {

constexpr std::size_t kBlockWords = 16;

// K[i] = floor(2^32 × |sin(i + 1)|).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The left rotations, four per stage.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void CompressBlock(State& state, std::span<const std::uint32_t, kBlockWords> block) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    const int stage = step / 16;
    std::uint32_t mix = 0;
    int word = 0;
    switch (stage) {
      case 0:
        mix = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        mix = (d & b) | (~d & c);
        // From the second stage on, the words are read in a scattered order: step 17 takes (5 * 17
        // + 1) % 16 = 6.
        word = (5 * step + 1) % 16;
        break;
      case 2:
        mix = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        mix = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    // Must be summed before a is overwritten below. The unsigned addition wraps modulo 2^32, which
    // MD5 requires.
    const std::uint32_t sum = a + mix + kSine[step] + block[static_cast<std::size_t>(word)];
    // The order matters: each variable takes its neighbour's old value, so b has to change last,
    // after c has copied it.
    a = d;
    d = c;
    c = b;
    b = b + std::rotl(sum, kShift[stage][step % 4]);
  }
  // The block's result is added to the state it started from, not stored over it, which chains the
  // blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

State Compress(std::span<const std::uint32_t> words) {
  if (words.size() % kBlockWords != 0) {
    throw Error("MD5: the message is not a whole number of 16-word blocks");
  }
  State state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // An empty span passes the length check, skips this loop and yields the initial state.
  for (std::size_t at = 0; at < words.size(); at += kBlockWords) {
    CompressBlock(state, words.subspan(at).first<kBlockWords>());
  }
  return state;
}

std::string HexOfWords(std::span<const std::uint32_t> words) {
  // Each word's bytes, lowest first, as the digest lists them.
  std::vector<unsigned char> bytes;
  bytes.reserve(words.size() * 4);
  for (const std::uint32_t word : words) {
    // The word 0x67452301 becomes the bytes 01, 23, 45, 67.
    for (int byte = 0; byte < 4; ++byte)
      bytes.push_back(static_cast<unsigned char>(word >> (8 * byte)));
  }
  return LowerHex(bytes.data(), bytes.size());
}

}  // namespace quorix::md5
