// The graded sheets of the examinees (table of result_store.sql).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorix/database.h"
#include "store/attempt_store.h"
#include "store/compact_text.h"
#include "store/site_database.h"

namespace quorix::site {

// How a sheet came in; kept in SiteResult_TimedOut.
enum class HandIn {
  kInTime = 0,
  kAtTimeOut = 1,  // at the end of the time (graded with TimeOutDo 1)
  kTooLate = 2,    // after the time and its grace: refused, nothing graded
};

struct ResultRow {
  std::string users_name;
  double score = 0;
  double full_score = 0;
  double true_false = 0, single_choice = 0, multiple_choice = 0, fill_in = 0;
  std::string fill_in_answers, short_answers, practical_answers;
  StoredMarkup sheet;  // the graded sheet's HTML
  HandIn hand_in = HandIn::kInTime;
  std::string time;  // when it was handed in, as the tables store dates; empty: now
};

// Whose results: a student's of every paper; a temporary account's of its own paper
// only, since the accounts of every paper's database are counted from 1.
struct ResultOwner {
  std::int64_t users_id = 0;
  int exam_type = 0;
  std::int64_t paper_id = 0;  // 0: every paper
};

// The graded sheet of a row of SiteResult, the library's markup as it answered it.
std::string GradedSheetOf(const Record& result);

class ResultStore {
 public:
  ResultStore(Connection& db, AttemptStore& attempts) : db_(db), attempts_(attempts) {}

  // Closes the drawing started at `started` and stores its result, in one step;
  // nothing when that drawing was closed already. Answers the result's id.
  std::optional<std::int64_t> Store(const ExamKey& key, std::int64_t started,
                                    const ResultRow& result);
  // The same, and `also` with the new result's id inside the same transaction (what
  // each question earned goes in with the result).
  std::optional<std::int64_t> Store(const ExamKey& key, std::int64_t started,
                                    const ResultRow& result,
                                    const std::function<void(std::int64_t)>& also);
  // A result of the owner with its Paper_Name, or nothing (also for another owner's).
  std::optional<Record> Find(std::int64_t result_id, const ResultOwner& owner);
  // The owner's results, newest first: id, paper, score, full score, time, Paper_Name.
  std::vector<Record> Of(const ResultOwner& owner);
  // The same for an attempt: closes it, stores its result and notes the result (and the
  // questions missing at the grading) with the attempt, in one step.
  // `also` runs in the same transaction with the new result's id.
  std::optional<std::int64_t> StoreOf(const Attempt& attempt, const ResultRow& result,
                                      std::string_view removed,
                                      const std::function<void(std::int64_t)>& also);
  bool Has(const ExamKey& key);
  // The newest results of every examinee, for the administration.
  std::vector<Record> Latest(std::int64_t count);

 private:
  std::int64_t Insert(const ExamKey& key, const ResultRow& result);

  Connection& db_;
  AttemptStore& attempts_;
};

}  // namespace quorix::site
