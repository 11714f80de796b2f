// The database access layer: connections and record sets over a backend. The layer
// itself is backend-neutral; a backend is chosen by the connection string's prefix:
// "sqlite:" followed by the database file's path, or "postgresql://" (also
// "postgres://") followed by the rest of a libpq URI. On PostgreSQL an exam database
// "<URI>/Paper12.mdb" is the schema paper12 of the database that <URI> names.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/variant.h"

namespace quorix {

enum class ColumnKind { kInteger, kReal, kText, kDate };

struct ColumnInfo {
  std::string name;
  ColumnKind kind = ColumnKind::kText;
  bool key = false;  // the key that the database assigns
};

struct QueryResult {
  std::vector<std::string> columns;
  std::string table;  // the one table the columns come from; empty for expressions
  std::vector<std::vector<Variant>> rows;
};

// One row of a streamed read, as the statement gives it. The values are the callback's
// to take (moved out) and are valid only during the call.
using RowCallback = std::function<void(std::span<Variant> row)>;

// What a database engine offers the layer. Statements hold "?" placeholders; every
// value from outside is bound, never spliced into the text.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual QueryResult Query(std::string_view sql, std::span<const Variant> params) = 0;
  // Runs a statement; answers the number of rows it changed.
  virtual std::int64_t Execute(std::string_view sql, std::span<const Variant> params) = 0;
  virtual std::int64_t LastInsertId() = 0;
  virtual const std::vector<ColumnInfo>& Columns(std::string_view table) = 0;
  virtual std::string QuoteIdentifier(std::string_view name) const = 0;
  // Most values one statement may bind.
  virtual std::size_t MaxParameters() const = 0;
  // The statement that begins a transaction which will write, taking the write lock
  // at once so that its reads and writes see one state.
  virtual std::string_view BeginWrite() const = 0;

  // Hands each row of a query to `row` in order, for reads that only walk the rows.
  // The default reads them all through Query first; a backend that can step its
  // statement row by row overrides it and keeps no rows. A read on the same
  // connection from inside the callback may be refused while the statement runs.
  virtual void ForEachRow(std::string_view sql, std::span<const Variant> params,
                          const RowCallback& row);

  // A value of the table's version: it differs from the value read before whenever the
  // table's rows changed since in a way that a reader keeping them in memory must see
  // (for Question: rows added or deleted, or their Question_Id, Question_Type or
  // Question_Category changed; for QuestionRow, the version of Question's rows as a
  // whole: any change of a question). No value when this database keeps no version of the
  // table; readers then read the rows anew every time. The main schema keeps the
  // versions in the table TableVersion; a backend that keeps them up to date (SQLite,
  // with the triggers of its own part of the schema) reads them here.
  virtual std::optional<std::int64_t> TableVersion(std::string_view table);
  // Runs a schema script written in the forms of src/frame/schema/*.sql (SQLite's
  // types and keys), translated by PostgresSchemaSql on PostgreSQL; all or nothing.
  virtual void ApplySchema(std::string_view schema_sql) = 0;
  // Runs an INSERT and answers the key that the database assigned to `key_column`.
  virtual std::int64_t InsertRow(std::string_view sql, std::span<const Variant> params,
                                 std::string_view key_column);
  // After rows were stored with their keys given, the keys that the database assigns
  // next follow the largest one stored (SQLite does this by itself). On PostgreSQL the
  // table may name its schema ("paper12.Users").
  virtual void SyncKeySequence(std::string_view table, std::string_view key_column);
};

// Opens a backend for the location that follows the prefix; registered per prefix.
using BackendOpener = std::unique_ptr<Backend> (*)(std::string_view location);
void RegisterBackend(std::string_view prefix, BackendOpener opener);

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Raises Error when the connection is open already, when the string names no
  // known backend, or when the database does not exist (nothing is created).
  void Open(std::string_view connection_string);
  void Close();
  bool IsOpen() const { return backend_ != nullptr; }
  // The string it was opened with; empty when closed.
  const std::string& connection_string() const { return connection_string_; }
  // Whether a Transaction is under way on this connection.
  bool InTransaction() const { return open_transactions_ > 0; }
  std::int64_t Execute(std::string_view sql, std::span<const Variant> params = {});
  // Streams the rows of a query to `row` (see Backend::ForEachRow).
  void ForEachRow(std::string_view sql, std::span<const Variant> params, const RowCallback& row);

  // Raises Error when closed. A record set keeps the backend it was opened on, so
  // closing the connection under an open record set leaves that record set usable.
  Backend& backend();
  const std::shared_ptr<Backend>& shared_backend();

 private:
  friend class Transaction;
  std::shared_ptr<Backend> backend_;
  std::string connection_string_;
  int open_transactions_ = 0;  // Transactions under way on this connection
};

// A record set with keyset behaviour: the rows that matched when it was opened, in
// the query's order, the first one current.
class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  void Open(std::string_view sql, Connection& connection, std::span<const Variant> params = {});
  void Close();
  bool IsOpen() const { return backend_ != nullptr; }

  bool Eof() const;
  std::size_t RecordCount() const;
  // The current row's value; letter case of the name is ignored. Raises Error for an
  // unknown column or when there is no current row.
  const Variant& Field(std::string_view name) const;
  const Variant& Field(std::size_t index) const;
  // Sets the value that Update stores; the key cannot be set.
  void SetField(std::string_view name, const Variant& value);
  void MoveNext();

  // Starts a new row (also when the query matched nothing); Update inserts it and the
  // assigned key becomes readable in its field.
  void AddNew();
  // Stores the new row, or the changed fields of the current row. A value is
  // converted to its column's kind: a text into a whole-number column to the nearest
  // whole number, an exact half to the even one; a text into a date column must be a
  // date. Raises Error otherwise.
  void Update();
  // Deletes the current row; its fields cannot be read until MoveNext.
  void Delete();

 private:
  std::size_t ColumnIndex(std::string_view name) const;
  const ColumnInfo& TableColumn(std::size_t index);
  std::vector<Variant>& CurrentRow();

  std::shared_ptr<Backend> backend_;
  QueryResult result_;
  std::vector<ColumnInfo> columns_;  // of result_.table, in result_ order; filled on demand
  std::size_t position_ = 0;
  bool adding_ = false;
  bool deleted_ = false;  // the current row was deleted; MoveNext goes on
  std::vector<Variant> pending_;
  std::vector<bool> changed_;
};

