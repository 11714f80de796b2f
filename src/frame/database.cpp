/*
 * Runs SQL for the platform's Connection, Recordset and Transaction objects without their knowing
 * which database is behind them. Connection.Open picks a backend by the prefix of the connection
 * string and holds it by shared pointer; Execute and ForEachRow pass straight to it. A Recordset
 * takes its own share of that backend, reads the whole result into memory and writes edits back
 * one row at a time, found by the key column. Transaction objects on one connection nest by a
 * shared counter, so they must end in the reverse order of their start.
 */
#include "quorix/database.h"

#include <map>
#include <mutex>

#include "quorix/error.h"
#include "quorix/object.h"

namespace quorix {
namespace {

// The mutex guards openers. std::less<> lets Open search with a string_view without building a
// string, and it compares exactly, so a registered prefix matches only in the case it was
// registered in.
struct BackendRegistry {
  std::mutex mutex;
  std::map<std::string, BackendOpener, std::less<>> openers;
};

// Never destroyed: a thread that outlives main (a host's background sweep) may still
// open a connection while the process ends.
BackendRegistry& Registry() {
  static auto* const registry = new BackendRegistry;
  return *registry;
}

}  // namespace

// Registering a prefix again replaces its opener. Open tries the built-in prefixes first, so an
// opener registered as sqlite or postgres is not reached.
void RegisterBackend(std::string_view prefix, BackendOpener opener) {
  BackendRegistry& registry = Registry();
  std::lock_guard guard(registry.mutex);
  registry.openers[std::string(prefix)] = opener;
}

std::unique_ptr<Backend> OpenSqlite(std::string_view location);    // sqlite_backend.cpp
std::unique_ptr<Backend> OpenPostgres(std::string_view location);  // postgres_backend.cpp

namespace {

BackendOpener FindBuiltInBackend(std::string_view prefix) {
  if (EqualsIgnoreCase(prefix, "sqlite")) return &OpenSqlite;
  if (EqualsIgnoreCase(prefix, "postgresql") || EqualsIgnoreCase(prefix, "postgres")) {
    return &OpenPostgres;
  }
  return nullptr;
}

}  // namespace

bool IsPostgresConnectionString(std::string_view connection_string) {
  const std::size_t colon = connection_string.find(':');
  return colon != std::string_view::npos &&
         FindBuiltInBackend(connection_string.substr(0, colon)) == &OpenPostgres;
}

// --- Backend ------------------------------------------------------------------------

std::int64_t Backend::InsertRow(std::string_view sql, std::span<const Variant> params,
                                std::string_view) {
  // Relies on LastInsertId reporting the row just inserted, so nothing may run between the two
  // calls. The key column's name goes unused here.
  Execute(sql, params);
  return LastInsertId();
}

void Backend::SyncKeySequence(std::string_view, std::string_view) {}

// --- Backend ------------------------------------------------------------------------

void Backend::ForEachRow(std::string_view sql, std::span<const Variant> params,
                         const RowCallback& row) {
  // The whole result is in memory before the first row is handed over; a callback that throws ends
  // the loop.
  QueryResult result = Query(sql, params);
  for (std::vector<Variant>& values : result.rows) row(values);
}

std::optional<std::int64_t> Backend::TableVersion(std::string_view) { return std::nullopt; }

// --- Connection ---------------------------------------------------------------------

Connection::Connection() = default;
Connection::~Connection() = default;

void Connection::Open(std::string_view connection_string) {
  if (backend_) throw Error("Connection.Open: the connection is already open");
  const std::size_t colon = connection_string.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw Error("Connection.Open: '" + std::string(connection_string) +
                "' is not a connection string (expected 'sqlite:' and a database path, or "
                "'postgresql://' and a database URI)");
  }
  const std::string_view prefix = connection_string.substr(0, colon);
  BackendOpener opener = FindBuiltInBackend(prefix);
  if (!opener) {
    BackendRegistry& registry = Registry();
    std::lock_guard guard(registry.mutex);
    auto it = registry.openers.find(prefix);
    if (it != registry.openers.end()) opener = it->second;
  }
  if (!opener) {
    throw Error("Connection.Open: no database backend for '" + std::string(prefix) + ":'");
  }
  // For sqlite:site.db the backend receives site.db. The registry lock is already released here,
  // so a slow open holds up no other thread. An opener that throws leaves backend_ empty and the
  // connection closed.
  backend_ = opener(connection_string.substr(colon + 1));
  connection_string_ = connection_string;
}

