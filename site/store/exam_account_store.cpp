#include "store/exam_account_store.h"

#include "pages/credentials.h"
#include "quorix/error.h"

namespace quorix::site {

namespace {

std::filesystem::path ExamDatabaseFile(std::string_view exam_conn_str, std::int64_t paper_id) {
  return DatabaseFile(ExamConnStr(exam_conn_str, paper_id));
}

}  // namespace

NewExamDatabase::NewExamDatabase(std::string_view exam_conn_str) : exam_conn_str_(exam_conn_str) {
  // On SQLite the file is made first under a name of its own and renamed into place;
  // on PostgreSQL a schema is made under its paper's name in one transaction, so it is
  // made by Place.
  if (IsPostgresConnectionString(exam_conn_str)) return;
  file_ = DatabaseFile(exam_conn_str) / ("PaperNew-" + RandomHex(8) + ".mdb");
  std::filesystem::create_directories(file_.parent_path());
  CreateDatabase(file_.string(), ExamSchemaSql());
}

NewExamDatabase::~NewExamDatabase() {
  std::error_code ignored;
  if (!placed_ && !file_.empty()) std::filesystem::remove(file_, ignored);
}

void NewExamDatabase::Place(std::int64_t paper_id) {
  if (file_.empty()) {
    RemoveExamDatabase(exam_conn_str_, paper_id);  // one left by a paper of that id
    MakeExamDatabase(exam_conn_str_, paper_id);
    placed_ = true;
    return;
  }
  std::error_code error;
  std::filesystem::rename(file_, ExamDatabaseFile(exam_conn_str_, paper_id), error);
  if (error) {
    throw Error("the exam database of paper " + std::to_string(paper_id) +
                " cannot be put in place: " + error.message());
  }
  placed_ = true;
}

ExamAccountStore::ExamAccountStore(std::string_view exam_conn_str, std::int64_t paper_id,
                                   bool make_missing, std::int64_t keys_after) {
  if (make_missing && !ExamDatabaseExists(exam_conn_str, paper_id)) {
    MakeExamDatabase(exam_conn_str, paper_id);
    made_missing_ = true;
  }
  db_.Open(ExamConnStr(exam_conn_str, paper_id));
  if (made_missing_ && keys_after > 0) {
    // A row of that id sets where the keys go on (SQLite's AUTOINCREMENT remembers the
    // largest; PostgreSQL's sequence is set after it), and goes again.
    Transaction transaction(db_);
    const Variant key[] = {Key(keys_after)};
    db_.Execute("INSERT INTO Users (Users_Id) VALUES (?)", key);
    db_.backend().SyncKeySequence("Users", "Users_Id");
    db_.Execute("DELETE FROM Users WHERE Users_Id = ?", key);
    transaction.Commit();
  }
}

std::vector<Record> ExamAccountStore::All() {
  return SelectRows(db_,
                    "SELECT Users_Id, Users_LoginName, Users_LoginPass, Users_Name FROM Users "
                    "ORDER BY Users_Id ASC");
}

std::optional<Record> ExamAccountStore::Named(std::string_view login_name) {
  const Variant params[] = {login_name};
  return SelectRow(db_, "SELECT Users_Id FROM Users WHERE Users_LoginName = ?", params);
}

std::int64_t ExamAccountStore::Add(const ExamAccount& account) {
  const Variant params[] = {account.login_name, account.login_pass, account.name};
  return db_.backend().InsertRow(
      "INSERT INTO Users (Users_LoginName, Users_LoginPass, Users_Name) VALUES (?, ?, ?)", params,
      "Users_Id");
}

void ExamAccountStore::AddAll(const std::vector<ExamAccount>& accounts) {
  for (const ExamAccount& account : accounts) Add(account);
}

bool ExamAccountStore::Remove(std::int64_t users_id) {
  const Variant params[] = {Key(users_id)};
  return db_.Execute("DELETE FROM Users WHERE Users_Id = ?", params) > 0;
}

}  // namespace quorix::site
