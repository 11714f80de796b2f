/*
 * Keeps the SiteUpload rows in step with the newest upload: one method swaps an attempt's earlier
 * rows for a new one, the other leads from a stored name back to its examinee, paper and question.
 */
#include "store/upload_store.h"

#include "store/site_database.h"

namespace quorix::site {

std::vector<std::string> UploadStore::Replace(const ExamKey& key, std::int64_t question_id,
                                              std::int64_t started, std::string_view stored_name,
                                              std::string_view original_name, std::int64_t size) {
  Transaction transaction(db_);
  // The times are "YYYY-MM-DD hh:mm:ss", so text order is time order.
  const Variant earlier[] = {Key(key.users_id), key.exam_type, Key(key.paper_id), Key(question_id),
                             TimeText(started)};
  // Shared by the SELECT and the DELETE, so the names answered belong to the rows removed; its
  // five places follow the order of `earlier`. With an attempt started at 09:00:00, a row of
  // 09:10:00 matches and one of 08:50:00 stays.
  constexpr std::string_view kOfThisAttempt =
      " FROM SiteUpload WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ? AND Question_Id = ? "
      "AND SiteUpload_Time >= ?";
  std::vector<std::string> replaced;
  // Read before the DELETE, after which the names would be gone.
  for (const Record& row :
       SelectRows(db_, "SELECT SiteUpload_Name" + std::string(kOfThisAttempt), earlier)) {
    replaced.push_back(row.Text("SiteUpload_Name"));
  }
  db_.Execute("DELETE" + std::string(kOfThisAttempt), earlier);
  const Variant params[] = {stored_name,       original_name,    Key(key.users_id), key.exam_type,
                            Key(key.paper_id), Key(question_id), Key(size),         NowText()};
  db_.Execute(
      "INSERT INTO SiteUpload (SiteUpload_Name, SiteUpload_Original, Users_Id, ExamType, "
      "Paper_Id, Question_Id, SiteUpload_Size, SiteUpload_Time) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      params);
  transaction.Commit();
  // Reached only after the commit, so a caller gets no names to remove when an earlier step
  // throws.
  return replaced;
}

std::optional<Record> UploadStore::Find(std::string_view stored_name) {
  const Variant params[] = {stored_name};
  return SelectRow(db_,
                   "SELECT SiteUpload_Original, Users_Id, ExamType, Paper_Id, Question_Id FROM "
                   "SiteUpload WHERE SiteUpload_Name = ?",
                   params);
}

}  // namespace quorix::site
