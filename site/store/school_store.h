// The school's departments, classes and students: the library's tables Department,
// Classes and Student behind the StudentList that UsersLogin reads. Login names and
// passwords are kept in the HTML-encoded form the login compares (LoginText); names of
// students, classes and departments as typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

struct StudentRow {
  std::string login_name;  // encoded
  std::string login_pass;  // encoded
  std::string name;
  std::int64_t classes_id = 0;
};

// Why a row cannot be deleted, or that it was.
enum class Removal { kRemoved, kMissing, kInUse };

class SchoolStore {
 public:
  explicit SchoolStore(Connection& db) : db_(db) {}

  // Department_Id, Department_Name, Classes_Count, by id.
  std::vector<Record> Departments();
  std::optional<Record> Department(std::int64_t id);
  std::optional<std::int64_t> DepartmentNamed(std::string_view name);
  std::int64_t AddDepartment(std::string_view name);
  bool RenameDepartment(std::int64_t id, std::string_view name);
  // Refused while classes belong to it.
  Removal RemoveDepartment(std::int64_t id);

  // Classes_Id, Classes_Name, Classes_Department, Department_Name, Student_Count.
  std::vector<Record> Classes();
  std::optional<Record> Class(std::int64_t id);
  std::optional<std::int64_t> ClassNamed(std::int64_t department_id, std::string_view name);
  std::int64_t AddClass(std::string_view name, std::int64_t department_id);
  bool EditClass(std::int64_t id, std::string_view name, std::int64_t department_id);
  // Refused while students belong to it.
  Removal RemoveClass(std::int64_t id);

  // Students whose name or login name holds `search` (all for ""), newest first,
  // with Department_Name and Classes_Name. `search` is the text as typed.
  std::int64_t CountStudents(std::string_view search);
  std::vector<Record> Students(std::string_view search, std::int64_t offset, std::int64_t count);
  std::optional<Record> Student(std::int64_t id);
  // The student of an encoded login name: Student_Id, Student_LoginPass, Student_Name,
  // Department_Name, Classes_Name.
  std::optional<Record> StudentNamed(std::string_view login_name);
  std::int64_t AddStudent(const StudentRow& row);
  // An empty login_pass keeps the stored password.
  bool EditStudent(std::int64_t id, const StudentRow& row);
  bool RemoveStudent(std::int64_t id);

 private:
  Connection& db_;
};

}  // namespace quorix::site
