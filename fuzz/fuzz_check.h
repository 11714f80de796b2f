// What every fuzz target shares: a property that fails stops the run with a message
// (libFuzzer then keeps the input as the reproducer).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorix::fuzz {

[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void Check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Fail(what, detail);
}

}  // namespace quorix::fuzz
