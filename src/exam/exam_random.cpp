#include "exam/exam_random.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace quorix::exam {

std::mt19937_64& ThreadRandom() {
  thread_local std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return random;
}

std::vector<std::int64_t> DrawSample(std::span<const std::int64_t> ids, std::size_t count,
                                     std::mt19937_64& random) {
  count = std::min(count, ids.size());
  // The shuffle's view of the list: the id now at a swapped position; the others
  // still hold their own.
  std::unordered_map<std::size_t, std::int64_t> moved;
  moved.reserve(count);
  const auto at = [&](std::size_t position) {
    const auto it = moved.find(position);
    return it == moved.end() ? ids[position] : it->second;
  };
  std::vector<std::int64_t> drawn;
  drawn.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, ids.size() - 1);
    const std::size_t j = pick(random);
    drawn.push_back(at(j));
    // Position i is never looked at again; what stood there moves to j.
    if (j != i) moved[j] = at(i);
  }
  return drawn;
}

std::vector<std::size_t> RandomOrder(std::size_t size, std::mt19937_64& random) {
  std::vector<std::size_t> order(size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

}  // namespace quorix::exam
