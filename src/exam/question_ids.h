// The matching question ids of the drawing, kept in memory per database, type and
// category, and read anew only when the database's version of Question has changed
// (another connection or process may have changed the bank).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorix/database.h"

namespace quorix::exam {

using QuestionIds = std::vector<std::int64_t>;

// Process-wide and safe for many threads at once. A lookup that finds its list current
// holds a shared lock for a map search; a list read anew is read under the lock of its
// own key only, so one thread reads a changed list while the others that want it wait
// for that read (and take it, being at least as new as what they asked for) and the
// rest go on. Bounded: at most `max_ids` ids and `max_keys` keys
// are kept, the least recently used lists dropped first (a list larger than
// `max_ids` alone is still kept while it is the one most recently used).
class QuestionIdCache {
 public:
  struct Limits {
    std::size_t max_ids = 0;
    std::size_t max_keys = 0;
  };
  explicit QuestionIdCache(Limits limits);
  QuestionIdCache(const QuestionIdCache&) = delete;
  QuestionIdCache& operator=(const QuestionIdCache&) = delete;

  // The one cache of the process: 16 Mi ids (128 MiB of ids) and 4096 keys.
  static QuestionIdCache& Shared();

  // The ids of `type` (and of `category` when it is above 0) in the database that
  // `conn` has open and `database` names (its connection string). From memory when the
  // list kept is of the database's current version of Question; read on `conn` and kept
  // otherwise. A database that keeps no version is read every time.
  std::shared_ptr<const QuestionIds> Matching(Connection& conn, std::string_view database,
                                              std::int16_t type, std::int16_t category);

  // What the cache holds and how often it read: for tests and benchmarks.
  struct Counts {
    std::size_t keys = 0;
    std::size_t ids = 0;
    std::size_t reads = 0;
  };
  Counts counts() const;

 private:
  using Key = std::tuple<std::string, std::int16_t, std::int16_t>;
  struct Entry {
    std::mutex reading;  // held while this key's list is read from the database
    // Guarded by the cache's mutex:
    std::shared_ptr<const QuestionIds> ids;
    std::int64_t version = 0;
    std::uint64_t read_from = 0;         // the tick at which their reader began
    std::atomic<std::uint64_t> used{0};  // the tick of the last use, for the LRU
  };

  // The list kept, when it is of `version` or was read by a reader that began after
  // the caller began at tick `began` (so it is at least as new as the caller's version).
  static std::shared_ptr<const QuestionIds> Current(const Entry& entry, std::int64_t version,
                                                    std::uint64_t began);
  void Keep(const Key& key, const std::shared_ptr<Entry>& entry,
            std::shared_ptr<const QuestionIds> ids, std::int64_t version, std::uint64_t began);
  void DropLeastRecentlyUsed(const Entry& keep);

  const Limits limits_;
  mutable std::shared_mutex mutex_;
  std::map<Key, std::shared_ptr<Entry>, std::less<>> entries_;
  std::size_t kept_ids_ = 0;            // guarded by mutex_
  std::atomic<std::uint64_t> tick_{0};  // one per lookup, in the order they begin
  std::atomic<std::size_t> reads_{0};
};

// Reads the ids of a type (and category above 0) straight from the statement.
QuestionIds ReadMatchingIds(Connection& conn, std::int16_t type, std::int16_t category);

}  // namespace quorix::exam
