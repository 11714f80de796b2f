// The examinees' drawings: the questions drawn for one examinee and exam, kept on the
// server so that a reload shows the same sheet and the grading uses the lists the
// sheet was written from (table of attempt_store.sql).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorix/database.h"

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

class AttemptStore {
 public:
  explicit AttemptStore(Connection& db) : db_(db) {}

  std::optional<KeptDraw> Find(const ExamKey& key);
  // Keeps a new drawing unless an unsubmitted one is kept already (another request
  // of the same examinee came first); answers the drawing that is kept.
  KeptDraw Keep(const ExamKey& key, std::string_view questions, std::int64_t now);
  // Starts a submitted drawing again, same questions (a paper with fixed questions).
  KeptDraw Restart(const ExamKey& key, std::int64_t now);
  // Marks the drawing started at `started` submitted; false when it was submitted
  // already or a newer drawing replaced it. For ResultStore::Store, inside its
  // transaction.
  bool Close(const ExamKey& key, std::int64_t started);

 private:
  Connection& db_;
};

}  // namespace quorix::site