// Drops only this object's share: a record set still open on the backend keeps it alive and goes
// on working.
void Connection::Close() {
  backend_.reset();
  connection_string_.clear();
}

std::int64_t Connection::Execute(std::string_view sql, std::span<const Variant> params) {
  return backend().Execute(sql, params);
}

void Connection::ForEachRow(std::string_view sql, std::span<const Variant> params,
                            const RowCallback& row) {
  backend().ForEachRow(sql, params, row);
}

Backend& Connection::backend() { return *shared_backend(); }

const std::shared_ptr<Backend>& Connection::shared_backend() {
  if (!backend_) throw Error("The connection is closed");
  return backend_;
}

// --- Recordset ----------------------------------------------------------------------

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::Open(std::string_view sql, Connection& connection,
                     std::span<const Variant> params) {
  if (backend_) throw Error("Recordset.Open: the record set is already open");
  std::shared_ptr<Backend> backend = connection.shared_backend();
  result_ = backend->Query(sql, params);
  // Stored only after the query succeeded, so a failed Open leaves the record set closed and free
  // to be opened again.
  backend_ = std::move(backend);
  columns_.clear();
  position_ = 0;
  adding_ = false;
  deleted_ = false;
  pending_.clear();
  changed_.clear();
}

void Recordset::Close() {
  backend_.reset();
  result_ = {};
  columns_.clear();
  position_ = 0;
  adding_ = false;
  deleted_ = false;
  pending_.clear();
  changed_.clear();
}

// A row started by AddNew counts as current, even in an empty result. A deleted row still counts
// too, until MoveNext passes it.
bool Recordset::Eof() const {
  if (!backend_) throw Error("Recordset.EOF: the record set is closed");
  return !adding_ && position_ >= result_.rows.size();
}

// Counts the rows held in memory, including deleted ones and those Update has inserted; zero when
// closed.
std::size_t Recordset::RecordCount() const { return result_.rows.size(); }

// With two columns of the same name the first one wins.
std::size_t Recordset::ColumnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < result_.columns.size(); ++i) {
    if (EqualsIgnoreCase(result_.columns[i], name)) return i;
  }
  throw Error("Recordset: no field '" + std::string(name) + "'");
}

// Decides which row is read or edited: the pending row while adding, otherwise the row at
// position_.
std::vector<Variant>& Recordset::CurrentRow() {
  if (adding_) return pending_;
  if (!backend_) throw Error("Recordset: the record set is closed");
  if (position_ >= result_.rows.size()) throw Error("Recordset: there is no current row (EOF)");
  if (deleted_) throw Error("Recordset: the current row was deleted");
  return result_.rows[position_];
}

const Variant& Recordset::Field(std::string_view name) const { return Field(ColumnIndex(name)); }

const Variant& Recordset::Field(std::size_t index) const {
  auto& row = const_cast<Recordset*>(this)->CurrentRow();
  if (index >= row.size()) throw Error("Recordset: no field " + std::to_string(index));
  return row[index];
}

void Recordset::SetField(std::string_view name, const Variant& value) {
  const std::size_t index = ColumnIndex(name);
  std::vector<Variant>& row = CurrentRow();
  // The key names the row that Update writes; the database assigns it to a new one.
  if (TableColumn(index).key) {
    throw Error("Recordset: the key " + result_.columns[index] + " cannot be set");
  }
  // changed_ is empty after Open and after an inserted row, so it gets its size here; later calls
  // keep the marks already set.
  if (changed_.size() != row.size()) changed_.assign(row.size(), false);
  // The conversion may raise, and it comes before the store and the mark, so a rejected value
  // leaves the row as it was.
  row[index] = ConvertForColumn(value, TableColumn(index).kind, result_.columns[index]);
  changed_[index] = true;
}

