#include "store/attempt_store.h"

#include "store/site_database.h"

namespace quorix::site {

std::optional<KeptDraw> AttemptStore::Find(const ExamKey& key) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id)};
  const auto row = SelectRow(db_,
                             "SELECT SiteDraw_Questions, SiteDraw_Started, SiteDraw_Submitted "
                             "FROM SiteDraw WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ?",
                             params);
  if (!row) return std::nullopt;
  return KeptDraw{row->Text("SiteDraw_Questions"), row->Whole("SiteDraw_Started"),
                  row->Whole("SiteDraw_Submitted") != 0};
}

KeptDraw AttemptStore::Keep(const ExamKey& key, std::string_view questions, std::int64_t now) {
  const Variant params[] = {questions, Key(now), Key(key.users_id), key.exam_type,
                            Key(key.paper_id)};
  Transaction transaction(db_);
  // Replaces a submitted drawing; a drawing that is still under way stays.
  db_.Execute(
      "UPDATE SiteDraw SET SiteDraw_Questions = ?, SiteDraw_Started = ?, SiteDraw_Submitted = 0 "
      "WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ? AND SiteDraw_Submitted = 1",
      params);
  db_.Execute(
      "INSERT INTO SiteDraw (SiteDraw_Questions, SiteDraw_Started, Users_Id, ExamType, Paper_Id) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT (Users_Id, ExamType, Paper_Id) DO NOTHING",
      params);
  transaction.Commit();
  return Find(key).value();
}

KeptDraw AttemptStore::Restart(const ExamKey& key, std::int64_t now) {
  const Variant params[] = {Key(now), Key(key.users_id), key.exam_type, Key(key.paper_id)};
  db_.Execute(
      "UPDATE SiteDraw SET SiteDraw_Started = ?, SiteDraw_Submitted = 0 "
      "WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ? AND SiteDraw_Submitted = 1",
      params);
  return Find(key).value();
}

bool AttemptStore::Close(const ExamKey& key, std::int64_t started) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id), Key(started)};
  return db_.Execute(
             "UPDATE SiteDraw SET SiteDraw_Submitted = 1 WHERE Users_Id = ? AND ExamType = ? "
             "AND Paper_Id = ? AND SiteDraw_Started = ? AND SiteDraw_Submitted = 0",
             params) == 1;
}

}  // namespace quorix::site
