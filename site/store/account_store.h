// The examinees' accounts as the library keeps them: the student list of the main
// database and the temporary accounts in each exam's own database. Read only; the
// login is checked against them again on every request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

struct ExamineeAccount {
  std::string login_name;
  std::string login_pass;
  std::string name;
  std::string classes;     // department and class; empty for a temporary account
  std::string classes_id;  // Student_Classes as stored; empty for a temporary account
};

class AccountStore {
 public:
  // `exam_conn_str` is Application("ConnStr2"), the folder of the exam databases.
  AccountStore(Connection& db, std::string exam_conn_str)
      : db_(db), exam_conn_str_(std::move(exam_conn_str)) {}

  std::optional<ExamineeAccount> Student(std::int64_t student_id);
  // Nothing also when the paper has no database.
  std::optional<ExamineeAccount> TemporaryAccount(std::int64_t paper_id, std::int64_t users_id);
  // The classes with their department: Classes_Id, Classes_Name, Department_Name.
  std::vector<Record> Classes();

 private:
  Connection& db_;
  std::string exam_conn_str_;
};

}  // namespace quorix::site
