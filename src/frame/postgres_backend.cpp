// The PostgreSQL backend, through libpq. Connections to one database come from a
// bounded pool of the process, so that a page's objects do not each pay for a new
// server session; every statement is prepared once per connection and every value is
// bound. An exam database "<URI>/PaperN.mdb" is the schema paperN of <URI>'s database.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "frame/postgres_uri.h"
#include "frame/sql_dialect.h"
#include "quorix/database.h"
#include "quorix/error.h"
#include "quorix/object.h"
#include "quorix/text.h"

namespace quorix {
namespace {

// Type OIDs of PostgreSQL's built-in types (pg_type.dat), fixed across versions.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700, kDateOid = 1082,
              kTimestampOid = 1114, kTimestampTzOid = 1184;

// Prepared statements one session keeps at most.
constexpr std::size_t kStatementsPerSession = 2000;

// The one key of the advisory lock behind Application.Lock ("QuorixE").
constexpr std::int64_t kSiteLockKey = 0x51756f72697845;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A database URI and, for an exam database, its schema.
struct Location {
  std::string uri;
  std::string schema;  // empty: the connection's own search path
  std::string exam;    // "Paper12.mdb", for messages
};

Location ParseLocation(std::string_view location) {
  Location parsed{"postgresql:" + std::string(location), {}, {}};
  const std::size_t slash = parsed.uri.rfind('/');
  if (slash == std::string::npos) return parsed;
  const std::string_view last = std::string_view(parsed.uri).substr(slash + 1);
  constexpr std::string_view kPrefix = "paper", kSuffix = ".mdb";
  if (last.size() <= kPrefix.size() + kSuffix.size() ||
      !EqualsIgnoreCase(last.substr(0, kPrefix.size()), kPrefix) ||
      !EqualsIgnoreCase(last.substr(last.size() - kSuffix.size()), kSuffix)) {
    return parsed;
  }
  const std::string_view digits =
      last.substr(kPrefix.size(), last.size() - kPrefix.size() - kSuffix.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return parsed;
  parsed.schema = "paper" + std::string(digits);
  parsed.exam = std::string(last);
  parsed.uri.erase(slash);
  // "postgresql://host" + "/Paper1.mdb" leaves "postgresql:/"; libpq wants the host part.
  if (parsed.uri.size() < std::string_view("postgresql://").size()) parsed.uri += "/";
  return parsed;
}

// The server's own message of a failed result or connection, on one line.
std::string ServerMessage(const PGresult* result, PGconn* conn) {
  std::string message;
  if (result) {
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
      message = primary;
    } else {
      message = PQresultErrorMessage(result);
    }
  }
  if (message.empty() && conn) message = PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  return message.empty() ? "no answer from the server" : message;
}

bool SqlStateIs(const PGresult* result, std::string_view state) {
  const char* code = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return code && state == code;
}

ColumnKind KindOfType(Oid type) {
  switch (type) {
    case kBoolOid:
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid:
      return ColumnKind::kInteger;
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
      return ColumnKind::kReal;
    case kDateOid:
    case kTimestampOid:
    case kTimestampTzOid:
      return ColumnKind::kDate;
    default:
      return ColumnKind::kText;
  }
}

// A value in PostgreSQL's text form as the variant that SQLite gives for the same
// column: whole numbers (booleans as 1 and 0), doubles, dates, texts.
Variant ReadValue(Oid type, const char* text, std::size_t size) {
  const std::string_view value(text, size);
  switch (type) {
    case kBoolOid:
      return Variant::FromInt64(value == "t" ? 1 : 0);
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid: {
      std::int64_t number = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (error == std::errc() && end == value.data() + value.size()) {
        return Variant::FromInt64(number);
      }
      break;
    }
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
      return Variant(std::strtod(text, nullptr));
    case kDateOid:
    case kTimestampOid: {
      // Stored to the second; a fraction that another writer left is cut off.
      if (std::optional<Date> date = ParseDate(value.substr(0, value.find('.')))) {
        return Variant(*date);
      }
      break;
    }
    default:
      break;
  }
  return Variant(std::string(value));
}

// A bound value in PostgreSQL's text form; the server infers each parameter's type
// from its place in the statement, as SQLite's column affinity does.
std::optional<std::string> ParameterText(const Variant& value) {
  switch (value.type()) {
    case VariantType::kEmpty:
    case VariantType::kNull:
      return std::nullopt;
    case VariantType::kBool:
    case VariantType::kInt16:
    case VariantType::kInt32:
      return std::to_string(value.ToInt64());
    case VariantType::kDouble: {
      char buffer[32];
      const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value.ToDouble());
      return std::string(buffer, end);
    }
    case VariantType::kText:
      return *value.AsText();
    case VariantType::kDate:
      return FormatDate(value.ToDate());
    case VariantType::kObject:
      break;
  }
  throw Error("Database: an object cannot be stored");
}

std::string Quote(std::string_view name) {
  std::string quoted = "\"";
  for (char c : dialect::FoldName(name)) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

struct Prepared {
  std::string name;
  std::size_t parameters = 0;
  std::vector<std::string> columns;  // as the library spells them, once known
};

// A table's columns by attribute number (1-based; dropped columns leave a gap).
struct TableInfo {
  std::string name;
  std::vector<std::optional<ColumnInfo>> by_number;
  std::vector<ColumnInfo> columns;
};

// One server session with what is prepared on it.
struct PgLink {
  PGconn* conn = nullptr;
  std::string where;   // the database, for messages
  std::string schema;  // the search path set on the session; empty: its own
  bool broken = false;
  int next_statement = 0;
  std::unordered_map<std::string, Prepared> statements;
  std::unordered_map<Oid, std::shared_ptr<const TableInfo>> tables;
  std::unordered_map<std::string, Oid> table_oids;  // by schema and folded name

  PgLink() = default;
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;
  ~PgLink() {
    if (conn) PQfinish(conn);
  }

  // Runs a plain command of the library's own; raises Error when it fails.
  void Run(const char* sql) {
    Result result(PQexec(conn, sql), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      if (PQstatus(conn) != CONNECTION_OK) broken = true;
      throw Error("Database: '" + std::string(sql) + "' failed (" +
                  ServerMessage(result.get(), conn) + ") on " + where);
    }
  }
};

bool ControlsTransaction(std::string_view sql) {
  const std::size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  sql.remove_prefix(start);
  const std::string_view word = sql.substr(0, sql.find_first_of(" \t\r\n;"));
  for (std::string_view control :
       {"BEGIN", "COMMIT", "ROLLBACK", "END", "START", "SAVEPOINT", "RELEASE", "ABORT"}) {
    if (EqualsIgnoreCase(word, control)) return true;
  }
  return false;
}

// A savepoint around one statement: released when it succeeded, rolled back to when
// it failed (or raised), leaving the transaction as it was before the statement.
class StatementGuard {
 public:
  StatementGuard(PgLink& link, bool active) : link_(link), active_(active) {
    if (active_) link_.Run("SAVEPOINT quorix_statement");
  }
  ~StatementGuard() {
    if (!active_) return;
    try {
      if (!succeeded_) link_.Run("ROLLBACK TO SAVEPOINT quorix_statement");
      link_.Run("RELEASE SAVEPOINT quorix_statement");
    } catch (const Error&) {
      // The statement's own error is the one to report.
    }
  }
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;
  void Succeeded() { succeeded_ = true; }

 private:
  PgLink& link_;
  bool active_;
  bool succeeded_ = false;
};

std::unique_ptr<PgLink> Connect(const std::string& uri) {
  // The URI's own settings win over the defaults before it; the encoding is fixed.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding",
                        nullptr};
  const char* values[] = {"10", "quorix", uri.c_str(), "UTF8", nullptr};
  auto link = std::make_unique<PgLink>();
  link->conn = PQconnectdbParams(keys, values, 1);
  link->where = Describe(uri);
  if (!link->conn) throw Error("Connection.Open: out of memory connecting to " + link->where);
  if (PQstatus(link->conn) != CONNECTION_OK) {
    throw Error("Connection.Open: cannot connect to " + link->where + ": " +
                ServerMessage(nullptr, link->conn));
  }
  PQsetNoticeProcessor(
      link->conn, [](void*, const char*) {}, nullptr);
  link->Run("SET datestyle TO ISO, YMD");
  return link;
}

// Whether an idle session is still there, without a round trip: a server that ended
// it (a restart, an administrator) sent its last words and closed the socket, which
// reading what waits there shows.
bool StillOpen(PGconn* conn) {
  for (int read = 0; read < 2; ++read) {
    if (PQconsumeInput(conn) != 1 || PQstatus(conn) != CONNECTION_OK) return false;
    pollfd waiting{PQsocket(conn), POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) return true;
  }
  return PQstatus(conn) == CONNECTION_OK;
}

std::mutex limits_mutex;
ConnectionPoolLimits pool_limits;

ConnectionPoolLimits Limits() {
  std::lock_guard guard(limits_mutex);
  return pool_limits;
}

// The sessions of one database: idle ones to hand out, and a count of all that are
// open (out or idle), never above the limit. The advisory lock has a session of its
// own beside them.
class PgPool {
 public:
  explicit PgPool(std::string uri) : uri_(std::move(uri)) {}

