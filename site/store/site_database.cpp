/*
 * Turns query results into Records whose columns are found by name, and prepares, finds and
 * removes the databases behind the site. SelectRows does the reading, with SelectRow on top of it,
 * and the Records of one query share a single list of column names. The site's tables are made
 * once per process and connection string, under a lock. Each paper's exam data has a place of its
 * own, a file with SQLite or a schema with PostgreSQL, and the functions for it branch on the
 * connection string. The time functions give the present as seconds or as local text.
 */
#include "store/site_database.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "quorix/date.h"
#include "quorix/error.h"

namespace quorix::site {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr const char* kFilesVariable = "QUORIX_SITE_FILES";

}  // namespace

namespace {

// Column names are ASCII: folding A-Z alone spares the locale's tolower.
unsigned char Folded(char c) {
  // Going through unsigned char keeps bytes above 127 from turning negative; they pass unchanged,
  // while 'A' (65) becomes 'a' (97).
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

bool SameColumn(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Folded(x) == Folded(y); });
}

}  // namespace

// Uses the same folding as SameColumn, so names that differ only in case, such as Users_Id and
// USERS_ID, are one key in a map ordered by it.
bool ColumnNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Folded(x) < Folded(y); });
}

Record::Record(const std::vector<std::string>& columns, std::vector<Variant> values)
    : Record(std::make_shared<const std::vector<std::string>>(columns), std::move(values)) {}

Record::Record(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Variant> values)
    : columns_(std::move(columns)), values_(std::move(values)) {
  // Gives each column a value: a short row is filled up and a long one cut. The lookups index
  // values_ by the column's position and rely on equal lengths. The column list is dereferenced
  // here, so it must not be null.
  values_.resize(columns_->size());
}

// Of two columns with the same name the first is answered. A Record without a column list ends in
// the same error as an unknown name. The reference points into this Record and lives no longer
// than it.
const Variant& Record::operator[](std::string_view column) const {
  if (columns_) {
    for (std::size_t i = 0; i < columns_->size(); ++i) {
      if (SameColumn((*columns_)[i], column)) return values_[i];
    }
  }
  throw Error("No column '" + std::string(column) + "' in the row");
}

std::map<std::string, Variant, ColumnNameLess> Record::Values() const {
  std::map<std::string, Variant, ColumnNameLess> values;
  if (columns_) {
    // emplace leaves an existing key alone, so the first of equally named columns stays, as in
    // operator[].
    for (std::size_t i = 0; i < columns_->size(); ++i) values.emplace((*columns_)[i], values_[i]);
  }
  return values;
}

std::string Record::Text(std::string_view column) const {
  const Variant& value = (*this)[column];
  return value.IsNull() || value.IsEmpty() ? std::string() : value.ToText();
}

// NULL and empty read as 0, so a caller that must tell them from a stored 0 has to look at the
// Variant itself. An unknown column still throws.
std::int64_t Record::Whole(std::string_view column) const {
  const Variant& value = (*this)[column];
  return value.IsNull() || value.IsEmpty() ? 0 : value.ToInt64();
}

double Record::Number(std::string_view column) const {
  const Variant& value = (*this)[column];
  return value.IsNull() || value.IsEmpty() ? 0 : value.ToDouble();
}

std::vector<Record> SelectRows(Connection& db, std::string_view sql,
                               std::span<const Variant> params) {
  QueryResult result = db.backend().Query(sql, params);
  // The names are held once for the whole result: 1000 rows share one list instead of copying it
  // 1000 times.
  const auto columns = std::make_shared<const std::vector<std::string>>(std::move(result.columns));
  std::vector<Record> records;
  records.reserve(result.rows.size());
  for (auto& row : result.rows) records.emplace_back(columns, std::move(row));
  return records;
}

// Reads the whole result and keeps its first row. Where several rows can match, the statement's
// ORDER BY decides which one that is.
std::optional<Record> SelectRow(Connection& db, std::string_view sql,
                                std::span<const Variant> params) {
  std::vector<Record> records = SelectRows(db, sql, params);
  if (records.empty()) return std::nullopt;
  return std::move(records.front());
}

// Cuts a script into statements by lines: one ends where a line, without its comment and trailing
// blanks, ends in a semicolon. The lines "CREATE TABLE a (", "  b INT -- note" and ");" give one
// statement of three lines, without note and semicolon. Quotes are not looked at, so a literal in
// a script must not contain two hyphens or end a line with a semicolon.
std::vector<std::string> SchemaStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  while (!script.empty()) {
    const std::size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    const std::size_t comment = line.find("--");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const bool last = line.back() == ';';
    if (last) line.remove_suffix(1);
    if (!current.empty()) current += '\n';
    current += line;
    // A moved-from string has no specified content, so clear() makes it empty for the next
    // statement.
    if (last) statements.push_back(std::move(current)), current.clear();
  }
  if (current.find_first_not_of(" \n") != std::string::npos) {
    throw Error("The schema script ends inside a statement: " + current);
  }
  return statements;
}

