#include "exam/exam_random.h"

#include <algorithm>
#include <numeric>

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

std::vector<std::int64_t> DrawSample(std::vector<std::int64_t> ids, std::size_t count,
                                     std::mt19937_64& random) {
  count = std::min(count, ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, ids.size() - 1);
    std::swap(ids[i], ids[pick(random)]);
  }
  ids.resize(count);
  return ids;
}

std::vector<std::size_t> RandomOrder(std::size_t size, std::mt19937_64& random) {
  std::vector<std::size_t> order(size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

}  // namespace quorix::exam