  // An idle session already on the schema if there is one (the main database and an
  // exam's are opened side by side by one page), else the one idle the shortest time.
  std::unique_ptr<PgLink> Take(const std::string& schema) {
    const ConnectionPoolLimits limits = Limits();
    std::unique_lock guard(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limits.wait;
    for (;;) {
      while (!idle_.empty()) {
        auto chosen = std::find_if(idle_.rbegin(), idle_.rend(),
                                   [&](const auto& link) { return link->schema == schema; });
        if (chosen == idle_.rend()) chosen = idle_.rbegin();
        std::unique_ptr<PgLink> link = std::move(*chosen);
        idle_.erase(std::next(chosen).base());
        if (StillOpen(link->conn)) return link;
        --open_;  // replaced below
      }
      if (open_ < limits.max_connections) break;
      if (freed_.wait_until(guard, deadline) == std::cv_status::timeout && idle_.empty() &&
          open_ >= limits.max_connections) {
        throw Error("Connection.Open: all " + std::to_string(limits.max_connections) +
                    " connections to " + Describe(uri_) + " stayed in use for " +
                    std::to_string(limits.wait.count()) + " ms");
      }
    }
    ++open_;
    guard.unlock();
    try {
      return Connect(uri_);
    } catch (...) {
      Dropped();
      throw;
    }
  }

  // Nothing carries over to the next user: an open transaction is rolled back, and a
  // session that cannot be cleaned is closed.
  void Give(std::unique_ptr<PgLink> link) {
    if (!link->broken && PQtransactionStatus(link->conn) != PQTRANS_IDLE) {
      try {
        link->Run("ROLLBACK");
      } catch (const Error&) {
        link->broken = true;
      }
    }
    if (link->broken || PQstatus(link->conn) != CONNECTION_OK ||
        PQtransactionStatus(link->conn) != PQTRANS_IDLE) {
      link.reset();
      Dropped();
      return;
    }
    {
      std::lock_guard guard(mutex_);
      idle_.push_back(std::move(link));
    }
    freed_.notify_one();
  }

  void CloseIdle() {
    std::vector<std::unique_ptr<PgLink>> closing;
    {
      std::lock_guard guard(mutex_);
      open_ -= idle_.size();
      closing.swap(idle_);
      lock_link_.reset();
    }
    freed_.notify_all();
  }

  std::unique_ptr<PgLink> TakeLockLink() {
    {
      std::lock_guard guard(mutex_);
      if (lock_link_ && PQstatus(lock_link_->conn) == CONNECTION_OK) return std::move(lock_link_);
      lock_link_.reset();
    }
    std::unique_ptr<PgLink> link = Connect(uri_);
    // A host that stops answering while it holds the lock does not stop all others.
    link->Run("SET lock_timeout TO '60s'");
    return link;
  }

  void GiveLockLink(std::unique_ptr<PgLink> link) {
    std::lock_guard guard(mutex_);
    if (!lock_link_) lock_link_ = std::move(link);
  }

  const std::string& uri() const { return uri_; }

 private:
  void Dropped() {
    {
      std::lock_guard guard(mutex_);
      --open_;
    }
    freed_.notify_one();
  }

  const std::string uri_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<PgLink>> idle_;
  std::size_t open_ = 0;
  std::unique_ptr<PgLink> lock_link_;
};

struct PoolRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<PgPool>, std::less<>> pools;
};

PoolRegistry& Pools() {
  static PoolRegistry registry;
  return registry;
}

std::shared_ptr<PgPool> PoolFor(const std::string& uri) {
  PoolRegistry& registry = Pools();
  std::lock_guard guard(registry.mutex);
  auto it = registry.pools.find(uri);
  if (it == registry.pools.end()) {
    it = registry.pools.emplace(uri, std::make_shared<PgPool>(uri)).first;
  }
  return it->second;
}

class PostgresBackend final : public Backend {
 public:
  explicit PostgresBackend(const Location& location)
      : pool_(PoolFor(location.uri)), schema_(location.schema) {
    std::unique_ptr<PgLink> link = pool_->Take(schema_);
    try {
      UseSchema(*link, location);
    } catch (...) {
      pool_->Give(std::move(link));
      throw;
    }
    link_ = std::move(link);
  }

