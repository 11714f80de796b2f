// The randomness of the drawing and of the option shuffle: one well-seeded generator
// per thread, never re-seeded from the clock, so successive draws do not repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace quorix::exam {

std::mt19937_64& ThreadRandom();

// `count` of the ids, without repeats, every id equally likely and in random order (a
// partial Fisher-Yates shuffle). The caller makes sure that count <= ids.size().
std::vector<std::int64_t> DrawSample(std::vector<std::int64_t> ids, std::size_t count,
                                     std::mt19937_64& random);

// A uniformly random order of the positions 0 to size - 1.
std::vector<std::size_t> RandomOrder(std::size_t size, std::mt19937_64& random);

}  // namespace quorix::exam
