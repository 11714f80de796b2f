#include "store/site_database.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <set>

#include "quorix/date.h"
#include "quorix/error.h"

namespace quorix::site {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

}  // namespace

Record::Record(const std::vector<std::string>& columns, std::vector<Variant> values) {
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    values_.emplace(columns[i], std::move(values[i]));
  }
}

const Variant& Record::operator[](std::string_view column) const {
  const auto found = values_.find(column);
  if (found == values_.end()) throw Error("No column '" + std::string(column) + "' in the row");
  return found->second;
}

std::string Record::Text(std::string_view column) const {
  const Variant& value = (*this)[column];
  return value.IsNull() || value.IsEmpty() ? std::string() : value.ToText();
}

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
  std::vector<Record> records;
  records.reserve(result.rows.size());
  for (auto& row : result.rows) records.emplace_back(result.columns, std::move(row));
  return records;
}

std::optional<Record> SelectRow(Connection& db, std::string_view sql,
                                std::span<const Variant> params) {
  std::vector<Record> records = SelectRows(db, sql, params);
  if (records.empty()) return std::nullopt;
  return std::move(records.front());
}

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
    if (last) statements.push_back(std::move(current)), current.clear();
  }
  if (current.find_first_not_of(" \n") != std::string::npos) {
    throw Error("The schema script ends inside a statement: " + current);
  }
  return statements;
}

void RunSchema(Connection& db, std::string_view script) {
  for (const std::string& statement : SchemaStatements(script)) db.Execute(statement);
}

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
  Connection db;
  db.Open(conn_str);
  for (std::string_view script : SiteSchemas()) RunSchema(db, script);
  prepared->sites.emplace(conn_str);
}

std::filesystem::path DatabaseFile(std::string_view conn_str) {
  if (!conn_str.starts_with(kSqlitePrefix)) {
    throw Error("The connection string '" + std::string(conn_str) + "' names no sqlite: file");
  }
  return std::filesystem::path(std::string(conn_str.substr(kSqlitePrefix.size())));
}

std::filesystem::path DataFolder(std::string_view conn_str) {
  return std::filesystem::absolute(DatabaseFile(conn_str)).parent_path();
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string NowText() { return TimeText(NowSeconds()); }

std::string TimeText(std::int64_t seconds) {
  const std::time_t now = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatDate(MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec));
}

}  // namespace quorix::site
