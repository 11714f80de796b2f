// The threads that serve connections. A keep-alive connection holds its thread while
// the browser is idle, so a fixed pool would make new browsers wait for old ones;
// this one starts a thread whenever none is free, up to its limit, and keeps the
// threads it started for the next connections.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorix::host {

class GrowingPool final : public httplib::TaskQueue {
 public:
  GrowingPool(std::size_t first_threads, std::size_t max_threads);
  ~GrowingPool() override;

  void enqueue(std::function<void()> task) override;
  // Runs what is queued, then joins the threads.
  void shutdown() override;

 private:
  void StartThread();  // with mutex_ held
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  const std::size_t max_threads_;
  bool stopping_ = false;
};

}  // namespace quorix::host
