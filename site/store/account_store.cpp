/*
 * Reads the login data of examinees from two places. Students come from the main connection the
 * store holds, while a temporary account is read over a connection opened for that call on the
 * paper's own database. Nothing is cached here, so each lookup queries again, and an unknown id
 * gives nullopt.
 */
#include "store/account_store.h"

namespace quorix::site {

std::optional<ExamineeAccount> AccountStore::Student(std::int64_t student_id) {
  const Variant params[] = {Key(student_id)};
  const auto row = SelectRow(db_,
                             "SELECT Student_LoginName, Student_LoginPass, Student_Name, "
                             "Department_Name, Classes_Name, Student_Classes FROM StudentList "
                             "WHERE Student_Id = ?",
                             params);
  if (!row) return std::nullopt;
  // Department and class are joined without a separator: "Science" and "2A" give "Science2A".
  return ExamineeAccount{
      row->Text("Student_LoginName"), row->Text("Student_LoginPass"), row->Text("Student_Name"),
      row->Text("Department_Name") + row->Text("Classes_Name"), row->Text("Student_Classes")};
}

std::optional<ExamineeAccount> AccountStore::TemporaryAccount(std::int64_t paper_id,
                                                              std::int64_t users_id) {
  // Tested before Open, so that a paper without a database gives nothing and no connection is
  // tried.
  if (!ExamDatabaseExists(exam_conn_str_, paper_id)) return std::nullopt;
  Connection exam_db;
  exam_db.Open(ExamConnStr(exam_conn_str_, paper_id));
  const Variant params[] = {Key(users_id)};
  const auto row = SelectRow(
      exam_db, "SELECT Users_LoginName, Users_LoginPass, Users_Name FROM Users WHERE Users_Id = ?",
      params);
  if (!row) return std::nullopt;
  return ExamineeAccount{row->Text("Users_LoginName"), row->Text("Users_LoginPass"),
                         row->Text("Users_Name"), "", ""};
}

// The LEFT JOIN keeps a class whose department row is absent, with a null Department_Name.
std::vector<Record> AccountStore::Classes() {
  return SelectRows(db_,
                    "SELECT Classes.Classes_Id AS Classes_Id, Classes.Classes_Name AS "
                    "Classes_Name, Department.Department_Name AS Department_Name FROM Classes "
                    "LEFT JOIN Department ON Department.Department_Id = Classes.Classes_Department "
                    "ORDER BY Classes.Classes_Id ASC");
}

}  // namespace quorix::site
