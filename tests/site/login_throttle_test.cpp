// The login throttle on a clock the tests move by hand: delays and the lock per name,
// the much higher limits per address, successes, and the bound on what it keeps.
#include "pages/login_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorix::site {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  void Advance(std::chrono::steady_clock::duration d) { now += d; }
};

class Throttle : public ::testing::Test {
 protected:
  LoginThrottle Make(ThrottlePolicy policy = {}) {
    return LoginThrottle(policy, [this] { return clock_.now; });
  }
  FakeClock clock_;
};

TEST_F(Throttle, DelaysFromTheSixthFailureWithinAMinuteThenLocks) {
  LoginThrottle throttle = Make();
  // Failures 1-5 pass at once, then 1, 2, 4, 8 s and the longest delay again; the
  // 10th failure within five minutes starts the lock.
  const std::vector<milliseconds> delays = {
      milliseconds(0),    milliseconds(0),    milliseconds(0),    milliseconds(0),
      milliseconds(0),    milliseconds(1000), milliseconds(2000), milliseconds(4000),
      milliseconds(8000), milliseconds(8000)};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    const ThrottleAnswer answer = throttle.Attempt("zhang", "10.0.0.1");
    EXPECT_FALSE(answer.locked) << i;
    EXPECT_EQ(answer.delay, delays[i]) << "failure " << i + 1;
    clock_.Advance(seconds(1));
  }
  ThrottleAnswer locked = throttle.Attempt("zhang", "10.0.0.1");
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.lock_left, seconds(299));  // the lock began one second ago
  // Another name from the same address is not held up, and logs in at once.
  const ThrottleAnswer other = throttle.Attempt("li", "10.0.0.1");
  EXPECT_FALSE(other.locked);
  EXPECT_EQ(other.delay, milliseconds(0));
  throttle.Succeeded("li", "10.0.0.1");

  // Tries during the lock count nothing; the lock ends on time and the count starts
  // afresh.
  clock_.Advance(seconds(298) + milliseconds(500));
  locked = throttle.Attempt("zhang", "10.0.0.2");
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.lock_left, seconds(1));  // half a second, rounded up
  clock_.Advance(milliseconds(500));
  for (int i = 0; i < 5; ++i) {
    const ThrottleAnswer answer = throttle.Attempt("zhang", "10.0.0.1");
    EXPECT_FALSE(answer.locked);
    EXPECT_EQ(answer.delay, milliseconds(0)) << i;
  }
  EXPECT_EQ(throttle.Attempt("zhang", "10.0.0.1").delay, milliseconds(1000));
}

TEST_F(Throttle, SlowGuessingIsNotDelayedButStillLocked) {
  LoginThrottle throttle = Make();
  // One failure every 13 s: never more than five within a minute, but ten within five
  // minutes.
  for (int i = 0; i < 10; ++i) {
    const ThrottleAnswer answer = throttle.Attempt("wang", "10.0.0.1");
    EXPECT_FALSE(answer.locked) << i;
    EXPECT_EQ(answer.delay, milliseconds(0)) << i;
    clock_.Advance(seconds(13));
  }
  EXPECT_TRUE(throttle.Attempt("wang", "10.0.0.1").locked);
  // Slower still (one every 34 s): the five-minute window never holds ten.
  for (int i = 0; i < 30; ++i) {
    EXPECT_FALSE(throttle.Attempt("zhao", "10.0.0.3").locked) << i;
    clock_.Advance(seconds(34));
  }
}

TEST_F(Throttle, SuccessClearsTheNameAndIsNeverDelayed) {
  LoginThrottle throttle = Make();
  for (int i = 0; i < 7; ++i) throttle.Attempt("chen", "10.0.0.1");
  // The 8th try has its delay ready for a wrong password; it is right, so the page
  // logs in without waiting, and the failures are gone.
  EXPECT_EQ(throttle.Attempt("chen", "10.0.0.1").delay, milliseconds(4000));
  throttle.Succeeded("chen", "10.0.0.1");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(throttle.Attempt("chen", "10.0.0.1").delay, milliseconds(0));
  EXPECT_EQ(throttle.Attempt("chen", "10.0.0.1").delay, milliseconds(1000));
}

