#include "exam/question_lookup.h"

#include <mutex>
#include <optional>
#include <unordered_set>

#include "exam/exam_paper.h"
#include "quorix/composition.h"

namespace quorix::exam {
namespace {

// Ids per query. The text is constant, so the statement is prepared once per
// connection; unused places are bound to null, which matches no row.
constexpr std::size_t kBatch = 32;

const std::string& LookupSql() {
  // Never destroyed: a background thread of a host may still grade while the process ends.
  static const auto* sql = new std::string([] {
    std::string text =
        "Select Question_Id, Question_Title, Question_Content, Question_Answer From [Question] "
        "Where Question_Id In (?";
    for (std::size_t i = 1; i < kBatch; ++i) text += ",?";
    return text + ")";
  }());
  return *sql;
}

std::string Text(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }

// Bookkeeping of a kept row beside its text.
constexpr std::size_t kRowOverhead = 128;
std::size_t BytesOf(const QuestionRow& row) {
  return row.title.size() + row.content.size() + row.answer.size() + kRowOverhead;
}

void ReadRows(Connection& conn, std::span<const std::int64_t> ids, QuestionRows& rows) {
  for (std::size_t start = 0; start < ids.size(); start += kBatch) {
    Variant params[kBatch];
    for (std::size_t i = 0; i < kBatch; ++i) {
      params[i] = start + i < ids.size() ? Variant::FromInt64(ids[start + i]) : Variant::Null();
    }
    conn.ForEachRow(LookupSql(), params, [&rows](std::span<Variant> row) {
      rows[row[0].ToInt64()] = std::make_shared<const QuestionRow>(
          QuestionRow{Text(row[1]), Text(row[2]), Text(row[3])});
    });
  }
}

}  // namespace

QuestionRowCache::QuestionRowCache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

QuestionRowCache& QuestionRowCache::Shared() {
  // Never destroyed: a background thread of a host may still grade while the process ends.
  static auto* cache = new QuestionRowCache(std::size_t{64} << 20);
  return *cache;
}

QuestionRows QuestionRowCache::Rows(Connection& conn, std::span<const std::int64_t> ids) {
  // The version is read before the rows: rows read after it are at least as new, and a
  // change after it gives the next reader another version.
  const std::optional<std::int64_t> version = conn.backend().TableVersion("QuestionRow");
  const std::string& database = conn.connection_string();
  QuestionRows rows;
  std::vector<std::int64_t> missing;
  if (version) {
    std::shared_lock lock(mutex_);
    const auto kept = by_database_.find(database);
    const QuestionRows* current = kept != by_database_.end() && kept->second.version == *version
                                      ? &kept->second.rows
                                      : nullptr;
    for (const std::int64_t id : ids) {
      if (current) {
        if (const auto found = current->find(id); found != current->end()) {
          rows.emplace(id, found->second);
          continue;
        }
      }
      missing.push_back(id);
    }
  } else {
    missing.assign(ids.begin(), ids.end());
  }
  if (missing.empty()) return rows;
  reads_.fetch_add(1, std::memory_order_relaxed);
  QuestionRows read;
  ReadRows(conn, missing, read);
  if (version) Keep(database, *version, read);
  rows.merge(read);
  return rows;
}

void QuestionRowCache::Keep(const std::string& database, std::int64_t version,
                            const QuestionRows& read) {
  std::unique_lock lock(mutex_);
  Kept& kept = by_database_[database];
  if (kept.version != version) {
    // Rows of another version: the kept ones start over with this one.
    bytes_ -= kept.bytes;
    kept = Kept{version, {}, 0};
  }
  for (const auto& [id, row] : read) {
    const std::size_t bytes = BytesOf(*row);
    if (bytes_ + bytes > max_bytes_) break;
    if (kept.rows.emplace(id, row).second) {
      kept.bytes += bytes;
      bytes_ += bytes;
    }
  }
}

QuestionRowCache::Counts QuestionRowCache::counts() const {
  std::shared_lock lock(mutex_);
  Counts counts;
  for (const auto& [database, kept] : by_database_) counts.rows += kept.rows.size();
  counts.bytes = bytes_;
  counts.reads = reads_.load(std::memory_order_relaxed);
  return counts;
}

QuestionList::QuestionList(std::span<const std::string_view> lists, Connection& conn)
    : entries_(lists.size()) {
  std::vector<std::int64_t> wanted;
  std::unordered_set<std::int64_t> seen;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (std::string_view entry : SplitText(lists[i], ",")) {
      if (entry.empty()) continue;
      entries_[i].push_back({entry, nullptr});
      if (const std::optional<std::int64_t> key = RequestKey(entry);
          key && seen.insert(*key).second) {
        wanted.push_back(*key);
      }
    }
  }
  if (!wanted.empty()) rows_ = QuestionRowCache::Shared().Rows(conn, wanted);
  // A list never holds an id twice; one sent back twice counts as an entry without a
  // question, so a repeated id cannot multiply a large answer in the output.
  for (std::vector<ListEntry>& list : entries_) {
    std::unordered_set<std::int64_t> shown;
    for (ListEntry& entry : list) {
      if (const std::optional<std::int64_t> key = RequestKey(entry.id)) {
        auto it = rows_.find(*key);
        if (it == rows_.end()) continue;
        if (shown.insert(*key).second) {
          entry.question = it->second.get();
        } else {
          entry.repeat = true;
        }
      }
    }
  }
}

}  // namespace quorix::exam
