/*
 * Turns the text of a CSV file into a plan that says, row by row, what an import would do, without
 * storing anything itself. The records pass through in a fixed order: header, field count,
 * trimming, limits, repeated login names, and last the lookup of the stored account. A fault of
 * the whole file ends the work at once with file_error, while a fault of one row is noted in that
 * row and the others are still checked.
 */
#include "pages/student_import.h"

#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "pages/csv.h"
#include "pages/library_text.h"
#include "quorix/error.h"
#include "quorix/text.h"

namespace quorix::site {
namespace {

// In the order of the `typed` arrays below, which are indexed together with it.
constexpr std::string_view kFieldNames[] = {"用户名", "密码", "姓名", "班级", "院系"};

// The first fault of a row's fields, or "".
std::string FieldFault(const StudentImportRow& row) {
  const std::string* typed[] = {&row.login_name, &row.password, &row.name, &row.classes,
                                &row.department};
  for (std::size_t i = 0; i < 5; ++i) {
    if (typed[i]->empty()) return std::string(kFieldNames[i]) + "为空";
  }
  // Measured on the stored form, not on what was typed.
  if (LibraryWidth(row.stored_name) > kLoginWidth) {
    return "用户名超过" + std::to_string(kLoginWidth) + "个字符（中文算两个）";
  }
  if (LibraryWidth(row.stored_pass) > kLoginWidth) {
    return "密码超过" + std::to_string(kLoginWidth) + "个字符（中文算两个）";
  }
  // Starts at the name: the first two fields were measured above by width.
  for (std::size_t i = 2; i < 5; ++i) {
    if (CharacterCount(*typed[i]) > kTextColumnCharacters) {
      return std::string(kFieldNames[i]) + "超过" + std::to_string(kTextColumnCharacters) + "个字";
    }
  }
  return "";
}

}  // namespace

std::string_view StateName(ImportState state) {
  switch (state) {
    case ImportState::kNew:
      return "新增";
    case ImportState::kChanged:
      return "修改";
    case ImportState::kUnchanged:
      return "不变";
    case ImportState::kFaulty:
      return "有误";
  }
  return "";
}

StudentImportPlan PlanStudentImport(std::string_view csv, const StudentLookup& stored) {
  StudentImportPlan plan;
  // The records with their lines, read whole before any is looked up: a fault of the
  // file is the file's, one of the lookup (the database's) is the page's error.
  std::vector<std::pair<std::size_t, std::vector<std::string>>> records;
  try {
    CsvReader reader(csv);
    for (std::vector<std::string> fields; reader.Next(fields);) {
      records.emplace_back(reader.line(), std::move(fields));
    }
  } catch (const Error& error) {
    plan.file_error = std::string("文件无法读取：") + error.what();
    return plan;
  }
  if (records.empty()) {
    plan.file_error = "文件是空的！";
    return plan;
  }
  std::string header;
  for (const std::string& field : records.front().second) {
    header += (header.empty() ? "" : ",") + field;
  }
  // An exact match: letter case, column order and blanks count, as the header is not trimmed like
  // the rows.
  if (header != kStudentCsvHeader) {
    plan.file_error = "第一行必须是 " + std::string(kStudentCsvHeader) + "！";
    return plan;
  }
  std::map<std::string, std::size_t> first_line;  // by stored login name
  for (auto record = std::next(records.begin()); record != records.end(); ++record) {
    const auto& [line, fields] = *record;
    StudentImportRow row;
    row.line = line;
    // Such a row keeps its texts empty and claims no login name.
    if (fields.size() != 5) {
      row.state = ImportState::kFaulty;
      row.reason = "应有5个字段，这一行有" + std::to_string(fields.size()) + "个";
    } else {
      std::string* typed[] = {&row.login_name, &row.password, &row.name, &row.classes,
                              &row.department};
      for (std::size_t i = 0; i < 5; ++i) *typed[i] = std::string(TrimSpaces(fields[i]));
      row.stored_name = LoginText(row.login_name);
      row.stored_pass = LoginText(row.password);
      row.reason = FieldFault(row);
      if (row.reason.empty()) {
        const auto [earlier, fresh] = first_line.emplace(row.stored_name, row.line);
        if (!fresh) row.reason = "用户名与第" + std::to_string(earlier->second) + "行重复";
      }
      if (!row.reason.empty()) {
        row.state = ImportState::kFaulty;
      } else if (const auto student = stored(row.stored_name)) {
        const bool same = student->stored_pass == row.stored_pass && student->name == row.name &&
                          student->classes == row.classes && student->department == row.department;
        row.state = same ? ImportState::kUnchanged : ImportState::kChanged;
      }
    }
    plan.faulty += row.state == ImportState::kFaulty;
    plan.rows.push_back(std::move(row));
  }
  // Reached with no rows when the header stands alone.
  if (plan.file_error.empty() && plan.rows.empty()) plan.file_error = "文件中没有考生！";
  return plan;
}

}  // namespace quorix::site