TEST_F(Throttle, AClassroomBehindOneAddressPasses) {
  LoginThrottle throttle = Make();
  // 60 pupils mistype five times each within one minute: 300 failures from one address,
  // none of them delayed; then each logs in.
  for (int round = 0; round < 5; ++round) {
    for (int pupil = 0; pupil < 60; ++pupil) {
      const ThrottleAnswer answer = throttle.Attempt("s" + std::to_string(pupil), "192.0.2.7");
      ASSERT_FALSE(answer.locked);
      ASSERT_EQ(answer.delay, milliseconds(0)) << round << " " << pupil;
      clock_.Advance(milliseconds(190));
    }
  }
  for (int pupil = 0; pupil < 60; ++pupil) {
    const std::string name = "s" + std::to_string(pupil);
    ASSERT_EQ(throttle.Attempt(name, "192.0.2.7").delay, milliseconds(1000));  // a 6th
    throttle.Succeeded(name, "192.0.2.7");
  }
  // The address's own limit: past 500 failures within a minute, fresh names wait too.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(throttle.Attempt("guess" + std::to_string(i), "192.0.2.7").delay, milliseconds(0));
  }
  EXPECT_EQ(throttle.Attempt("one-more", "192.0.2.7").delay, milliseconds(1000));
  EXPECT_EQ(throttle.Attempt("and-another", "192.0.2.7").delay, milliseconds(2000));
  EXPECT_EQ(throttle.Attempt("elsewhere", "192.0.2.8").delay, milliseconds(0));
}

TEST_F(Throttle, AnAddressIsLockedPastItsLimit) {
  ThrottlePolicy policy;
  policy.address = {3, 6};
  LoginThrottle throttle = Make(policy);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(throttle.Attempt("n" + std::to_string(i), "a").locked);
  const ThrottleAnswer answer = throttle.Attempt("fresh", "a");
  EXPECT_TRUE(answer.locked);
  EXPECT_EQ(answer.lock_left, seconds(300));
  EXPECT_FALSE(throttle.Attempt("fresh", "b").locked);
}

TEST_F(Throttle, ParallelTriesCannotSlipPastTheLock) {
  LoginThrottle throttle = Make();
  std::atomic<int> passed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!throttle.Attempt("target", "203.0.113.9").locked) ++passed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(passed.load(), 10);  // the lock's ten, however the tries interleave
}

TEST_F(Throttle, KeepsABoundedNumberOfKeys) {
  ThrottlePolicy policy;
  policy.max_keys = 3;
  LoginThrottle throttle = Make(policy);
  for (int i = 0; i < 5; ++i) throttle.Attempt("first", "a");
  for (const char* name : {"second", "third"}) throttle.Attempt(name, "a");
  EXPECT_EQ(throttle.tracked(), 4u);  // three names, one address
  throttle.Attempt("first", "a");     // touched again: now the newest
  throttle.Attempt("fourth", "a");    // drops "second", the one untouched longest
  EXPECT_EQ(throttle.tracked(), 4u);
  EXPECT_EQ(throttle.Attempt("first", "a").delay, milliseconds(2000));  // 7th: remembered
  throttle.Attempt("fifth", "a");                                       // drops "third"
  throttle.Attempt("sixth", "a");                                       // drops "fourth"
  throttle.Attempt("seventh", "a");  // drops "first", whose failures are forgotten
  EXPECT_EQ(throttle.Attempt("first", "a").delay, milliseconds(0));

  // Entries expire once their failures are older than the lock window.
  clock_.Advance(seconds(300));
  throttle.Attempt("late", "b");
  EXPECT_EQ(throttle.tracked(), 2u);
}

}  // namespace
}  // namespace quorix::site