  ~PostgresBackend() override {
    try {
      pool_->Give(std::move(link_));
    } catch (...) {
      // Closing never fails the caller.
    }
  }

  QueryResult Query(std::string_view sql, std::span<const Variant> params) override {
    Prepared* prepared = nullptr;
    const Result result = Run(sql, params, "query", &prepared);
    QueryResult out;
    const int fields = PQnfields(result.get());
    std::vector<Oid> types(static_cast<std::size_t>(fields));
    if (prepared->columns.size() != static_cast<std::size_t>(fields)) {
      prepared->columns.clear();
      for (int i = 0; i < fields; ++i) {
        prepared->columns.push_back(dialect::Spelling(PQfname(result.get(), i)));
      }
    }
    out.columns = prepared->columns;
    for (int i = 0; i < fields; ++i) types[static_cast<std::size_t>(i)] = PQftype(result.get(), i);
    out.table = OneTable(result.get(), out.columns);
    const int rows = PQntuples(result.get());
    out.rows.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      std::vector<Variant>& row = out.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(fields));
      for (int i = 0; i < fields; ++i) {
        if (PQgetisnull(result.get(), r, i)) {
          row.push_back(Variant::Null());
        } else {
          row.push_back(ReadValue(types[static_cast<std::size_t>(i)],
                                  PQgetvalue(result.get(), r, i),
                                  static_cast<std::size_t>(PQgetlength(result.get(), r, i))));
        }
      }
    }
    return out;
  }

  std::int64_t Execute(std::string_view sql, std::span<const Variant> params) override {
    Prepared* prepared = nullptr;
    const Result result = Run(sql, params, "statement", &prepared);
    const char* changed = PQcmdTuples(result.get());
    return changed && *changed ? std::strtoll(changed, nullptr, 10) : 0;
  }

  std::int64_t LastInsertId() override {
    return Query("SELECT lastval()", {}).rows.at(0).at(0).ToInt64();
  }

  std::int64_t InsertRow(std::string_view sql, std::span<const Variant> params,
                         std::string_view key_column) override {
    const QueryResult result =
        Query(std::string(sql) + " RETURNING " + QuoteIdentifier(key_column), params);
    if (result.rows.empty() || result.rows[0].empty() || result.rows[0][0].IsNull()) {
      throw Error("Database: the insert assigned no " + std::string(key_column) + ": " +
                  std::string(sql));
    }
    return result.rows[0][0].ToInt64();
  }

  // `table` may name its schema: "paper12.Users".
  void SyncKeySequence(std::string_view table, std::string_view key_column) override {
    const std::size_t dot = table.rfind('.');
    const std::string name =
        dot == std::string_view::npos
            ? QuoteIdentifier(table)
            : QuoteIdentifier(table.substr(0, dot)) + "." + QuoteIdentifier(table.substr(dot + 1));
    const Variant names[] = {name, dialect::FoldName(key_column)};
    const std::string key = QuoteIdentifier(key_column);
    Query("SELECT setval(pg_get_serial_sequence(?, ?), coalesce(max(" + key + "), 0) + 1, false) " +
              "FROM " + name,
          names);
  }

  const std::vector<ColumnInfo>& Columns(std::string_view table) override {
    const std::string key = schema_ + '\x1f' + dialect::FoldName(table);
    auto known = link_->table_oids.find(key);
    if (known == link_->table_oids.end()) {
      const Variant name[] = {QuoteIdentifier(table)};
      const QueryResult found = Query("SELECT to_regclass(?)::oid", name);
      if (found.rows.empty() || found.rows[0][0].IsNull()) {
        throw Error("No table '" + std::string(table) + "' in " + Where());
      }
      known = link_->table_oids.emplace(key, static_cast<Oid>(found.rows[0][0].ToInt64())).first;
    }
    return Table(known->second).columns;
  }

  std::string QuoteIdentifier(std::string_view name) const override { return Quote(name); }

  std::size_t MaxParameters() const override { return 65535; }

  std::string_view BeginWrite() const override { return "BEGIN"; }

  void ApplySchema(std::string_view schema_sql) override {
    const std::string script = PostgresSchemaSql(schema_sql);
    // One simple query: its statements run as one transaction (or inside the open one).
    Result result(PQexec(link_->conn, script.c_str()), &PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK &&
        PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      MarkIfBroken();
      throw Error("Cannot create the tables of " + Where() + ": " +
                  ServerMessage(result.get(), link_->conn));
    }
    link_->tables.clear();
    link_->table_oids.clear();
  }

  PgLink& link() { return *link_; }

 private:
  std::string Where() const {
    return schema_.empty() ? link_->where : "schema " + schema_ + " of " + link_->where;
  }

  void MarkIfBroken() {
    if (PQstatus(link_->conn) != CONNECTION_OK) link_->broken = true;
  }

  // The session searches the exam's schema only, or its own path for the main
  // database; an exam schema that does not exist is a missing database.
  void UseSchema(PgLink& link, const Location& location) {
    if (link.schema == schema_) return;
    if (schema_.empty()) {
      link.Run("RESET search_path");
      link.schema.clear();
      return;
    }
    const std::string set_path = "SET search_path TO " + schema_;
    link.schema = "\x01";  // unknown until the check below has passed
    link.Run(set_path.c_str());
    const char* value = schema_.c_str();
    Result result(PQexecParams(link.conn, "SELECT 1 FROM pg_namespace WHERE nspname = $1", 1,
                               nullptr, &value, nullptr, nullptr, 0),
                  &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
      if (PQstatus(link.conn) != CONNECTION_OK) link.broken = true;
      throw Error("Connection.Open: cannot open " + location.exam + " on " + link.where + ": " +
                  ServerMessage(result.get(), link.conn));
    }
    if (PQntuples(result.get()) == 0) {
      throw Error("Connection.Open: the exam database " + location.exam + " does not exist (no " +
                  "schema " + schema_ + " in " + link.where + ")");
    }
    link.schema = schema_;
  }

  // Prepared once per session, schema, text and the places of doubles among the
  // values; a statement whose tables changed shape since is prepared again once,
  // outside a transaction.
  Result Run(std::string_view sql, std::span<const Variant> params, const char* what,
             Prepared** used) {
    std::string key = schema_;
    key += '\x1f';
    std::vector<Oid> types(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // A fraction compared with a whole-number column matches nothing, as on SQLite,
      // instead of failing as a malformed whole number.
      if (params[i].type() == VariantType::kDouble) {
        types[i] = kFloat8Oid;
        key += std::to_string(i) + ",";
      }
    }
    key += '\x1f';
    key += sql;
    // Inside a transaction a failed statement undoes itself only, as on SQLite, so the
    // transaction can keep what ran before it; PostgreSQL would abort it whole.
    StatementGuard guard(
        *link_, PQtransactionStatus(link_->conn) == PQTRANS_INTRANS && !ControlsTransaction(sql));
    for (int attempt = 0;; ++attempt) {
      Prepared& prepared = Prepare(key, sql, types);
      *used = &prepared;
      if (prepared.parameters != params.size()) {
        throw Error("Database statement takes " + std::to_string(prepared.parameters) +
                    " values, " + std::to_string(params.size()) + " given: " + std::string(sql));
      }
      std::vector<std::optional<std::string>> texts;
      texts.reserve(params.size());
      std::vector<const char*> values;
      values.reserve(params.size());
      for (const Variant& param : params) {
        texts.push_back(ParameterText(param));
        values.push_back(texts.back() ? texts.back()->c_str() : nullptr);
      }
      Result result(
          PQexecPrepared(link_->conn, prepared.name.c_str(), static_cast<int>(values.size()),
                         values.data(), nullptr, nullptr, 0),
          &PQclear);
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        guard.Succeeded();
        return result;
      }
      if (attempt == 0 && SqlStateIs(result.get(), "0A000") &&
          PQtransactionStatus(link_->conn) == PQTRANS_IDLE) {
        Forget(key);
        continue;
      }
      MarkIfBroken();
      throw Error(std::string("Database ") + what + " failed (" +
                  ServerMessage(result.get(), link_->conn) + ") in " + Where() + ": " +
                  std::string(sql));
    }
  }

  Prepared& Prepare(const std::string& key, std::string_view sql, const std::vector<Oid>& types) {
    auto it = link_->statements.find(key);
    if (it != link_->statements.end()) return it->second;
    // Texts built at run time could fill the session without end; past the bound the
    // session starts afresh. Outside a transaction only, so nothing of one is lost.
    if (link_->statements.size() >= kStatementsPerSession &&
        PQtransactionStatus(link_->conn) == PQTRANS_IDLE) {
      link_->Run("DEALLOCATE ALL");
      link_->statements.clear();
    }
    const dialect::TranslatedQuery translated =
        dialect::TranslateQuery(sql, dialect::Engine::kPostgres);
    Prepared prepared{"q" + std::to_string(++link_->next_statement), translated.parameters, {}};
    // Types only for the values given; a count that differs is refused after this.
    const int typed = static_cast<int>(std::min(types.size(), translated.parameters));
    Result result(
        PQprepare(link_->conn, prepared.name.c_str(), translated.sql.c_str(), typed, types.data()),
        &PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      MarkIfBroken();
      const std::string message = ServerMessage(result.get(), link_->conn);
      if (translated.sql.find_first_not_of(" \t\r\n;") == std::string::npos) {
        throw Error("Database statement is empty: " + std::string(sql));
      }
      throw Error("Database statement preparation failed (" + message + ") in " + Where() + ": " +
                  std::string(sql));
    }
    return link_->statements.emplace(key, std::move(prepared)).first->second;
  }

  void Forget(const std::string& key) {
    auto it = link_->statements.find(key);
    if (it == link_->statements.end()) return;
    const std::string deallocate = "DEALLOCATE " + it->second.name;
    link_->statements.erase(it);
    link_->Run(deallocate.c_str());
  }

  // The table that every column of the result comes from under its own name, or
  // nothing: rows of such a result can be changed and added to.
  std::string OneTable(const PGresult* result, const std::vector<std::string>& names) {
    const int fields = PQnfields(result);
    if (fields == 0) return {};
    const Oid table = PQftable(result, 0);
    if (table == InvalidOid) return {};
    for (int i = 0; i < fields; ++i) {
      if (PQftable(result, i) != table || PQftablecol(result, i) <= 0) return {};
    }
    const TableInfo& info = Table(table);
    for (int i = 0; i < fields; ++i) {
      const std::size_t number = static_cast<std::size_t>(PQftablecol(result, i));
      if (number > info.by_number.size() || !info.by_number[number - 1] ||
          !EqualsIgnoreCase(info.by_number[number - 1]->name, names[static_cast<std::size_t>(i)])) {
        return {};
      }
    }
    return info.name;
  }

  const TableInfo& Table(Oid table) {
    auto it = link_->tables.find(table);
    if (it != link_->tables.end()) return *it->second;
    const Variant oid[] = {Variant::FromInt64(table)};
    const QueryResult rows = Query(
        "SELECT c.relname, a.attnum, a.attname, a.atttypid::int8, a.attidentity <> '' OR EXISTS "
        "(SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND "
        "a.attnum = ANY (i.indkey)) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid "
        "WHERE c.oid = ?::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        oid);
    auto info = std::make_shared<TableInfo>();
    for (const auto& row : rows.rows) {
      info->name = dialect::Spelling(row[0].ToText());
      ColumnInfo column;
      column.name = dialect::Spelling(row[2].ToText());
      column.kind = KindOfType(static_cast<Oid>(row[3].ToInt64()));
      column.key = row[4].ToInt64() != 0;
      const std::size_t number = static_cast<std::size_t>(row[1].ToInt64());
      if (info->by_number.size() < number) info->by_number.resize(number);
      info->by_number[number - 1] = column;
      info->columns.push_back(std::move(column));
    }
    if (info->columns.empty()) throw Error("No table with oid " + std::to_string(table));
    return *link_->tables.emplace(table, std::move(info)).first->second;
  }

  std::shared_ptr<PgPool> pool_;
  std::string schema_;
  std::unique_ptr<PgLink> link_;
};

