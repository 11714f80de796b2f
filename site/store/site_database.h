// What the site's stores share: rows by column name, the site's tables made once per
// database before any page uses them, and the clock and the places of the site's data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/database.h"
#include "quorix/variant.h"

namespace quorix::site {

// Column names compared without letter case: PostgreSQL answers an alias ("AS Total")
// folded to lower case.
struct ColumnNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// One row of a query by column name, its letter case ignored. The rows of one query
// share its list of columns.
class Record {
 public:
  Record() = default;
  Record(const std::vector<std::string>& columns, std::vector<Variant> values);
  Record(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Variant> values);
  // Raises Error naming the column when the query had no such column.
  const Variant& operator[](std::string_view column) const;
  std::string Text(std::string_view column) const;    // "" for null
  std::int64_t Whole(std::string_view column) const;  // 0 for null
  double Number(std::string_view column) const;       // 0 for null
  // Every column with its value, in the order of the names (a name that the query
  // gave twice has its first value).
  std::map<std::string, Variant, ColumnNameLess> Values() const;

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Variant> values_;  // one per column
};

// The rows of a query; every value is bound to a "?" of the statement.
std::vector<Record> SelectRows(Connection& db, std::string_view sql,
                               std::span<const Variant> params = {});
std::optional<Record> SelectRow(Connection& db, std::string_view sql,
                                std::span<const Variant> params = {});

// Runs a schema script in the backend's dialect, all or nothing. The one place where
// every site table is made.
void RunSchema(Connection& db, std::string_view script);
// The statements of a schema script: the text split at each ";" that ends a line's
// statement, "--" comments dropped.
std::vector<std::string> SchemaStatements(std::string_view script);

// The .sql scripts of the stores, compiled in.
std::span<const std::string_view> SiteSchemas();

// Makes the site's tables in the database of `conn_str` when this process has not
// made them yet. Requests that come while the first one makes them wait for it, so
// none meets a missing table.
void PrepareSiteTables(std::string_view conn_str);

// The file of a "sqlite:" connection string.
std::filesystem::path DatabaseFile(std::string_view conn_str);
// The folder of the site's files (uploads, the first password): the one that the
// environment variable QUORIX_SITE_FILES names, so that every host on one database
// may share it; without it, on SQLite, the folder of the main database. On
// PostgreSQL the variable must be set (Error otherwise).
std::filesystem::path DataFolder(std::string_view conn_str);

// The one home of "the exam database of paper N": Application("ConnStr2") + "/Paper"
// + N + ".mdb" (a file on SQLite, the schema paperN on PostgreSQL).
std::string ExamConnStr(std::string_view exam_conn_str, std::int64_t paper_id);
bool ExamDatabaseExists(std::string_view exam_conn_str, std::int64_t paper_id);
// Makes the empty exam database of a paper (on SQLite its folder too); raises Error
// when it exists.
void MakeExamDatabase(std::string_view exam_conn_str, std::int64_t paper_id);
// Removes it with its rows; nothing when it is missing.
void RemoveExamDatabase(std::string_view exam_conn_str, std::int64_t paper_id);

// Seconds since the epoch, the clock of the exam times.
std::int64_t NowSeconds();
// The local date and time of now, as the tables store dates.
std::string NowText();
// The same of a time in seconds since the epoch: "YYYY-MM-DD HH:MM:SS".
std::string TimeText(std::int64_t seconds);

inline Variant Key(std::int64_t value) { return Variant::FromInt64(value); }

// "?, ?, ?": the places of `count` values, as in an IN list (at least one).
std::string Placeholders(std::size_t count);

}  // namespace quorix::site
