#include "store/upload_store.h"

#include "store/site_database.h"

namespace quorix::site {

void UploadStore::Add(const ExamKey& key, std::int64_t question_id, std::string_view stored_name,
                      std::string_view original_name, std::int64_t size) {
  const Variant params[] = {stored_name,       original_name,    Key(key.users_id), key.exam_type,
                            Key(key.paper_id), Key(question_id), Key(size),         NowText()};
  db_.Execute(
      "INSERT INTO SiteUpload (SiteUpload_Name, SiteUpload_Original, Users_Id, ExamType, "
      "Paper_Id, Question_Id, SiteUpload_Size, SiteUpload_Time) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      params);
}

std::optional<Record> UploadStore::Find(std::string_view stored_name) {
  const Variant params[] = {stored_name};
  return SelectRow(db_,
                   "SELECT SiteUpload_Original, Users_Id, ExamType, Paper_Id, Question_Id FROM "
                   "SiteUpload WHERE SiteUpload_Name = ?",
                   params);
}

}  // namespace quorix::site