class PostgresLock final : public DatabaseLock {
 public:
  explicit PostgresLock(std::shared_ptr<PgPool> pool)
      : pool_(std::move(pool)), link_(pool_->TakeLockLink()) {
    try {
      link_->Run(kLockSql.c_str());
    } catch (const Error& e) {
      throw Error(std::string("Application.Lock: the database lock was not taken: ") + e.what());
    }
  }

  // A session whose unlock fails is closed, which releases the lock as well.
  ~PostgresLock() override {
    try {
      link_->Run(kUnlockSql.c_str());
      pool_->GiveLockLink(std::move(link_));
    } catch (...) {
    }
  }

 private:
  static inline const std::string kLockSql =
      "SELECT pg_advisory_lock(" + std::to_string(kSiteLockKey) + ")";
  static inline const std::string kUnlockSql =
      "SELECT pg_advisory_unlock(" + std::to_string(kSiteLockKey) + ")";

  std::shared_ptr<PgPool> pool_;
  std::unique_ptr<PgLink> link_;
};

}  // namespace

std::unique_ptr<Backend> OpenPostgres(std::string_view location) {
  return std::make_unique<PostgresBackend>(ParseLocation(location));
}

void SetConnectionPoolLimits(const ConnectionPoolLimits& limits) {
  if (limits.max_connections == 0) throw Error("A connection pool needs at least one connection");
  std::lock_guard guard(limits_mutex);
  pool_limits = limits;
}

