#include "quorix-host/task_pool.h"

#include <algorithm>

namespace quorix::host {

GrowingPool::GrowingPool(std::size_t first_threads, std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(max_threads, 1)) {
  std::lock_guard guard(mutex_);
  while (threads_.size() < std::min(first_threads, max_threads_)) StartThread();
}

GrowingPool::~GrowingPool() { shutdown(); }

void GrowingPool::enqueue(std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    tasks_.push_back(std::move(task));
    // Each queued task needs a waiting thread; start one when there are too few.
    if (!stopping_ && idle_ < tasks_.size() && threads_.size() < max_threads_) StartThread();
  }
  ready_.notify_one();
}

void GrowingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void GrowingPool::StartThread() { threads_.emplace_back(&GrowingPool::Work, this); }

void GrowingPool::Work() {
  std::unique_lock guard(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(guard, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, and nothing is left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    guard.unlock();
    task();
    guard.lock();
  }
}

}  // namespace quorix::host
