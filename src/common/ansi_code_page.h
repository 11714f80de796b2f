// The server's ANSI code page, the Chinese double-byte code page 936 (GBK): the code
// of every 16-bit character in it, as the width count and the digest take it.
#pragma once

#include <array>
#include <cstdint>

namespace quorix::ansi {

// A character written as one byte gives that byte (0 to 255); one written as two
// bytes gives lead × 256 + trail read as a signed 16-bit number; one the code page
// cannot write gives the code of "?".
using CodeTable = std::array<std::int16_t, 0x10000>;

inline constexpr std::int16_t kUnwritable = '?';

// Built once, on first use, from the C library's converter; raises Error when the
// system has no converter for the code page.
const CodeTable& Codes();

inline std::int16_t CodeOf(char16_t unit) { return Codes()[unit]; }

}  // namespace quorix::ansi
