// The page workers: they grow with waiting work up to their limit, the extra ones end
// when idle, and a full queue refuses at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorix-host/task_pool.h"

namespace quorix::testing {
namespace {

using namespace std::chrono_literals;

// Polls for up to two seconds.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

TEST(WorkerPool, GrowsToItsLimitRefusesAFullQueueAndShrinksWhenIdle) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> running = 0, done = 0;
  const auto hold = [&] {
    ++running;
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return release; });
    ++done;
  };
  host::WorkerPool pool(1, 3, 2, 50ms);
  EXPECT_EQ(pool.Threads(), 1u);
  const auto release_all = [&] {
    {
      std::lock_guard guard(mutex);
      release = true;
    }
    changed.notify_all();
  };
  // A burst as large as the threads it may start is taken whole.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.TrySubmit(hold));
  if (!Eventually([&] { return running == 3; })) {
    release_all();
    FAIL() << "only " << running << " of 3 tasks started";
  }
  EXPECT_EQ(pool.Threads(), 3u);
  // Every thread is busy: two more wait, the next is refused.
  EXPECT_TRUE(pool.TrySubmit(hold));
  EXPECT_TRUE(pool.TrySubmit(hold));
  EXPECT_FALSE(pool.TrySubmit(hold));
  EXPECT_EQ(pool.Threads(), 3u);
  release_all();
  EXPECT_TRUE(Eventually([&] { return done == 5; }));
  // Idle past 50 ms, the two extra threads end; the lasting one stays.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pool.Threads(), 1u);
  // And it still works, growing again on demand.
  std::atomic<int> ran = 0;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
  EXPECT_TRUE(Eventually([&] { return ran == 2; }));
  pool.Shutdown();
  EXPECT_FALSE(pool.TrySubmit([] {}));
}

TEST(WorkerPool, AfterShutdownNoThreadIsLeft) {
  std::atomic<int> ran = 0;
  host::WorkerPool pool(1, 3, 0, 20ms);
  std::mutex mutex;
  std::unique_lock hold(mutex);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pool.TrySubmit([&] {
      const std::lock_guard wait(mutex);
      ++ran;
    }));
  }
  ASSERT_TRUE(Eventually([&] { return pool.Threads() == 3; }));
  hold.unlock();
  // The two extra threads end when idle; nothing submitted since has joined them yet.
  ASSERT_TRUE(Eventually([&] { return pool.Threads() == 1; }));
  pool.Shutdown();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace quorix::testing
