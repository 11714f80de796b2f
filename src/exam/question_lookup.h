// The questions of one id list of a drawn set, looked up in the bank, and the rows of
// the bank kept in memory for those lookups.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorix/database.h"

namespace quorix::exam {

struct QuestionRow {
  std::string title;    // Question_Title, the bank's HTML
  std::string content;  // Question_Content: option lines, or the reference answer
  std::string answer;   // Question_Answer; empty when missing
};

using QuestionRows = std::unordered_map<std::int64_t, std::shared_ptr<const QuestionRow>>;

// The rows of the bank's questions, kept in memory per database (by the connection's
// string) while the database's version of its question rows (QuestionRow: any insert,
// delete or change of a question gives a new one) stays, so that a change by another
// connection or process is seen at the next lookup. A database that keeps no such
// version is read every time. Safe for many threads at once; bounded: past `max_bytes`
// of kept text, rows are read and not kept until the version changes and the rows kept
// start over.
class QuestionRowCache {
 public:
  explicit QuestionRowCache(std::size_t max_bytes);
  QuestionRowCache(const QuestionRowCache&) = delete;
  QuestionRowCache& operator=(const QuestionRowCache&) = delete;

  // The one cache of the process: 64 MiB of text.
  static QuestionRowCache& Shared();

  // The rows of `ids` that the bank of `conn` holds now, by id.
  QuestionRows Rows(Connection& conn, std::span<const std::int64_t> ids);

  // What the cache holds and how often it read the bank: for tests and benchmarks.
  struct Counts {
    std::size_t rows = 0;
    std::size_t bytes = 0;
    std::size_t reads = 0;  // lookups that read rows from the bank
  };
  Counts counts() const;

 private:
  struct Kept {
    std::int64_t version = 0;
    QuestionRows rows;
    std::size_t bytes = 0;
  };
  void Keep(const std::string& database, std::int64_t version, const QuestionRows& read);

  const std::size_t max_bytes_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Kept, std::less<>> by_database_;
  std::size_t bytes_ = 0;  // of every database's rows
  std::atomic<std::size_t> reads_{0};
};

// One entry of a list, in list order: the id exactly as the list writes it, and its
// question, or none when the entry is no whole number, names no question, or repeats
// the id of an earlier entry.
struct ListEntry {
  std::string_view id;
  const QuestionRow* question = nullptr;
  bool repeat = false;  // the id of an earlier entry, which has the question
};

// Looks up every entry of the lists of a sheet ("," between entries, empty entries
// skipped) at once in the shared QuestionRowCache; what it does not keep is read with
// a few queries of fixed text, each for a batch of ids, whose rows are read straight
// from the statement. An id repeats only within its own list. The entries view the
// lists' text, which must outlive the object.
class QuestionList {
 public:
  QuestionList(std::span<const std::string_view> lists, Connection& conn);
  QuestionList(const QuestionList&) = delete;
  QuestionList& operator=(const QuestionList&) = delete;

  // The entries of the list at `index`, in list order.
  const std::vector<ListEntry>& entries(std::size_t index) const { return entries_[index]; }

 private:
  QuestionRows rows_;
  std::vector<std::vector<ListEntry>> entries_;
};

}  // namespace quorix::exam