void Recordset::MoveNext() {
  if (!backend_) throw Error("Recordset.MoveNext: the record set is closed");
  if (adding_) throw Error("Recordset.MoveNext: a new row is pending; call Update first");
  // Stops at rows.size(), the Eof position, so further calls there have no effect.
  if (position_ < result_.rows.size()) ++position_;
  deleted_ = false;
}

const ColumnInfo& Recordset::TableColumn(std::size_t index) {
  if (result_.table.empty()) {
    throw Error("Recordset: the query does not read one table, so its rows cannot be changed");
  }
  // Column details are fetched when first needed for an edit, so a record set that is only read
  // does not ask for them. A result column whose name the table lacks raises.
  if (columns_.empty()) {
    const std::vector<ColumnInfo>& table_columns = backend_->Columns(result_.table);
    for (const std::string& name : result_.columns) {
      const ColumnInfo* found = nullptr;
      for (const ColumnInfo& c : table_columns) {
        if (EqualsIgnoreCase(c.name, name)) found = &c;
      }
      if (!found) throw Error("Recordset: '" + name + "' is not a column of " + result_.table);
      columns_.push_back(*found);
    }
  }
  return columns_.at(index);
}

// Starts a row of nulls in memory only; nothing reaches the database before Update. Calling it
// again discards the values set so far.
void Recordset::AddNew() {
  if (!backend_) throw Error("Recordset.AddNew: the record set is closed");
  if (result_.table.empty()) {
    throw Error("Recordset.AddNew: the query does not read one table");
  }
  adding_ = true;
  pending_.assign(result_.columns.size(), Variant::Null());
  changed_.assign(result_.columns.size(), false);
}

// Writes only the columns marked by SetField. With name and price changed, an existing row gives
// UPDATE t SET name = ?, price = ? WHERE id = ?, and a new one INSERT INTO t (name, price) VALUES
// (?, ?), with the names quoted by the backend. An existing row with nothing changed runs no
// statement.
void Recordset::Update() {
  if (!backend_) throw Error("Recordset.Update: the record set is closed");
  std::vector<Variant>& row = CurrentRow();
  if (changed_.size() != row.size()) changed_.assign(row.size(), false);
  std::string names, placeholders, assignments;
  std::vector<Variant> values;
  // The value row.size() stands for no key column found.
  std::size_t key_index = row.size();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (TableColumn(i).key) key_index = i;
    if (!changed_[i]) continue;
    const std::string quoted = backend_->QuoteIdentifier(result_.columns[i]);
    names += (names.empty() ? "" : ", ") + quoted;
    placeholders += placeholders.empty() ? "?" : ", ?";
    assignments += (assignments.empty() ? "" : ", ") + quoted + " = ?";
    // Pushed in the same pass that builds the text, so the values line up with the question marks.
    values.push_back(row[i]);
  }
  const std::string table = backend_->QuoteIdentifier(result_.table);
  if (adding_) {
    const std::string sql =
        names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                      : "INSERT INTO " + table + " (" + names + ") VALUES (" + placeholders + ")";
    // When the query reads the key, the new id is stored in the row, so a later Update or Delete
    // can find it.
    if (key_index < row.size()) {
      row[key_index] =
          Variant::FromInt64(backend_->InsertRow(sql, values, result_.columns[key_index]));
    } else {
      backend_->Execute(sql, values);
    }
    // Reached only when the insert succeeded; a failure leaves the row pending for another Update.
    // The new row goes at the end, whatever the query's order, and becomes the current one.
    result_.rows.push_back(std::move(pending_));
    position_ = result_.rows.size() - 1;
    adding_ = false;
    pending_.clear();
  } else if (!values.empty()) {
    if (key_index == row.size()) {
      throw Error("Recordset.Update: the query does not read the key of " + result_.table);
    }
    // The key comes last because its question mark is in the WHERE clause, after the assignments.
    values.push_back(row[key_index]);
    const std::int64_t changed =
        backend_->Execute("UPDATE " + table + " SET " + assignments + " WHERE " +
                              backend_->QuoteIdentifier(result_.columns[key_index]) + " = ?",
                          values);
    // The row was read before; another request may have deleted it since.
    if (changed == 0) {
      throw Error("Recordset.Update: the row of " + result_.table + " with key " +
                  row[key_index].ToText() + " no longer exists");
    }
  }
  // After an insert, row still refers to the emptied pending_, so this empties changed_ as well;
  // the next SetField or Update sizes it again.
  changed_.assign(row.size(), false);
}

