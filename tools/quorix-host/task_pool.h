// The threads that run pages. Pages make blocking database calls, so they run here
// and not on the threads that move bytes. The pool keeps `min_threads` ready, starts
// more while work waits, up to `max_threads`, and lets those extra threads end once
// they have been idle for `idle_exit`. Its queue is bounded: a task that does not fit
// is refused at once, so that a burst is answered "busy" instead of waiting unbounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix::host {

class WorkerPool {
 public:
  WorkerPool(std::size_t min_threads, std::size_t max_threads, std::size_t max_queue,
             std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False, and the task is not kept, when `max_queue` tasks wait already for a thread
  // (beyond those the idle threads and the threads still to start will take) or the
  // pool is shutting down.
  bool TrySubmit(std::function<void()> task);
  // Runs what is queued, then joins the threads.
  void Shutdown();
  // The threads that exist now.
  std::size_t Threads() const;

 private:
  void StartThread();  // with mutex_ held
  void JoinExited();   // with mutex_ held
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::list<std::thread> threads_;
  std::size_t Live() const;  // with mutex_ held
  std::vector<std::thread::id> exited_;
  std::size_t idle_ = 0;
  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::size_t max_queue_;
  const std::chrono::milliseconds idle_exit_;
  bool stopping_ = false;
};

}  // namespace quorix::host
