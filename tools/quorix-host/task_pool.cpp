#include "quorix-host/task_pool.h"

#include <algorithm>

namespace quorix::host {

WorkerPool::WorkerPool(std::size_t min_threads, std::size_t max_threads, std::size_t max_queue,
                       std::chrono::milliseconds idle_exit)
    : min_threads_(std::min(min_threads, std::max<std::size_t>(max_threads, 1))),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      max_queue_(std::max<std::size_t>(max_queue, 1)),
      idle_exit_(idle_exit) {
  std::lock_guard guard(mutex_);
  while (threads_.size() < min_threads_) StartThread();
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard guard(mutex_);
    JoinExited();
    // Tasks that an idle or a startable thread will take do not count as waiting.
    const std::size_t spare = idle_ + (max_threads_ - threads_.size());
    const std::size_t waiting = tasks_.size() > spare ? tasks_.size() - spare : 0;
    if (stopping_ || waiting >= max_queue_) return false;
    tasks_.push_back(std::move(task));
    // Each queued task needs a waiting thread; start one when there are too few.
    if (idle_ < tasks_.size() && threads_.size() < max_threads_) StartThread();
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::Shutdown() {
  std::list<std::thread> threads;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (std::thread& thread : threads) thread.join();
  // The idle ones that had ended were among those joined.
  std::lock_guard guard(mutex_);
  exited_.clear();
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard guard(mutex_);
  return Live();
}

// The list of exited threads can name threads that Shutdown has taken off already.
std::size_t WorkerPool::Live() const {
  return threads_.size() > exited_.size() ? threads_.size() - exited_.size() : 0;
}

// A thread counts as idle from its start, so that tasks submitted before it first
// waits do not start more threads than they need.
void WorkerPool::StartThread() {
  threads_.emplace_back(&WorkerPool::Work, this);
  ++idle_;
}

void WorkerPool::JoinExited() {
  for (const std::thread::id id : exited_) {
    const auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [id](const std::thread& t) { return t.get_id() == id; });
    if (it == threads_.end()) continue;
    it->join();  // it has left Work already, or is about to
    threads_.erase(it);
  }
  exited_.clear();
}

void WorkerPool::Work() {
  std::unique_lock guard(mutex_);
  for (;;) {
    const bool woken =
        ready_.wait_for(guard, idle_exit_, [&] { return stopping_ || !tasks_.empty(); });
    if (!woken) {
      // Idle for long: a thread beyond the lasting ones ends.
      if (Live() > min_threads_) {
        --idle_;
        exited_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    if (tasks_.empty()) {  // stopping, and nothing is left to run
      --idle_;
      return;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --idle_;
    guard.unlock();
    task();
    guard.lock();
    ++idle_;
  }
}

}  // namespace quorix::host