// The row stays in the result, so positions and RecordCount do not shift; deleted_ makes reading
// or changing it raise until MoveNext.
void Recordset::Delete() {
  if (adding_) throw Error("Recordset.Delete: a new row is pending");
  std::vector<Variant>& row = CurrentRow();
  std::size_t key_index = row.size();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (TableColumn(i).key) key_index = i;
  }
  if (key_index == row.size()) {
    throw Error("Recordset.Delete: the query does not read the key of " + result_.table);
  }
  const Variant key[] = {row[key_index]};
  backend_->Execute("DELETE FROM " + backend_->QuoteIdentifier(result_.table) + " WHERE " +
                        backend_->QuoteIdentifier(result_.columns[key_index]) + " = ?",
                    key);
  deleted_ = true;
}

// --- Transaction --------------------------------------------------------------------

Transaction::Transaction(Connection& connection)
    : connection_(connection), depth_(connection.open_transactions_) {
  // The outermost object starts a real transaction; one created inside it, at depth 1, sets the
  // savepoint quorix_part_1.
  connection_.Execute(depth_ == 0 ? std::string(connection_.backend().BeginWrite())
                                  : "SAVEPOINT " + SavepointName());
  // Counted only after the statement succeeded: if it raises, the destructor does not run and
  // nothing would take the count back.
  ++connection_.open_transactions_;
}

Transaction::~Transaction() {
  if (ended_) return;
  --connection_.open_transactions_;
  try {
    if (depth_ == 0) {
      connection_.Execute("ROLLBACK");
    } else {
      // ROLLBACK TO undoes the work but leaves the savepoint in place, so RELEASE is needed to
      // remove it.
      connection_.Execute("ROLLBACK TO " + SavepointName());
      connection_.Execute("RELEASE " + SavepointName());
    }
  } catch (const Error&) {
    // The error that left the scope is the one to report.
  }
}

// A nested commit only merges its work into the enclosing transaction, which can still roll it
// back. If the statement fails, ended_ stays false and the destructor rolls back.
void Transaction::Commit() {
  connection_.Execute(depth_ == 0 ? std::string("COMMIT") : "RELEASE " + SavepointName());
  ended_ = true;
  --connection_.open_transactions_;
}

std::string Transaction::SavepointName() const { return "quorix_part_" + std::to_string(depth_); }

// A failed commit raises nothing here; the destructor then rolls back.
void Transaction::KeepAfterError() noexcept {
  try {
    Commit();
  } catch (const Error&) {
  }
}

// Null passes unchanged for any column kind. Other values take the column's own type, and a failed
// conversion raises again with the column's name in front.
Variant ConvertForColumn(const Variant& value, ColumnKind kind, std::string_view column) {
  if (value.IsNull()) return value;
  try {
    switch (kind) {
      case ColumnKind::kInteger:
        return Variant::FromInt64(value.ToInt64());
      case ColumnKind::kReal:
        return Variant(value.ToDouble());
      case ColumnKind::kText:
        return Variant(value.ToText());
      case ColumnKind::kDate:
        return Variant(value.ToDate());
    }
  } catch (const Error& e) {
    throw Error("Column " + std::string(column) + " cannot take the value: " + e.what());
  }
  return value;
}

}  // namespace quorix
