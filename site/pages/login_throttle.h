// Slows down password guessing at both logins: per login name from the 6th failure
// within a minute a growing delay, after more failures a lock of a few minutes; per
// client address the same with limits a whole classroom behind one address never
// reaches.
//
// How a login page uses it, the same way for every name, existing or not, so that the
// answers never tell which names exist:
//   1. `Attempt(name, address)` before anything else. `refused()`: answer HTTP 429 with
//      the time to wait (`lock_left` while locked, else `wait`), without looking at the
//      password or the account.
//   2. Check the password (for a name without an account, spend the same time).
//   3. Right: `Succeeded(name, address)` and log in at once. Wrong: answer at once that
//      the login failed.
// The delay is never waited out on the server: past the free failures, a try that comes
// sooner than the delay after the last failure is refused and counts nothing. Attempt
// counts a try it lets through as a failure at once, so that tries sent in parallel
// cannot all pass before the first one is counted; Succeeded takes it back.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorix::site {

struct ThrottleLimits {
  std::size_t free_failures;  // failures within ThrottlePolicy::window without delay
  std::size_t lock_failures;  // failures within ThrottlePolicy::lock_window: locked
};

struct ThrottlePolicy {
  ThrottleLimits name{5, 10};
  ThrottleLimits address{500, 2000};
  std::chrono::seconds window{60};
  std::chrono::seconds lock_window{300};
  std::chrono::seconds lock{300};
  // The first try past the free failures must come first_delay after the last failure,
  // each further one twice as long, up to longest_delay.
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds longest_delay{8000};
  // Names and addresses tracked, each; past it the unlocked one untouched longest is
  // dropped. Locked ones are kept beyond it, so that a spray of fresh names cannot
  // clear a lock; they go when their lock has run out.
  std::size_t max_keys = 50'000;
};

struct ThrottleAnswer {
  bool locked = false;
  std::chrono::seconds lock_left{0};  // with locked, rounded up
  std::chrono::milliseconds wait{0};  // not locked: refused, this long until the next try
  bool refused() const { return locked || wait.count() > 0; }
};

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LoginThrottle(ThrottlePolicy policy = {}, Clock clock = std::chrono::steady_clock::now);

  // `name` is the login name as typed, in the form the login compares; `address` the
  // client's address. A refused try counts nothing.
  ThrottleAnswer Attempt(std::string_view name, std::string_view address);

  // The password of an Attempt that was not locked was right: the name's failures are
  // forgotten and the try no longer counts for the address.
  void Succeeded(std::string_view name, std::string_view address);

  // Names and addresses tracked now.
  std::size_t tracked() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    std::deque<TimePoint> failures;  // oldest first
    TimePoint locked_until{};
    std::list<std::string>::iterator age;
  };
  struct Book {
    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> ages;  // most recently touched first
  };

  void Sweep(Book& book, TimePoint now) const;
  Entry& Touch(Book& book, std::string_view key, TimePoint now);
  void Record(Entry& entry, const ThrottleLimits& limits, TimePoint now) const;
  std::chrono::milliseconds Wait(const Entry& entry, const ThrottleLimits& limits,
                                 TimePoint now) const;

  ThrottlePolicy policy_;
  Clock clock_;
  mutable std::mutex mutex_;
  Book names_, addresses_;
};

}  // namespace quorix::site
