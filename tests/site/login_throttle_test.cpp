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
  // Failures 1-5 pass at once; then each try must come 1, 2, 4, 8 s and the longest
  // delay again after the last failure. A try sooner than that is refused, says how
  // long is left and counts nothing. The 10th failure within five minutes locks.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(throttle.Attempt("zhang", "10.0.0.1").refused()) << i;
  for (const milliseconds delay : {milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                   milliseconds(8000), milliseconds(8000)}) {
    ThrottleAnswer early = throttle.Attempt("zhang", "10.0.0.1");
    EXPECT_FALSE(early.locked);
    EXPECT_EQ(early.wait, delay);
    clock_.Advance(delay - milliseconds(300));
    early = throttle.Attempt("zhang", "10.0.0.1");
    EXPECT_TRUE(early.refused());
    EXPECT_EQ(early.wait, milliseconds(300)) << "the refused try did not count";
    clock_.Advance(milliseconds(300));
    EXPECT_FALSE(throttle.Attempt("zhang", "10.0.0.1").refused()) << delay.count();
  }
  clock_.Advance(seconds(1));
  ThrottleAnswer locked = throttle.Attempt("zhang", "10.0.0.1");
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.lock_left, seconds(299));  // the lock began one second ago
  // Another name from the same address is not held up, and logs in at once.
  const ThrottleAnswer other = throttle.Attempt("li", "10.0.0.1");
  EXPECT_FALSE(other.refused());
  throttle.Succeeded("li", "10.0.0.1");

  // Tries during the lock count nothing; the lock ends on time and the count starts
  // afresh.
  clock_.Advance(seconds(298) + milliseconds(500));
  locked = throttle.Attempt("zhang", "10.0.0.2");
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.lock_left, seconds(1));  // half a second, rounded up
  clock_.Advance(milliseconds(500));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(throttle.Attempt("zhang", "10.0.0.1").refused()) << i;
  EXPECT_EQ(throttle.Attempt("zhang", "10.0.0.1").wait, milliseconds(1000));
}

TEST_F(Throttle, SlowGuessingIsNotDelayedButStillLocked) {
  LoginThrottle throttle = Make();
  // One failure every 13 s: never more than five within a minute, but ten within five
  // minutes.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(throttle.Attempt("wang", "10.0.0.1").refused()) << i;
    clock_.Advance(seconds(13));
  }
  EXPECT_TRUE(throttle.Attempt("wang", "10.0.0.1").locked);
  // Slower still (one every 34 s): the five-minute window never holds ten.
  for (int i = 0; i < 30; ++i) {
    EXPECT_FALSE(throttle.Attempt("zhao", "10.0.0.3").locked) << i;
    clock_.Advance(seconds(34));
  }
}

TEST_F(Throttle, SuccessClearsTheName) {
  LoginThrottle throttle = Make();
  for (int i = 0; i < 5; ++i) throttle.Attempt("chen", "10.0.0.1");
  clock_.Advance(seconds(1));
  throttle.Attempt("chen", "10.0.0.1");
  clock_.Advance(seconds(2));
  // The 7th try waited its delay and is let through; its password is right, so the
  // failures are gone and the next tries are free again.
  ASSERT_FALSE(throttle.Attempt("chen", "10.0.0.1").refused());
  throttle.Succeeded("chen", "10.0.0.1");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(throttle.Attempt("chen", "10.0.0.1").refused()) << i;
  EXPECT_EQ(throttle.Attempt("chen", "10.0.0.1").wait, milliseconds(1000));
}

TEST_F(Throttle, AClassroomBehindOneAddressPasses) {
  LoginThrottle throttle = Make();
  // 60 pupils mistype five times each within one minute: 300 failures from one address,
  // none of them delayed; then each logs in.
  for (int round = 0; round < 5; ++round) {
    for (int pupil = 0; pupil < 60; ++pupil) {
      ASSERT_FALSE(throttle.Attempt("s" + std::to_string(pupil), "192.0.2.7").refused())
          << round << " " << pupil;
      clock_.Advance(milliseconds(190));
    }
  }
  // Each 6th try comes a second after the pupil's last one and is right.
  clock_.Advance(seconds(1));
  for (int pupil = 0; pupil < 60; ++pupil) {
    const std::string name = "s" + std::to_string(pupil);
    ASSERT_FALSE(throttle.Attempt(name, "192.0.2.7").refused()) << pupil;
    throttle.Succeeded(name, "192.0.2.7");
  }
  // The address's own limit: past 500 failures within a minute, fresh names wait too.
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(throttle.Attempt("guess" + std::to_string(i), "192.0.2.7").refused()) << i;
  }
  EXPECT_EQ(throttle.Attempt("one-more", "192.0.2.7").wait, milliseconds(1000));
  clock_.Advance(seconds(1));
  EXPECT_FALSE(throttle.Attempt("one-more", "192.0.2.7").refused());
  EXPECT_EQ(throttle.Attempt("and-another", "192.0.2.7").wait, milliseconds(2000));
  EXPECT_FALSE(throttle.Attempt("elsewhere", "192.0.2.8").refused());
}

