#include "migrate.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <vector>

#include "quorix/database.h"
#include "quorix/error.h"

namespace quorix::tools {
namespace {

namespace fs = std::filesystem;

// Rows per INSERT: few round trips, and far below the bind limit of one statement.
constexpr std::size_t kRowsPerInsert = 200;

// Whether the library's main schema makes this trigger.
bool IsOwnTrigger(std::string_view name) {
  const std::string_view schema = MainSchemaSql();
  const std::string statement = "CREATE TRIGGER " + std::string(name) + " ";
  return schema.find(statement) != std::string_view::npos;
}

struct Definition {
  std::string type, name, sql;
};

// The tables first, then their indexes, then the views that read them, each group in
// the order the file made them.
std::vector<Definition> Definitions(Connection& source, const std::string& file) {
  Recordset rs;
  rs.Open(
      "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
      "'sqlite!_%' ESCAPE '!' ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 "
      "WHEN 'view' THEN 2 ELSE 3 END, rowid",
      source);
  std::vector<Definition> definitions;
  for (; !rs.Eof(); rs.MoveNext()) {
    Definition d{rs.Field(0).ToText(), rs.Field(1).ToText(), rs.Field(2).ToText()};
    // A trigger's body is SQLite's own language: it has to be rewritten by hand. The
    // main schema's own triggers (they keep the bank's version for SQLite) are left
    // behind; on PostgreSQL the version is simply not kept.
    if (d.type == "trigger") {
      if (IsOwnTrigger(d.name)) continue;
      throw Error(file + " has the trigger " + d.name + ", which cannot be copied");
    }
    definitions.push_back(std::move(d));
  }
  return definitions;
}

// Copies one SQLite database into the target session's schema (empty: its own) in one
// transaction.
void CopyDatabase(const fs::path& file, Connection& target, const std::string& schema,
                  std::ostream& report) {
  Connection source;
  source.Open("sqlite:" + file.string());
  const std::vector<Definition> definitions = Definitions(source, file.string());
  std::string script;
  for (const Definition& d : definitions) script += d.sql + ";\n";

  Backend& out = target.backend();
  const auto qualified = [&](const std::string& table) {
    return schema.empty() ? out.QuoteIdentifier(table) : schema + "." + out.QuoteIdentifier(table);
  };
  Transaction transaction(target);
  if (!schema.empty()) {
    target.Execute("CREATE SCHEMA " + schema);
    target.Execute("SET LOCAL search_path TO " + schema);
  }
  out.ApplySchema(script);
  for (const Definition& d : definitions) {
    if (d.type != "table") continue;
    const std::vector<ColumnInfo> columns = source.backend().Columns(d.name);
    const QueryResult rows =
        source.backend().Query("SELECT * FROM " + source.backend().QuoteIdentifier(d.name), {});
    std::string names;
    for (const ColumnInfo& column : columns) {
      names += (names.empty() ? "" : ", ") + out.QuoteIdentifier(column.name);
    }
    std::string one_row = "(?";
    for (std::size_t i = 1; i < columns.size(); ++i) one_row += ", ?";
    one_row += ")";
    for (std::size_t start = 0; start < rows.rows.size(); start += kRowsPerInsert) {
      const std::size_t count = std::min(kRowsPerInsert, rows.rows.size() - start);
      std::string sql = "INSERT INTO " + qualified(d.name);
      sql += " (";
      sql += names;
      sql += ") VALUES ";
      sql += one_row;
      for (std::size_t i = 1; i < count; ++i) sql += ", " + one_row;
      std::vector<Variant> values;
      values.reserve(count * columns.size());
      for (std::size_t r = start; r < start + count; ++r) {
        values.insert(values.end(), rows.rows[r].begin(), rows.rows[r].end());
      }
      target.Execute(sql, values);
    }
    for (const ColumnInfo& column : columns) {
      if (column.key && column.kind == ColumnKind::kInteger) {
        out.SyncKeySequence(schema.empty() ? d.name : schema + "." + d.name, column.name);
      }
    }
    Recordset counted;
    counted.Open("SELECT Count(*) FROM " + qualified(d.name), target);
    const std::int64_t copied = counted.Field(0).ToInt64();
    if (copied != static_cast<std::int64_t>(rows.rows.size())) {
      throw Error(file.string() + ": " + d.name + " has " + std::to_string(rows.rows.size()) +
                  " rows, but " + std::to_string(copied) + " arrived; nothing of it is kept");
    }
    report << file.filename().string() << ": " << d.name << " " << copied << " rows\n";
  }
  transaction.Commit();
}

// The exam databases of the folder, by paper id, with the digits of their names.
struct ExamFile {
  std::int64_t id;
  std::string digits;
  fs::path path;
  friend bool operator<(const ExamFile& a, const ExamFile& b) { return a.id < b.id; }
};

std::vector<ExamFile> ExamFiles(const fs::path& folder) {
  std::vector<ExamFile> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() <= 9 || name.compare(0, 5, "Paper") != 0 ||
        name.compare(name.size() - 4, 4, ".mdb") != 0) {
      continue;
    }
    const std::string digits = name.substr(5, name.size() - 9);
    const std::optional<std::int64_t> id = ParseWholeNumber(digits);
    if (id && digits.find_first_not_of("0123456789") == std::string::npos) {
      files.push_back({*id, digits, entry.path()});
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

void MigrateSite(const std::string& dir, const std::string& uri, std::ostream& report) {
  if (!IsPostgresConnectionString(uri)) {
    throw Error("'" + uri + "' is not a PostgreSQL connection string (postgresql://...)");
  }
  const fs::path root(dir);
  const fs::path main = root / "main.db";
  if (!fs::is_regular_file(main)) throw Error("There is no main database " + main.string());
  Connection target;
  target.Open(uri);
  CopyDatabase(main, target, "", report);
  for (const ExamFile& exam : ExamFiles(root / "papers")) {
    CopyDatabase(exam.path, target, "paper" + exam.digits, report);
  }
}

}  // namespace quorix::tools
