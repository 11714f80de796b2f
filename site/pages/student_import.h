// The student list's CSV import: a file with the header
// LoginName,Password,Name,Class,Department, each row checked against the limits of
// the student tables and against the other rows, then compared with the accounts
// stored. Nothing is stored while a row is faulty.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::site {

inline constexpr std::string_view kStudentCsvHeader = "LoginName,Password,Name,Class,Department";

enum class ImportState { kNew, kChanged, kUnchanged, kFaulty };

struct StudentImportRow {
  std::size_t line = 0;  // of the file, as an editor counts
  // As typed (trimmed of blanks).
  std::string login_name, password, name, classes, department;
  // The login name and password as stored (LoginText).
  std::string stored_name, stored_pass;
  ImportState state = ImportState::kNew;
  std::string reason;  // why the row is faulty
};

// A student stored under a login name, as the import compares it.
struct StoredStudent {
  std::string stored_pass, name, classes, department;
};
using StudentLookup = std::function<std::optional<StoredStudent>(const std::string& stored_name)>;

struct StudentImportPlan {
  std::string file_error;  // the file cannot be read at all; no rows then
  std::vector<StudentImportRow> rows;
  std::size_t faulty = 0;
  bool Storable() const { return file_error.empty() && faulty == 0 && !rows.empty(); }
};

StudentImportPlan PlanStudentImport(std::string_view csv, const StudentLookup& stored);

// "新增", "修改", "不变", "有误".
std::string_view StateName(ImportState state);

}  // namespace quorix::site
