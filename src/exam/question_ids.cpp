#include "exam/question_ids.h"

#include <limits>

namespace quorix::exam {
namespace {

constexpr std::string_view kIdsOfTypeSql =
    "Select Question_Id From [Question] Where Question_Type=?";
constexpr std::string_view kIdsOfTypeAndCategorySql =
    "Select Question_Id From [Question] Where Question_Type=? And Question_Category=?";

}  // namespace

QuestionIds ReadMatchingIds(Connection& conn, std::int16_t type, std::int16_t category) {
  QuestionIds ids;
  const auto take = [&ids](std::span<Variant> row) { ids.push_back(row[0].ToInt64()); };
  if (category > 0) {
    const Variant params[] = {type, category};
    conn.ForEachRow(kIdsOfTypeAndCategorySql, params, take);
  } else {
    const Variant params[] = {type};
    conn.ForEachRow(kIdsOfTypeSql, params, take);
  }
  // Growth by doubling may leave up to half unused; a list kept long is made exact
  // when that is more than an eighth.
  if (ids.capacity() - ids.size() > ids.size() / 8) ids.shrink_to_fit();
  return ids;
}

QuestionIdCache::QuestionIdCache(Limits limits) : limits_(limits) {}

QuestionIdCache& QuestionIdCache::Shared() {
  static QuestionIdCache cache({.max_ids = std::size_t{16} << 20, .max_keys = 4096});
  return cache;
}

std::shared_ptr<const QuestionIds> QuestionIdCache::Current(const Entry& entry,
                                                            std::int64_t version,
                                                            std::uint64_t began) {
  if (!entry.ids || (entry.version != version && entry.read_from <= began)) return nullptr;
  return entry.ids;
}

std::shared_ptr<const QuestionIds> QuestionIdCache::Matching(Connection& conn,
                                                             std::string_view database,
                                                             std::int16_t type,
                                                             std::int16_t category) {
  if (category < 0) category = 0;  // every category, as 0
  const std::uint64_t began = tick_.fetch_add(1) + 1;
  // The version is read before the ids: ids read after it are at least as new, and a
  // change after it gives the next reader another version.
  const std::optional<std::int64_t> version = conn.backend().TableVersion("Question");
  if (!version) {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return std::make_shared<const QuestionIds>(ReadMatchingIds(conn, type, category));
  }
  Key key(std::string(database), type, category);
  std::shared_ptr<Entry> entry;
  {
    std::shared_lock lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      entry = it->second;
      entry->used.store(began, std::memory_order_relaxed);
      if (std::shared_ptr<const QuestionIds> ids = Current(*entry, *version, began)) return ids;
    }
  }
  if (!entry) {
    std::unique_lock lock(mutex_);
    entry = entries_.try_emplace(key, std::make_shared<Entry>()).first->second;
    entry->used.store(began, std::memory_order_relaxed);
  }
  // One reader per key; the others that want the same list wait here for it.
  std::lock_guard reading(entry->reading);
  {
    std::shared_lock lock(mutex_);
    if (std::shared_ptr<const QuestionIds> ids = Current(*entry, *version, began)) return ids;
  }
  reads_.fetch_add(1, std::memory_order_relaxed);
  auto ids = std::make_shared<const QuestionIds>(ReadMatchingIds(conn, type, category));
  Keep(key, entry, ids, *version, began);
  return ids;
}

void QuestionIdCache::Keep(const Key& key, const std::shared_ptr<Entry>& entry,
                           std::shared_ptr<const QuestionIds> ids, std::int64_t version,
                           std::uint64_t began) {
  std::unique_lock lock(mutex_);
  // Dropped meanwhile to make room for others: this list is used once, not kept.
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second != entry) return;
  if (entry->ids) kept_ids_ -= entry->ids->size();
  kept_ids_ += ids->size();
  entry->ids = std::move(ids);
  entry->version = version;
  entry->read_from = began;
  DropLeastRecentlyUsed(*entry);
}

// With the cache's lock held. A draw still using a dropped list keeps it alive until
// it is done.
void QuestionIdCache::DropLeastRecentlyUsed(const Entry& keep) {
  while (kept_ids_ > limits_.max_ids || entries_.size() > limits_.max_keys) {
    auto oldest = entries_.end();
    std::uint64_t oldest_use = std::numeric_limits<std::uint64_t>::max();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const std::uint64_t used = it->second->used.load(std::memory_order_relaxed);
      if (it->second.get() != &keep && used < oldest_use) {
        oldest = it;
        oldest_use = used;
      }
    }
    if (oldest == entries_.end()) return;  // only the list just kept is left
    if (oldest->second->ids) kept_ids_ -= oldest->second->ids->size();
    entries_.erase(oldest);
  }
}

QuestionIdCache::Counts QuestionIdCache::counts() const {
  std::shared_lock lock(mutex_);
  return {entries_.size(), kept_ids_, reads_.load(std::memory_order_relaxed)};
}

}  // namespace quorix::exam
