/*
 * Keeps a book of recent failure times for names and another for addresses, and decides from them
 * whether a try passes, must wait or is locked out. Attempt sweeps out quiet entries, asks both
 * books, and records the try in both only when neither refuses it. One mutex covers both books;
 * the private helpers take no lock and rely on their caller holding it. A key must enter and leave
 * `entries` and `ages` together, since each entry holds an iterator to its place in the list.
 */
#include "pages/login_throttle.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace quorix::site {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace

LoginThrottle::LoginThrottle(ThrottlePolicy policy, Clock clock)
    : policy_(std::move(policy)), clock_(std::move(clock)) {}

// Entries are touched in time order, so the expired ones are at the back of the ages.
void LoginThrottle::Sweep(Book& book, TimePoint now) const {
  while (!book.ages.empty()) {
    auto found = book.entries.find(book.ages.back());
    const Entry& entry = found->second;
    // Failures are in time order, so the newest alone tells whether all of them have left the lock
    // window.
    const bool quiet = entry.failures.empty() || entry.failures.back() <= now - policy_.lock_window;
    if (entry.locked_until > now || !quiet) return;
    book.entries.erase(found);
    book.ages.pop_back();
  }
}

LoginThrottle::Entry& LoginThrottle::Touch(Book& book, std::string_view key, TimePoint now) {
  std::string text(key);
  auto found = book.entries.find(text);
  if (found != book.entries.end()) {
    // Splicing moves the list node without invalidating iterators, so `age` stays right.
    book.ages.splice(book.ages.begin(), book.ages, found->second.age);
    return found->second;
  }
  // A `max_keys` of 0 is treated as 1.
  if (book.entries.size() >= std::max<std::size_t>(1, policy_.max_keys)) {
    // The oldest unlocked entry goes. Locked ones met on the way move to the front, so
    // that the next search does not walk past them again; when every entry is locked,
    // none goes.
    for (std::size_t looked = 0; looked < book.entries.size(); ++looked) {
      auto oldest = book.entries.find(book.ages.back());
      if (oldest->second.locked_until <= now) {
        book.entries.erase(oldest);
        book.ages.pop_back();
        break;
      }
      book.ages.splice(book.ages.begin(), book.ages, oldest->second.age);
    }
  }
  // The list takes its copy first, because the next line moves `text` into the map.
  book.ages.push_front(text);
  Entry& entry = book.entries[std::move(text)];
  entry.age = book.ages.begin();
  return entry;
}

void LoginThrottle::Record(Entry& entry, const ThrottleLimits& limits, TimePoint now) const {
  entry.failures.push_back(now);
  // Needs a positive `lock_window`: the time just added is then inside it, so the loop ends before
  // the deque is empty. The size bound keeps 10 times for the default name limits.
  while (entry.failures.front() <= now - policy_.lock_window ||
         entry.failures.size() > std::max(limits.lock_failures, limits.free_failures + 1)) {
    entry.failures.pop_front();
  }
  // The try that reaches the limit still passes, as Attempt worked out its answer before
  // recording; the lock meets the next one.
  if (entry.failures.size() >= limits.lock_failures) entry.locked_until = now + policy_.lock;
}

milliseconds LoginThrottle::Wait(const Entry& entry, const ThrottleLimits& limits,
                                 TimePoint now) const {
  // Counts the failures later than `now - window`; the binary search needs them oldest first.
  const auto recent = static_cast<std::size_t>(
      entry.failures.end() -
      std::upper_bound(entry.failures.begin(), entry.failures.end(), now - policy_.window));
  if (recent < limits.free_failures) return milliseconds(0);
  milliseconds delay = policy_.first_delay;
  // With the default name limits, 5 recent failures give 1000 ms, 6 give 2000, 7 give 4000, and
  // from 8 on it stays at 8000.
  for (std::size_t past = recent - limits.free_failures; past > 0; --past) {
    if (delay >= policy_.longest_delay) break;
    delay *= 2;
  }
  const TimePoint next = entry.failures.back() + std::min(delay, policy_.longest_delay);
  return next > now ? std::chrono::ceil<milliseconds>(next - now) : milliseconds(0);
}

ThrottleAnswer LoginThrottle::Attempt(std::string_view name, std::string_view address) {
  std::lock_guard lock(mutex_);
  const TimePoint now = clock_();
  Sweep(names_, now);
  Sweep(addresses_, now);

  ThrottleAnswer answer;
  TimePoint locked_until = now;
  for (auto [book, key, limits] : {std::tuple{&names_, name, &policy_.name},
                                   std::tuple{&addresses_, address, &policy_.address}}) {
    // A plain lookup instead of Touch, so that a refused try neither creates an entry nor renews
    // its age.
    auto found = book->entries.find(std::string(key));
    if (found == book->entries.end()) continue;
    Entry& entry = found->second;
    if (entry.locked_until > now) {
      locked_until = std::max(locked_until, entry.locked_until);
      continue;
    }
    if (entry.locked_until != TimePoint{}) {
      // A lock that has run out starts the count afresh.
      entry.failures.clear();
      entry.locked_until = {};
    }
    answer.wait = std::max(answer.wait, Wait(entry, *limits, now));
  }
  if (locked_until > now) {
    answer.locked = true;
    answer.lock_left = std::chrono::ceil<seconds>(locked_until - now);
    answer.wait = milliseconds(0);
    return answer;
  }
  if (answer.refused()) return answer;
  Record(Touch(names_, name, now), policy_.name, now);
  Record(Touch(addresses_, address, now), policy_.address, now);
  return answer;
}

void LoginThrottle::Succeeded(std::string_view name, std::string_view address) {
  std::lock_guard lock(mutex_);
  // The name's entry goes whole, lock included, while the address loses just its newest failure,
  // so that one right password does not clear what others behind that address have failed.
  if (auto found = names_.entries.find(std::string(name)); found != names_.entries.end()) {
    names_.ages.erase(found->second.age);
    names_.entries.erase(found);
  }
  if (auto found = addresses_.entries.find(std::string(address));
      found != addresses_.entries.end() && !found->second.failures.empty()) {
    found->second.failures.pop_back();
  }
}

std::size_t LoginThrottle::tracked() const {
  std::lock_guard lock(mutex_);
  return names_.entries.size() + addresses_.entries.size();
}

}  // namespace quorix::site
