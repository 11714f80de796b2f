// Deleting and copying papers: the Paper row with what the site keeps of it (results,
// drawings, uploads). Writes run under the application lock that every writer of the
// Paper table takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

class PaperUpkeepStore {
 public:
  explicit PaperUpkeepStore(Connection& db) : db_(db) {}

  std::int64_t CountResults(std::int64_t paper_id);
  // The largest temporary account id (ExamType 0) that the paper's results and
  // attempts name; 0 when none.
  std::int64_t LargestTemporaryId(std::int64_t paper_id);
  // The paper's row, results, drawings and upload records, in one transaction; false
  // when there was no such paper.
  bool Remove(std::int64_t paper_id);
  // Whether the administrator has a paper of this (stored, encoded) name.
  bool NameTaken(std::string_view stored_name, std::int64_t admin_id);
  // A new row with the paper's settings and composition, the name given, closed, owned
  // by `admin_id`; answers its id. Runs in the caller's transaction.
  std::int64_t Copy(std::int64_t paper_id, std::string_view stored_name, std::int64_t admin_id);

 private:
  Connection& db_;
};

}  // namespace quorix::site
