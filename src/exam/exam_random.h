// The randomness of the drawing and of the option shuffle: one well-seeded generator
// per thread, never re-seeded from the clock, so successive draws do not repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace quorix::exam {

std::mt19937_64& ThreadRandom();

// `count` of the ids, without repeats, every id equally likely and in random order (a
// partial Fisher-Yates shuffle). The ids are not copied: only the positions that the
// shuffle has swapped are kept aside, so a draw costs in proportion to `count`, not to
// the ids' number. At most all ids are drawn.
std::vector<std::int64_t> DrawSample(std::span<const std::int64_t> ids, std::size_t count,
                                     std::mt19937_64& random);

// A uniformly random order of the positions 0 to size - 1.
std::vector<std::size_t> RandomOrder(std::size_t size, std::mt19937_64& random);

}  // namespace quorix::exam
