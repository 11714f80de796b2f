/*
 * Runs the SQL for departments, classes and students on the connection that the store shares with
 * its owner. Ids and texts go in as bound parameters in the order of their question marks, and
 * rows come back as Records through SelectRow and SelectRows. The student list and its count are
 * built from the same search condition, so a page and its total agree. Removing a department or
 * class first looks for rows that still point to it, inside the transaction that deletes it.
 */
#include "store/school_store.h"

#include "pages/library_text.h"
#include "store/text_search.h"

namespace quorix::site {
namespace {

// The LEFT JOINs keep a student whose class or department row is gone; the names from there are
// then NULL, which Record::Text answers as an empty string. The password is left out, and the text
// ends in a space because callers append their WHERE directly.
constexpr std::string_view kStudentColumns =
    "SELECT Student.Student_Id AS Student_Id, Student.Student_LoginName AS Student_LoginName, "
    "Student.Student_Name AS Student_Name, Student.Student_Classes AS Student_Classes, "
    "Classes.Classes_Name AS Classes_Name, Department.Department_Name AS Department_Name "
    "FROM Student LEFT JOIN Classes ON Classes.Classes_Id = Student.Student_Classes "
    "LEFT JOIN Department ON Department.Department_Id = Classes.Classes_Department ";
// Takes three parameters in this order: the search as typed, the pattern for the name, the pattern
// for the login name. With an empty search the first comparison is '' = '', which holds for every
// student, so one statement serves both the full and the filtered list.
constexpr std::string_view kStudentSearch =
    "WHERE ? = '' OR Student.Student_Name LIKE ? ESCAPE '\\' "
    "OR Student.Student_LoginName LIKE ? ESCAPE '\\' ";

}  // namespace

// The count is a subquery per department, so one without classes is still listed, with 0.
std::vector<Record> SchoolStore::Departments() {
  return SelectRows(db_,
                    "SELECT Department_Id, Department_Name, (SELECT Count(*) FROM Classes WHERE "
                    "Classes.Classes_Department = Department.Department_Id) AS Classes_Count "
                    "FROM Department ORDER BY Department_Id ASC");
}

std::optional<Record> SchoolStore::Department(std::int64_t id) {
  const Variant params[] = {Key(id)};
  return SelectRow(db_, "SELECT * FROM Department WHERE Department_Id = ?", params);
}

// Should several departments bear the name, the lowest id is answered: the rows are ordered by id
// and SelectRow keeps the first.
std::optional<std::int64_t> SchoolStore::DepartmentNamed(std::string_view name) {
  const Variant params[] = {name};
  const auto row = SelectRow(
      db_, "SELECT Department_Id FROM Department WHERE Department_Name = ? ORDER BY Department_Id",
      params);
  if (!row) return std::nullopt;
  return row->Whole("Department_Id");
}

std::int64_t SchoolStore::AddDepartment(std::string_view name) {
  const Variant params[] = {name};
  return db_.backend().InsertRow("INSERT INTO Department (Department_Name) VALUES (?)", params,
                                 "Department_Id");
}

bool SchoolStore::RenameDepartment(std::int64_t id, std::string_view name) {
  const Variant params[] = {name, Key(id)};
  return db_.Execute("UPDATE Department SET Department_Name = ? WHERE Department_Id = ?", params) >
         0;
}

// A missing department is reported before classes are looked for, so kInUse means that the row
// exists and at least one class points to it. Both refusals leave before Commit, with nothing
// written.
Removal SchoolStore::RemoveDepartment(std::int64_t id) {
  Transaction transaction(db_);
  const Variant params[] = {Key(id)};
  if (!Department(id)) return Removal::kMissing;
  if (SelectRow(db_, "SELECT Classes_Id FROM Classes WHERE Classes_Department = ?", params)) {
    return Removal::kInUse;
  }
  db_.Execute("DELETE FROM Department WHERE Department_Id = ?", params);
  transaction.Commit();
  return Removal::kRemoved;
}

std::vector<Record> SchoolStore::Classes() {
  return SelectRows(
      db_,
      "SELECT Classes.Classes_Id AS Classes_Id, Classes.Classes_Name AS Classes_Name, "
      "Classes.Classes_Department AS Classes_Department, Department.Department_Name AS "
      "Department_Name, (SELECT Count(*) FROM Student WHERE Student.Student_Classes = "
      "Classes.Classes_Id) AS Student_Count FROM Classes LEFT JOIN Department ON "
      "Department.Department_Id = Classes.Classes_Department ORDER BY Classes.Classes_Id ASC");
}

std::optional<Record> SchoolStore::Class(std::int64_t id) {
  const Variant params[] = {Key(id)};
  return SelectRow(db_, "SELECT * FROM Classes WHERE Classes_Id = ?", params);
}

// The name is looked up within one department only, so a class "1A" of department 2 is not found
// when asking for department 1. Among equal names the lowest id wins.
std::optional<std::int64_t> SchoolStore::ClassNamed(std::int64_t department_id,
                                                    std::string_view name) {
  const Variant params[] = {Key(department_id), name};
  const auto row = SelectRow(db_,
                             "SELECT Classes_Id FROM Classes WHERE Classes_Department = ? AND "
                             "Classes_Name = ? ORDER BY Classes_Id",
                             params);
  if (!row) return std::nullopt;
  return row->Whole("Classes_Id");
}

std::int64_t SchoolStore::AddClass(std::string_view name, std::int64_t department_id) {
  const Variant params[] = {name, Key(department_id)};
  return db_.backend().InsertRow(
      "INSERT INTO Classes (Classes_Name, Classes_Department) VALUES (?, ?)", params, "Classes_Id");
}

// Sets both columns at once, so a caller that only renames must pass the current department again,
// or the class moves.
bool SchoolStore::EditClass(std::int64_t id, std::string_view name, std::int64_t department_id) {
  const Variant params[] = {name, Key(department_id), Key(id)};
  return db_.Execute(
             "UPDATE Classes SET Classes_Name = ?, Classes_Department = ? WHERE Classes_Id = ?",
             params) > 0;
}

// Works as RemoveDepartment does, one level lower: the students are what keeps a class from being
// deleted.
Removal SchoolStore::RemoveClass(std::int64_t id) {
  Transaction transaction(db_);
  const Variant params[] = {Key(id)};
  if (!Class(id)) return Removal::kMissing;
  if (SelectRow(db_, "SELECT Student_Id FROM Student WHERE Student_Classes = ?", params)) {
    return Removal::kInUse;
  }
  db_.Execute("DELETE FROM Classes WHERE Classes_Id = ?", params);
  transaction.Commit();
  return Removal::kRemoved;
}

std::int64_t SchoolStore::CountStudents(std::string_view search) {
  const Variant params[] = {search, ContainingPattern(search),
                            ContainingPattern(LoginText(search))};
  // Count(*) answers one row even when nothing matches, so the optional holds a value here. No
  // joins are needed, since the search condition names columns of Student alone.
  return SelectRow(db_, "SELECT Count(*) AS Total FROM Student " + std::string(kStudentSearch),
                   params)
      ->Whole("Total");
}

std::vector<Record> SchoolStore::Students(std::string_view search, std::int64_t offset,
                                          std::int64_t count) {
  // The login name is searched in its encoded form, as it is stored, and the name as typed. The
  // last two values follow LIMIT and OFFSET, so the count comes before the offset: count 10 with
  // offset 20 gives the 21st to 30th newest.
  const Variant params[] = {search, ContainingPattern(search), ContainingPattern(LoginText(search)),
                            Key(count), Key(offset)};
  return SelectRows(db_,
                    std::string(kStudentColumns) + std::string(kStudentSearch) +
                        "ORDER BY Student.Student_Id DESC LIMIT ? OFFSET ?",
                    params);
}

std::optional<Record> SchoolStore::Student(std::int64_t id) {
  const Variant params[] = {Key(id)};
  return SelectRow(db_, std::string(kStudentColumns) + "WHERE Student.Student_Id = ?", params);
}

// Unlike the search, this does not encode its argument; the caller passes the login name already
// encoded. It is the one read of a student here that brings the password column along.
std::optional<Record> SchoolStore::StudentNamed(std::string_view login_name) {
  const Variant params[] = {login_name};
  return SelectRow(db_,
                   "SELECT Student_Id, Student_LoginPass, Student_Name, Department_Name, "
                   "Classes_Name FROM StudentList WHERE Student_LoginName = ? ORDER BY Student_Id",
                   params);
}

std::int64_t SchoolStore::AddStudent(const StudentRow& row) {
  const Variant params[] = {row.login_name, row.login_pass, row.name, Key(row.classes_id)};
  return db_.backend().InsertRow(
      "INSERT INTO Student (Student_LoginName, Student_LoginPass, Student_Name, Student_Classes) "
      "VALUES (?, ?, ?, ?)",
      params, "Student_Id");
}

bool SchoolStore::EditStudent(std::int64_t id, const StudentRow& row) {
  const Variant params[] = {row.login_name, row.login_pass, row.name, Key(row.classes_id), Key(id)};
  // NULLIF turns an empty password into NULL, and COALESCE then falls back to the stored one; any
  // other text replaces it. The other columns have no such fallback, so an empty name is written
  // as empty.
  return db_.Execute(
             "UPDATE Student SET Student_LoginName = ?, Student_LoginPass = "
             "COALESCE(NULLIF(?, ''), Student_LoginPass), Student_Name = ?, "
             "Student_Classes = ? WHERE Student_Id = ?",
             params) > 0;
}

bool SchoolStore::RemoveStudent(std::int64_t id) {
  const Variant params[] = {Key(id)};
  return db_.Execute("DELETE FROM Student WHERE Student_Id = ?", params) > 0;
}

}  // namespace quorix::site
