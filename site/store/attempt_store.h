// The examinees' attempts: the questions drawn for one examinee and exam with the
// answer sheet as it was written for them, kept on the server so that a reload, a
// second tab or another browser shows the same sheet, and the answers saved while the
// attempt runs (tables of attempt_store.sql).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/database.h"
#include "store/compact_text.h"
#include "store/site_database.h"

namespace quorix::site {

// Who takes which exam: a student of the student list (exam type 1) or a temporary
// account of one exam (exam type 0), whose ids are counted apart.
struct ExamKey {
  std::int64_t users_id = 0;
  int exam_type = 0;
  std::int64_t paper_id = 0;
};

// The six id lists drawn for an examinee, as GetQuestion answered them.
struct KeptDraw {
  std::string questions;
  std::int64_t started = 0;  // seconds since the epoch
  bool submitted = false;
};

// One attempt with all that it keeps.
struct Attempt {
  std::int64_t id = 0;
  ExamKey key;
  std::string questions;  // the six id lists
  std::string paper;      // the paper's row at the start (EncodeRow)
  std::int64_t started = 0;
  std::int64_t minutes = 0;  // 0: no time limit
  bool submitted = false;
  std::optional<std::int64_t> result;
  std::string removed;  // questions deleted from the bank before the grading: ",3,9,"

  // The end of the time in seconds since the epoch; nothing without a limit.
  std::optional<std::int64_t> Ends() const {
    if (minutes <= 0) return std::nullopt;
    return started + minutes * 60;
  }
};

// What a new attempt is made of.
struct NewAttempt {
  std::string questions;
  StoredMarkup sheet;
  std::string paper;
  std::int64_t minutes = 0;
};

// Saved answers by question id: the field's value as the sheet sent it.
using SavedAnswers = std::map<std::int64_t, std::string>;

class AttemptStore {
 public:
  explicit AttemptStore(Connection& db) : db_(db) {}

  // The examinee's newest attempt of the exam.
  std::optional<KeptDraw> Find(const ExamKey& key);
  std::optional<Attempt> Newest(const ExamKey& key);
  std::optional<Attempt> ById(std::int64_t id);
  // The same without its kept paper (empty), for the saves.
  std::optional<Attempt> BriefById(std::int64_t id);
  std::optional<Attempt> OfResult(std::int64_t result_id);
  // The attempt's sheet, WriteQuestion's markup written once at its start; empty for an
  // attempt kept without one.
  std::string Sheet(std::int64_t attempt_id);
  // Keeps a new drawing unless an unsubmitted one is kept already (another request
  // of the same examinee came first); answers the drawing that is kept.
  KeptDraw Keep(const ExamKey& key, std::string_view questions, std::int64_t now);
  // In one write transaction: the attempt under way, if there is one; otherwise, when
  // `may_start` (asked inside the transaction, so that nothing can come between the
  // test and the new row) allows it, a new attempt; otherwise nothing.
  std::optional<Attempt> Start(const ExamKey& key, const NewAttempt& made, std::int64_t now,
                               const std::function<bool()>& may_start);
  // Starts a submitted drawing again, same questions and sheet (a paper with fixed
  // questions).
  KeptDraw Restart(const ExamKey& key, std::int64_t now);
  // Marks the drawing started at `started` submitted; false when it was submitted
  // already or a newer drawing replaced it. For ResultStore::Store, inside its
  // transaction.
  bool Close(const ExamKey& key, std::int64_t started);
  // Notes the result of a closed attempt and the questions that were missing when it
  // was graded; inside the transaction of the result.
  void NoteResult(std::int64_t attempt_id, std::int64_t result_id, std::string_view removed);
  // Close and NoteResult in one statement, for an attempt kept as `attempt`; false when
  // it was submitted already or a newer drawing replaced it.
  bool CloseWithResult(const Attempt& attempt, std::int64_t result_id, std::string_view removed);

  // Saves answers of the examinee's attempt while it runs and its time (plus `grace`)
  // has not run out at `now`; one statement per answer, all or none. False, with
  // nothing changed, for an attempt that is not the examinee's, handed in, or over.
  bool Save(std::int64_t attempt_id, const ExamKey& key, const SavedAnswers& answers,
            std::int64_t now, std::int64_t grace);
  // Several saves in one write transaction, each taken or refused as Save alone would;
  // answers for each whether it was taken.
  struct SaveRequest {
    std::int64_t attempt_id = 0;
    ExamKey key;
    SavedAnswers answers;
    std::int64_t now = 0, grace = 0;
  };
  std::vector<bool> SaveAll(const std::vector<SaveRequest>& saves);
  SavedAnswers Answers(std::int64_t attempt_id);
  // SiteResult_TimedOut of the result of a closed attempt (0 without one).
  std::int64_t HandInOf(std::int64_t attempt_id);
  // The attempts under way whose time ran out before `before`.
  std::vector<std::int64_t> Overdue(std::int64_t before);
  // The same of one examinee.
  std::vector<std::int64_t> OverdueOf(std::int64_t users_id, int exam_type, std::int64_t before);

 private:
  Connection& db_;
};

// A row as one text and back, for the paper's row kept with an attempt: the columns'
// names and values, nulls left out.
std::string EncodeRow(const Record& row);
std::vector<std::pair<std::string, std::string>> DecodeRow(std::string_view encoded);

}  // namespace quorix::site
