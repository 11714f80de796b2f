/*
 * Counts what hangs on a paper, deletes it together with those rows, and copies its settings into
 * a new row. Remove opens its own transaction, while Copy is a single statement that relies on the
 * caller's. The deletion finds dependent rows through SiteResult and SiteAttempt, so the order of
 * its statements matters.
 */
#include "store/paper_upkeep_store.h"

namespace quorix::site {
namespace {

// Every column of Paper but its id, its name, its state and its owner.
constexpr std::string_view kCopiedColumns =
    "Paper_StartTime, Paper_EndTime, Paper_ReDo, Paper_Type, Paper_FileType, Paper_Check, "
    "Paper_Num, Paper_AllNum, Paper_Vacancy, Paper_Content, Paper_Question0, Paper_Question1, "
    "Paper_Question2, Paper_Question3, Paper_Question4, Paper_Question5, Paper_Practise, "
    "Paper_QuestionTrue, Paper_ExamTime, Paper_ExamType, Paper_ExamClasses, Paper_ChangeOption";

}  // namespace

// COUNT without GROUP BY answers one row even when nothing matches, so the result can be
// dereferenced unchecked.
std::int64_t PaperUpkeepStore::CountResults(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id)};
  return SelectRow(db_, "SELECT Count(*) AS Total FROM SiteResult WHERE Paper_Id = ?", params)
      ->Whole("Total");
}

// Attempts are asked as well as results, since an account may have started without handing in:
// with results up to id 7 and attempts up to id 12, the answer is 12. The outer MAX gives one row
// even when both tables have none.
std::int64_t PaperUpkeepStore::LargestTemporaryId(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id), Key(paper_id)};
  return SelectRow(db_,
                   "SELECT MAX(Used) AS Used FROM (SELECT MAX(Users_Id) AS Used FROM SiteResult "
                   "WHERE ExamType = 0 AND Paper_Id = ? UNION ALL SELECT MAX(Users_Id) AS Used "
                   "FROM SiteAttempt WHERE ExamType = 0 AND Paper_Id = ?) AS Named",
                   params)
      ->Whole("Used");
}

// The paper's own row goes first and doubles as the existence test: when no row was deleted, the
// method leaves before anything else is touched and without a commit.
bool PaperUpkeepStore::Remove(std::int64_t paper_id) {
  Transaction transaction(db_);
  const Variant params[] = {Key(paper_id)};
  if (db_.Execute("DELETE FROM Paper WHERE Paper_Id = ?", params) == 0) return false;
  // What hangs on the paper's results and attempts first, then those themselves.
  db_.Execute(
      "DELETE FROM SiteMarkQuestion WHERE SiteMark_Id IN (SELECT SiteMark_Id FROM SiteMark "
      "JOIN SiteResult ON SiteResult.SiteResult_Id = SiteMark.SiteResult_Id WHERE "
      "SiteResult.Paper_Id = ?)",
      params);
  // A table name cannot be a bound parameter, so it is joined into the text from this fixed list;
  // the paper id stays bound.
  for (const char* table : {"SiteMarkUnlisted", "SiteMarkPending"}) {
    db_.Execute("DELETE FROM " + std::string(table) +
                    " WHERE SiteResult_Id IN (SELECT SiteResult_Id FROM SiteResult WHERE "
                    "Paper_Id = ?)",
                params);
  }
  // Must follow the SiteMarkQuestion deletion, which finds its rows through SiteMark; the other
  // way round those rows would be left behind.
  db_.Execute(
      "DELETE FROM SiteMark WHERE SiteResult_Id IN "
      "(SELECT SiteResult_Id FROM SiteResult WHERE Paper_Id = ?)",
      params);
  db_.Execute(
      "DELETE FROM SiteScore WHERE SiteResult_Id IN "
      "(SELECT SiteResult_Id FROM SiteResult WHERE Paper_Id = ?)",
      params);
  for (const char* table : {"SiteAnswer", "SiteSheet"}) {
    db_.Execute("DELETE FROM " + std::string(table) +
                    " WHERE SiteAttempt_Id IN "
                    "(SELECT SiteAttempt_Id FROM SiteAttempt WHERE Paper_Id = ?)",
                params);
  }
  // These tables carry Paper_Id themselves. SiteResult and SiteAttempt have to come after the
  // statements above, whose subqueries would otherwise find no ids.
  for (const char* table : {"SiteResult", "SiteAttempt", "SiteUpload"}) {
    db_.Execute("DELETE FROM " + std::string(table) + " WHERE Paper_Id = ?", params);
  }
  transaction.Commit();
  return true;
}

// The same name under another administrator does not count as taken.
bool PaperUpkeepStore::NameTaken(std::string_view stored_name, std::int64_t admin_id) {
  const Variant params[] = {stored_name, Key(admin_id)};
  return SelectRow(db_, "SELECT Paper_Id FROM Paper WHERE Paper_Name = ? AND Paper_Admin = ?",
                   params)
      .has_value();
}

// The new name and owner stand in the SELECT list, ahead of the WHERE, so they are bound before
// the source paper's id. The one column list serves both INSERT and SELECT, which keeps each value
// in its own column. State 1 keeps the copy out of the open papers, which need state 0.
std::int64_t PaperUpkeepStore::Copy(std::int64_t paper_id, std::string_view stored_name,
                                    std::int64_t admin_id) {
  const Variant params[] = {stored_name, Key(admin_id), Key(paper_id)};
  const std::string columns(kCopiedColumns);
  return db_.backend().InsertRow("INSERT INTO Paper (Paper_Name, Paper_State, Paper_Admin, " +
                                     columns + ") SELECT ?, 1, ?, " + columns +
                                     " FROM Paper WHERE Paper_Id = ?",
                                 params, "Paper_Id");
}

}  // namespace quorix::site