void RunSchema(Connection& db, std::string_view script) { db.backend().ApplySchema(script); }

void PrepareSiteTables(std::string_view conn_str) {
  // Never destroyed: the background sweep may still open a site while the process ends.
  struct Prepared {
    std::mutex mutex;
    std::set<std::string, std::less<>> sites;
  };
  static auto* const prepared = new Prepared;
  // Held while the tables are made: a request that comes meanwhile waits here.
  const std::lock_guard lock(prepared->mutex);
  if (prepared->sites.contains(conn_str)) return;
  // Other hosts on the same PostgreSQL database may make them at the same moment.
  const auto across_hosts = DatabaseLock::Acquire(conn_str);
  Connection db;
  db.Open(conn_str);
  for (std::string_view script : SiteSchemas()) RunSchema(db, script);
  // Noted only after every script has run: if one throws, the next call for this connection string
  // tries again.
  prepared->sites.emplace(conn_str);
}

std::filesystem::path DatabaseFile(std::string_view conn_str) {
  if (!conn_str.starts_with(kSqlitePrefix)) {
    throw Error("The connection string '" + std::string(conn_str) + "' names no sqlite: file");
  }
  return std::filesystem::path(std::string(conn_str.substr(kSqlitePrefix.size())));
}

// The environment variable goes first, and an empty value counts as unset. Otherwise the files lie
// beside the SQLite database: "sqlite:/srv/data/site.db" gives /srv/data. PostgreSQL has no such
// file to go by, so there the variable is required.
std::filesystem::path DataFolder(std::string_view conn_str) {
  const char* const files = std::getenv(kFilesVariable);
  if (files != nullptr && *files != '\0') return std::filesystem::absolute(files);
  if (IsPostgresConnectionString(conn_str)) {
    // Quotes only what stands before the first colon, since the rest of a connection string can
    // hold a password.
    throw Error("The site on " + std::string(conn_str.substr(0, conn_str.find(':'))) +
                " keeps its files in the folder that " + kFilesVariable +
                " names, and it is not set");
  }
  return std::filesystem::absolute(DatabaseFile(conn_str)).parent_path();
}

// "sqlite:/data" and paper 7 give "sqlite:/data/Paper7.mdb".
std::string ExamConnStr(std::string_view exam_conn_str, std::int64_t paper_id) {
  return std::string(exam_conn_str) + "/Paper" + std::to_string(paper_id) + ".mdb";
}

namespace {

// In lower case because PostgreSQL folds unquoted names that way, while the search in pg_namespace
// compares the text exactly.
std::string ExamSchemaName(std::int64_t paper_id) { return "paper" + std::to_string(paper_id); }

}  // namespace

bool ExamDatabaseExists(std::string_view exam_conn_str, std::int64_t paper_id) {
  if (!IsPostgresConnectionString(exam_conn_str)) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(DatabaseFile(ExamConnStr(exam_conn_str, paper_id)),
                                            ignored);
  }
  // Asked of the database itself, so that a server that cannot be reached is an error
  // and not a missing exam database.
  Connection db;
  db.Open(exam_conn_str);
  const Variant params[] = {ExamSchemaName(paper_id)};
  return !db.backend()
              .Query("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = ?", params)
              .rows.empty();
}

void MakeExamDatabase(std::string_view exam_conn_str, std::int64_t paper_id) {
  const std::string conn_str = ExamConnStr(exam_conn_str, paper_id);
  if (!IsPostgresConnectionString(exam_conn_str)) {
    // SQLite creates a missing file but not its folder, so the folder has to be there first.
    std::filesystem::create_directories(DatabaseFile(conn_str).parent_path());
  }
  CreateDatabaseAt(conn_str, ExamSchemaSql());
}

void RemoveExamDatabase(std::string_view exam_conn_str, std::int64_t paper_id) {
  if (!IsPostgresConnectionString(exam_conn_str)) {
    // With its journal files: a new database of the same name would read them back.
    const std::string file = DatabaseFile(ExamConnStr(exam_conn_str, paper_id)).string();
    std::error_code ignored;
    // The empty suffix stands for the database file itself. A file that is not there is no error,
    // so removing twice does no harm.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::filesystem::remove(file + suffix, ignored);
    }
    return;
  }
  Connection db;
  db.Open(exam_conn_str);
  // A schema name cannot be a bound parameter, so it is joined into the text. CASCADE drops the
  // tables along with the schema.
  db.Execute("DROP SCHEMA IF EXISTS " + ExamSchemaName(paper_id) + " CASCADE");
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string NowText() { return TimeText(NowSeconds()); }

// Placeholders(3) gives "?, ?, ?". For 0 there is still one mark, so the statement then expects a
// parameter all the same.
std::string Placeholders(std::size_t count) {
  std::string marks = "?";
  for (std::size_t i = 1; i < count; ++i) marks += ", ?";
  return marks;
}

std::string TimeText(std::int64_t seconds) {
  const std::time_t now = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024. The text follows
  // the host's time zone.
  return FormatDate(MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec));
}

}  // namespace quorix::site