// A query whose record set is closed on every way out of the scope.
class OpenQuery {
 public:
  OpenQuery(Recordset& recordset, std::string_view sql, Connection& connection,
            std::span<const Variant> params = {})
      : recordset_(recordset) {
    recordset_.Open(sql, connection, params);
  }
  ~OpenQuery() { recordset_.Close(); }
  OpenQuery(const OpenQuery&) = delete;
  OpenQuery& operator=(const OpenQuery&) = delete;

 private:
  Recordset& recordset_;
};

// A transaction for a scope: rows written all or not at all, rolled back when the
// scope is left without Commit, so a database error leaves nothing half-stored.
// A write transaction; one begun while another is under way on the same connection is
// a savepoint inside it, so that a write that makes its own transaction can also run as
// one part of a larger one (its rollback undoes that part alone).
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();
  // Keeps what ran before an error; a transaction that the database already rolled
  // back has nothing to keep, and the error that is leaving stays the one reported.
  void KeepAfterError() noexcept;

 private:
  std::string SavepointName() const;

  Connection& connection_;
  int depth_;  // 0: the outermost transaction
  bool ended_ = false;
};

// Converts a value for a column of that kind (the rule that Recordset::Update follows).
Variant ConvertForColumn(const Variant& value, ColumnKind kind, std::string_view column);

// The table definitions, as SQL scripts for SQLite (what CreateDatabase takes).
std::string_view MainSchemaSql();
// The main schema without its SQLite-only part (the triggers that keep TableVersion
// up to date), for a backend that translates the tables into its own dialect and
// then adds its own way of keeping the versions.
std::string_view PortableMainSchemaSql();
std::string_view ExamSchemaSql();
// Creates a database file with a schema; raises Error when the file exists already.
void CreateDatabase(const std::string& path, std::string_view schema_sql);
// Creates the database that a connection string names, with a schema: a SQLite file
// as CreateDatabase does; on PostgreSQL the tables in the database (which must
// exist), or for "<URI>/PaperN.mdb" the schema paperN with its tables. Raises Error,
// creating nothing, when the file, the schema or one of its tables exists already.
void CreateDatabaseAt(std::string_view connection_string, std::string_view schema_sql);

// While one of these lives, the SQLite files that the process opens from then on are
// checkpointed by a thread of their own every `tick` instead of inside the commit that
// fills the WAL: without waiting for anyone, and, at most once a second, truncating the
// WAL once it has grown past a few megabytes (which holds the writers back up to 200 ms
// while the readers finish), so that it stays bounded under a steady stream of writes.
// The threads borrow their handles from the pool of open files (a tick is skipped when
// it has none to spare), so that they never hold files beside its budget. A server
// turns it on; a one-shot process keeps SQLite's checkpoints in its commits.
// PostgreSQL connections are not touched. At most one lives at a time; its end stops
// the threads after a last checkpoint that empties the WAL.
class BackgroundCheckpoints {
 public:
  explicit BackgroundCheckpoints(std::chrono::milliseconds tick = std::chrono::milliseconds(100));
  ~BackgroundCheckpoints();
  BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
  BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;
};

// The schema dialect step: a script in SQLite's forms as PostgreSQL runs it.
// "INTEGER PRIMARY KEY [AUTOINCREMENT]" becomes an identity BIGINT key, INTEGER and
// INT become BIGINT, REAL, FLOAT and DOUBLE become DOUBLE PRECISION, DATETIME becomes
// TIMESTAMP(0), BLOB becomes BYTEA, "[Name]" becomes Name; PRAGMA statements,
// WITHOUT ROWID and COLLATE NOCASE are dropped. TEXT, indexes and views stay. Names
// stay unquoted, so PostgreSQL folds them to lower case and every statement may
// write them in any case.
std::string PostgresSchemaSql(std::string_view schema_sql);

// Whether the connection string names a PostgreSQL database.
bool IsPostgresConnectionString(std::string_view connection_string);

// The connections to one PostgreSQL database that a process keeps: at most
// `max_connections` open at once (exam schemas share their database's), and an Open
// that finds all of them in use waits up to `wait` for one, then raises Error.
struct ConnectionPoolLimits {
  std::size_t max_connections = 32;
  std::chrono::milliseconds wait{10000};
};
void SetConnectionPoolLimits(const ConnectionPoolLimits& limits);
ConnectionPoolLimits GetConnectionPoolLimits();
// Closes the idle pooled connections (those in use close when they come back).
void CloseIdleConnections();

// The part of Application.Lock that reaches other processes. On PostgreSQL it is an
// advisory lock on one key of the database, held on a connection of its own while
// the object lives; a process that dies releases it with its connection. On SQLite
// there is nothing to hold: write transactions (BeginWrite) serialise the processes.
class DatabaseLock {
 public:
  virtual ~DatabaseLock() = default;
  // Waits for the lock; nothing for a connection string that needs none.
  static std::unique_ptr<DatabaseLock> Acquire(std::string_view connection_string);
};

}  // namespace quorix
