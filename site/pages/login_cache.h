// The logins the examinee pages have checked lately. Every examinee request checks its
// cookies against the accounts again (each cookie is signed alone); a login seen a
// moment ago is taken from here instead, for a short while, so that a crowd of
// examinees does not read its accounts and digest its passwords on every page. An
// account changed behind the site's back is seen within `lifetime`; the site's own
// logout and account edits drop the entries at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorix::site {

template <class Value>
class LoginCache {
 public:
  using Clock = std::chrono::steady_clock;

  LoginCache(std::size_t capacity, Clock::duration lifetime,
             std::function<Clock::time_point()> now = &Clock::now)
      : capacity_(capacity), lifetime_(lifetime), now_(std::move(now)) {}

  // What was kept under `key`, unless it is older than the lifetime.
  std::optional<Value> Find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (now_() >= found->second.expires) {
      Erase(found);
      return std::nullopt;
    }
    order_.splice(order_.begin(), order_, found->second.place);
    return found->second.value;
  }

  // Counts the forgets: a check that began before one may have read what it dropped.
  std::uint64_t Generation() {
    const std::lock_guard lock(mutex_);
    return generation_;
  }

  // Keeps `value` under `key` for the lifetime, unless something was forgotten since
  // `checked_at` (the Generation taken before the value was looked up): a login checked
  // against an account that changed meanwhile is not kept. The least recently used
  // entry makes room when the cache is full.
  void Keep(const std::string& key, Value value, std::uint64_t checked_at) {
    const std::lock_guard lock(mutex_);
    if (checked_at != generation_) return;
    const Clock::time_point expires = now_() + lifetime_;
    if (const auto found = entries_.find(key); found != entries_.end()) {
      found->second.value = std::move(value);
      found->second.expires = expires;
      order_.splice(order_.begin(), order_, found->second.place);
      return;
    }
    if (capacity_ == 0) return;
    while (entries_.size() >= capacity_) Erase(entries_.find(order_.back()));
    order_.push_front(key);
    entries_.emplace(key, Entry{std::move(value), expires, order_.begin()});
  }

  void Forget(const std::string& key) {
    const std::lock_guard lock(mutex_);
    ++generation_;
    if (const auto found = entries_.find(key); found != entries_.end()) Erase(found);
  }

  void ForgetAll() {
    const std::lock_guard lock(mutex_);
    ++generation_;
    entries_.clear();
    order_.clear();
  }

  std::size_t Size() {
    const std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Value value;
    Clock::time_point expires;
    std::list<std::string>::iterator place;  // in order_
  };
  using Entries = std::unordered_map<std::string, Entry>;

  void Erase(typename Entries::iterator entry) {
    order_.erase(entry->second.place);
    entries_.erase(entry);
  }

  const std::size_t capacity_;
  const Clock::duration lifetime_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  Entries entries_;
  std::list<std::string> order_;  // most recently used first
  std::uint64_t generation_ = 0;
};

// Several texts as one key that no other list of texts gives: each one's length, then
// the text.
std::string JoinedKey(std::initializer_list<std::string_view> parts);

}  // namespace quorix::site