TEST_F(Throttle, AnAddressIsLockedPastItsLimit) {
  ThrottlePolicy policy;
  policy.address = {3, 6};
  LoginThrottle throttle = Make(policy);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(throttle.Attempt("n" + std::to_string(i), "a").refused()) << i;
    clock_.Advance(seconds(8));
  }
  const ThrottleAnswer answer = throttle.Attempt("fresh", "a");
  EXPECT_TRUE(answer.locked);
  EXPECT_EQ(answer.lock_left, seconds(292));
  EXPECT_FALSE(throttle.Attempt("fresh", "b").refused());
}

TEST_F(Throttle, ParallelTriesCannotSlipPastTheLock) {
  LoginThrottle throttle = Make();
  std::atomic<int> passed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!throttle.Attempt("target", "203.0.113.9").refused()) ++passed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The five free ones, however the tries interleave: the 6th would need a second.
  EXPECT_EQ(passed.load(), 5);
}

TEST_F(Throttle, KeepsABoundedNumberOfKeys) {
  ThrottlePolicy policy;
  policy.max_keys = 3;
  LoginThrottle throttle = Make(policy);
  for (int i = 0; i < 5; ++i) throttle.Attempt("first", "a");
  for (const char* name : {"second", "third"}) throttle.Attempt(name, "a");
  EXPECT_EQ(throttle.tracked(), 4u);  // three names, one address
  clock_.Advance(seconds(1));
  throttle.Attempt("first", "a");   // touched again: now the newest
  throttle.Attempt("fourth", "a");  // drops "second", the one untouched longest
  EXPECT_EQ(throttle.tracked(), 4u);
  // The 7th comes too soon: its failures are remembered; refused, it touches nothing.
  EXPECT_EQ(throttle.Attempt("first", "a").wait, milliseconds(2000));
  throttle.Attempt("fifth", "a");  // drops "third"
  throttle.Attempt("sixth", "a");  // drops "first", whose failures are forgotten
  EXPECT_FALSE(throttle.Attempt("first", "a").refused());

  // Entries expire once their failures are older than the lock window.
  clock_.Advance(seconds(300));
  throttle.Attempt("late", "b");
  EXPECT_EQ(throttle.tracked(), 2u);
}

TEST_F(Throttle, ASprayOfFreshNamesCannotClearALock) {
  ThrottlePolicy policy;
  policy.max_keys = 3;
  policy.name = {5, 6};
  policy.first_delay = policy.longest_delay = milliseconds(1);
  policy.address = {1'000'000, 2'000'000};
  LoginThrottle throttle = Make(policy);
  for (int i = 0; i < 6; ++i) {
    throttle.Attempt("admin", "a");
    clock_.Advance(milliseconds(1));
  }
  ASSERT_TRUE(throttle.Attempt("admin", "a").locked);
  // Far more fresh names than are kept: the unlocked ones make room for each other.
  for (int i = 0; i < 50; ++i) throttle.Attempt("spray" + std::to_string(i), "a");
  EXPECT_TRUE(throttle.Attempt("admin", "b").locked);
  EXPECT_EQ(throttle.tracked(), 4u);  // "admin", two sprayed names, one address
  // Once every kept name is locked, a new one is kept beyond the bound.
  for (const char* name : {"spray48", "spray49"}) {
    for (int i = 0; i < 6; ++i) {
      throttle.Attempt(name, "a");
      clock_.Advance(milliseconds(1));
    }
  }
  throttle.Attempt("newcomer", "a");
  EXPECT_TRUE(throttle.Attempt("admin", "c").locked);
  EXPECT_TRUE(throttle.Attempt("spray49", "c").locked);
  EXPECT_EQ(throttle.tracked(), 5u);
  // The lock runs out on time.
  clock_.Advance(seconds(300));
  EXPECT_FALSE(throttle.Attempt("admin", "d").refused());
}

}  // namespace
}  // namespace quorix::site