ConnectionPoolLimits GetConnectionPoolLimits() { return Limits(); }

void CloseIdleConnections() {
  std::vector<std::shared_ptr<PgPool>> pools;
  {
    PoolRegistry& registry = Pools();
    std::lock_guard guard(registry.mutex);
    for (auto& [uri, pool] : registry.pools) pools.push_back(pool);
  }
  for (auto& pool : pools) pool->CloseIdle();
}

std::unique_ptr<DatabaseLock> DatabaseLock::Acquire(std::string_view connection_string) {
  if (!IsPostgresConnectionString(connection_string)) return nullptr;
  const Location location =
      ParseLocation(connection_string.substr(connection_string.find(':') + 1));
  return std::make_unique<PostgresLock>(PoolFor(location.uri));
}

void CreateDatabaseAt(std::string_view connection_string, std::string_view schema_sql) {
  if (!IsPostgresConnectionString(connection_string)) {
    constexpr std::string_view kSqlite = "sqlite:";
    if (connection_string.size() < kSqlite.size() ||
        !EqualsIgnoreCase(connection_string.substr(0, kSqlite.size()), kSqlite)) {
      throw Error("'" + std::string(connection_string) +
                  "' is not a connection string of a database that can be created");
    }
    CreateDatabase(std::string(connection_string.substr(kSqlite.size())), schema_sql);
    return;
  }
  Location location = ParseLocation(connection_string.substr(connection_string.find(':') + 1));
  const std::string schema = std::move(location.schema);
  location.schema.clear();
  PostgresBackend backend(location);
  if (schema.empty()) {
    backend.ApplySchema(schema_sql);
    return;
  }
  PgLink& link = backend.link();
  link.Run("BEGIN");
  try {
    link.Run(("CREATE SCHEMA " + schema).c_str());
    link.Run(("SET LOCAL search_path TO " + schema).c_str());
    backend.ApplySchema(schema_sql);
    link.Run("COMMIT");
  } catch (...) {
    try {
      link.Run("ROLLBACK");
    } catch (const Error&) {
    }
    throw;
  }
}

std::string Describe(std::string_view uri) {
  std::string shown(uri);
  const std::size_t start = shown.find("://");
  if (start == std::string::npos) return shown;
  // Query parameters: "password=..." goes, the others stay in their order.
  if (const std::size_t query = shown.find('?', start + 3); query != std::string::npos) {
    std::string kept;
    for (std::string_view parameter : SplitText(std::string_view(shown).substr(query + 1), "&")) {
      const std::string_view name = parameter.substr(0, parameter.find('='));
      if (name == "password") continue;  // libpq's keywords are case-sensitive
      kept += (kept.empty() ? "?" : "&") + std::string(parameter);
    }
    shown = shown.substr(0, query) + kept;
  }
  const std::size_t at = shown.find('@', start + 3);
  const std::size_t path = shown.find_first_of("/?", start + 3);
  if (at == std::string::npos || (path != std::string::npos && path < at)) return shown;
  const std::size_t colon = shown.find(':', start + 3);
  if (colon != std::string::npos && colon < at) shown.erase(colon, at - colon);
  return shown;
}

}  // namespace quorix
