// The temporary exam accounts of one paper, in the paper's own database (its Users
// table, which UsersLogin searches), and that database itself: where it lies, made
// when missing. Login names and passwords are kept HTML-encoded, as the login
// compares them; names as typed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

struct ExamAccount {
  std::string login_name;  // encoded
  std::string login_pass;  // encoded
  std::string name;
};

// A new paper's exam database, made before the paper's row so that no paper is ever
// left without one: on SQLite an empty database under a name of its own, renamed to
// the paper's file once the row has its id, and removed when it was not placed; on
// PostgreSQL the schema is made when it is placed.
class NewExamDatabase {
 public:
  explicit NewExamDatabase(std::string_view exam_conn_str);
  ~NewExamDatabase();
  NewExamDatabase(const NewExamDatabase&) = delete;
  NewExamDatabase& operator=(const NewExamDatabase&) = delete;

  // Becomes the database of `paper_id` (replacing a file left there); raises Error.
  void Place(std::int64_t paper_id);

 private:
  std::string exam_conn_str_;
  std::filesystem::path file_;  // on SQLite
  bool placed_ = false;
};

class ExamAccountStore {
 public:
  // Opens the paper's database; with `make_missing` a missing one is made first, and
  // made_missing() tells so. Without it a missing database raises Error. A database
  // made again gives its accounts ids after `keys_after`: the results and attempts of
  // the accounts that were lost keep their ids, and a new account must not take them.
  ExamAccountStore(std::string_view exam_conn_str, std::int64_t paper_id, bool make_missing,
                   std::int64_t keys_after = 0);
  bool made_missing() const { return made_missing_; }

  // Users_Id, Users_LoginName, Users_LoginPass, Users_Name by id.
  std::vector<Record> All();
  std::optional<Record> Named(std::string_view login_name);
  std::int64_t Add(const ExamAccount& account);
  void AddAll(const std::vector<ExamAccount>& accounts);
  // A write transaction on the paper's database, for reading the taken names and adding
  // new ones as one step.
  std::unique_ptr<Transaction> Write() { return std::make_unique<Transaction>(db_); }
  bool Remove(std::int64_t users_id);

 private:
  Connection db_;
  bool made_missing_ = false;
};

}  // namespace quorix::site
