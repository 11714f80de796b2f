// The SQLite backend: one database file per connection, opened in WAL mode with a
// busy timeout so that concurrent requests wait for each other instead of failing.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "frame/sql_dialect.h"
#include "quorix/database.h"
#include "quorix/error.h"
#include "quorix/object.h"

namespace quorix {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// SQLite's own busy timeout backs off to sleeps of 100 ms, so a writer held back by a
// checkpoint of a few ms sleeps on long after the lock is free, and the pages waiting
// for it with it. Here a wait looks again every millisecond for its first 100 ms, then
// every 10 ms. `arg` is the handle's timeout in ms.
int WaitForTheLock(void* arg, int tries) {
  constexpr int kFineTries = 100;
  const int timeout_ms = *static_cast<const int*>(arg);
  const int waited_ms = tries <= kFineTries ? tries : kFineTries + (tries - kFineTries) * 10;
  if (waited_ms >= timeout_ms) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(tries < kFineTries ? 1 : 10));
  return 1;
}

bool DeclaredAsDate(const char* declared) {
  if (!declared) return false;
  std::string_view d(declared);
  return EqualsIgnoreCase(d, "DATETIME") || EqualsIgnoreCase(d, "DATE");
}

ColumnKind KindOfDeclared(std::string_view declared) {
  std::string upper(declared);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper.find("DATE") != std::string::npos) return ColumnKind::kDate;
  if (upper.find("INT") != std::string::npos) return ColumnKind::kInteger;
  if (upper.find("REAL") != std::string::npos || upper.find("DOUB") != std::string::npos ||
      upper.find("FLOA") != std::string::npos || upper.find("NUM") != std::string::npos) {
    return ColumnKind::kReal;
  }
  return ColumnKind::kText;
}

// Whether background threads checkpoint the file (see Checkpointer); when they do, the
// file's thread is started unless it runs.
bool CheckpointedInBackground(const std::string& path);

// Which of the triggers keeping TableVersion a file has: those of the whole table
// (adding, deleting, moving a question), and with them the one of a row's edit.
struct VersionTriggers {
  bool table = false;
  bool row = false;
};

// The columns of a prepared query as its rows are read: their names, which are dates,
// and the one table they all come from (empty if none). Read once per statement, and
// again when SQLite has prepared it anew (after a change of the schema).
struct RowShape {
  int prepared = -1;  // the statement's count of new preparations when read
  std::vector<std::string> columns;
  std::vector<bool> is_date;
  std::string table;
};

// One open database file with what is prepared on it. Opening a file costs more than
// a page's queries (SQLite reads the whole schema), so a closed connection hands its
// handle back to the process-wide pool, and the next open of the same file, on any
// thread, takes it up again with its statements still prepared.
struct SqliteHandle {
  SqliteHandle(std::string file, const struct stat& info) : path(std::move(file)) {
    device = info.st_dev;
    inode = info.st_ino;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
      sqlite3_close(db);
      throw Error("Connection.Open: cannot open '" + path + "': " + message);
    }
    SetBusyTimeout(kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    // The WAL and its index stay when the last connection closes, so that opening the
    // file again does not rebuild them.
    int persist = 1;
    sqlite3_file_control(db, nullptr, SQLITE_FCNTL_PERSIST_WAL, &persist);
    try {
      RunPlain("PRAGMA journal_mode=WAL");
      // With WAL, NORMAL keeps every commit safe from a crash of the process and syncs
      // at checkpoints only, so a page's many small writes do not each wait for the disk.
      RunPlain("PRAGMA synchronous=NORMAL");
    } catch (...) {
      Finish();
      throw;
    }
  }
  ~SqliteHandle() { Finish(); }
  SqliteHandle(const SqliteHandle&) = delete;
  SqliteHandle& operator=(const SqliteHandle&) = delete;

  // Commits checkpoint as SQLite does by itself, unless background threads do it;
  // a handle kept in the pool follows when that changes.
  void FollowCheckpoints() {
    const bool background = CheckpointedInBackground(path);
    if (background == checkpointed_in_background) return;
    RunPlain(background ? "PRAGMA wal_autocheckpoint=0" : "PRAGMA wal_autocheckpoint=1000");
    checkpointed_in_background = background;
  }

  void RunPlain(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : sqlite3_errmsg(db);
      sqlite3_free(message);
      throw Error("Database: '" + std::string(sql) + "' failed on " + path + ": " + text);
    }
  }

  // How long a statement waits for a lock that another connection holds.
  void SetBusyTimeout(int ms) {
    busy_timeout_ms = ms;
    sqlite3_busy_handler(db, ms > 0 ? WaitForTheLock : nullptr, &busy_timeout_ms);
  }

  // The file's page size, which a WAL file cannot change.
  int PageSize() {
    if (page_size == 0) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        page_size = sqlite3_column_int(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    return page_size > 0 ? page_size : 4096;
  }

  // Whether the handle is still the file at its path (not one replaced since).
  bool Serves(const struct stat& info) const {
    return info.st_dev == device && info.st_ino == inode;
  }

  void Finish() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    statements.clear();
    shapes.clear();
    sqlite3_close(db);
    db = nullptr;
  }

  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  sqlite3* db = nullptr;
  bool checkpointed_in_background = false;
  int busy_timeout_ms = 0;
  VersionTriggers version_triggers;  // kept once complete
  int page_size = 0;                 // 0 until read
  // Looked up by the caller's text as it is, without a copy of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements;
  std::unordered_map<sqlite3_stmt*, RowShape> shapes;  // of the statements that read
  std::map<std::string, std::vector<ColumnInfo>, std::less<>> columns;
};

// The open handles of the process, bounded by the open-file limit: each costs up to
// three files (the database, its WAL and its index). Idle handles wait the most
// recently closed last; when the budget is spent the least recently used idle one is
// closed, and when every handle is in use an open waits for one to come back.
class HandlePool {
 public:
  static HandlePool& Get() {
    // Never destroyed: connections may close during the process's exit.
    static HandlePool* pool = new HandlePool(BudgetFromFileLimit());
    return *pool;
  }

  // A handle of the file, taken from the idle ones or opened within the budget. Work
  // that may be skipped (`skippable`) gets nothing instead, at once, when every handle
  // is in use or the open fails: it never waits for a page, nor takes a file that a
  // page's open would then lack.
  std::unique_ptr<SqliteHandle> Take(const std::string& path, const struct stat& info,
                                     bool skippable = false) {
    std::unique_lock guard(mutex_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->path != path) continue;
      std::unique_ptr<SqliteHandle> handle = std::move(*it);
      idle_.erase(std::next(it).base());
      if (handle->Serves(info)) {
        ++held_by_thread;
        return handle;
      }
      --open_;  // the file was replaced: the old handle is closed here
      break;
    }
    if (!skippable) {
      Reserve(guard);
    } else if (!TryReserve(guard)) {
      return nullptr;
    }
    guard.unlock();
    std::unique_ptr<SqliteHandle> handle;
    try {
      handle = std::make_unique<SqliteHandle>(path, info);
    } catch (...) {
      std::lock_guard relock(mutex_);
      --open_;
      returned_.notify_one();
      if (skippable) return nullptr;
      throw;
    }
    ++held_by_thread;
    return handle;
  }

  void Give(std::unique_ptr<SqliteHandle> handle) {
    --held_by_thread;
    // Nothing may carry over to the next user: an open transaction is rolled back, and
    // a handle that cannot be cleaned is closed.
    if (!sqlite3_get_autocommit(handle->db)) {
      try {
        handle->RunPlain("ROLLBACK");
      } catch (const Error&) {
        handle.reset();
        std::lock_guard guard(mutex_);
        --open_;
        returned_.notify_one();
        return;
      }
    }
    // An idle handle keeps its statements and schema but not its page cache: in WAL
    // mode the next read transaction drops the cache anyway when any connection wrote
    // meanwhile, and kept, the caches of every idle handle would add up to the budget
    // times cache_size.
    sqlite3_db_release_memory(handle->db);
    std::lock_guard guard(mutex_);
    idle_.push_back(std::move(handle));
    returned_.notify_one();
  }

  // A handle that its user closed itself instead of giving it back.
  void Release() {
    --held_by_thread;
    std::lock_guard guard(mutex_);
    --open_;
    returned_.notify_one();
  }

  // Room for one more handle counted as open: the oldest idle handle is closed for it
  // when the budget is spent. With none idle, a thread that holds no handle waits a
  // while and then fails; one that holds a handle already goes over the budget, since
  // waiting there could wait for itself (each request holds few handles, so the
  // excess is bounded by the threads).
  void Reserve(std::unique_lock<std::mutex>& guard) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (!TryReserve(guard)) {
      if (held_by_thread > 0) {
        ++open_;
        return;
      }
      if (returned_.wait_until(guard, deadline) == std::cv_status::timeout && !TryReserve(guard)) {
        throw Error("Connection.Open: all " + std::to_string(budget_) +
                    " database handles of the host are in use");
      }
    }
  }

  // Room for one more handle without waiting: false when every handle is in use.
  bool TryReserve(std::unique_lock<std::mutex>& guard) {
    while (open_ >= budget_) {
      if (idle_.empty()) return false;
      std::unique_ptr<SqliteHandle> oldest = std::move(idle_.front());
      idle_.erase(idle_.begin());
      --open_;
      guard.unlock();
      oldest.reset();
      guard.lock();
    }
    ++open_;
    return true;
  }

  // The handles that the calling thread has taken and not given back.
  static thread_local int held_by_thread;

 private:
  explicit HandlePool(std::size_t budget) : budget_(budget) {}

  // A quarter of the open-file limit, the rest left for connections and files.
  static std::size_t BudgetFromFileLimit() {
    rlimit limit{};
    std::size_t files = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      files = static_cast<std::size_t>(limit.rlim_cur);
    }
    return std::clamp<std::size_t>(files / 4 / kFilesPerHandle, 2, 1000);
  }

  static constexpr std::size_t kFilesPerHandle = 3;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<SqliteHandle>> idle_;
  std::size_t open_ = 0;  // idle and in use
  const std::size_t budget_;
};

// Settings that SQLite takes only before its first use. It counts its memory under one
// process-wide mutex unless told otherwise; with many request threads that mutex is
// what they wait for. The statement journal (the pages a statement or a savepoint
// changed, as they were) goes to a temporary file past 64 KiB by default: a write of a
// result's marks passes that, and each of its pages then costs a write to the disk.
constexpr int kStatementJournalInMemory = 4 << 20;  // bytes per connection at most
void ConfigureOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory);
    return true;
  }();
  (void)configured;
}

thread_local int HandlePool::held_by_thread = 0;

// The threads of BackgroundCheckpoints, one per database file, so that no page's commit
// copies the WAL back into the database. Every tick a thread copies what the WAL holds
// without waiting for anyone (PASSIVE). A WAL that always has a reader is never started
// over by SQLite and would grow without end, so once it holds a few megabytes the
// thread waits briefly for the readers to move on and starts it over (RESTART): the
// writers then write the same file again from its start, and the file stays as large as
// what comes between two restarts. Once the writes pause for a tick, it empties the file
// (TRUNCATE): freeing a large file's blocks holds the writers back longest, so that is
// left for a moment when no one writes. The threads borrow their handles from the pool
// for the moment of the checkpoint: a handle of their own would hold files beside the
// pool's budget, and under a low open-file limit those are the files that the pages'
// opens then lack.
class Checkpointer {
 public:
  static constexpr off_t kRestartBytes = 4 << 20;
  // A restart, or the emptying of the file in a pause, holds the writers back while it
  // copies the last frames and waits for the readers to finish: 50 ms for each
  // kRestartBytes that the WAL holds (once at least, four times at most). Either is
  // tried at most every 20 ticks (two seconds by default), so that writers are held back
  // a tenth of the time at most, even when readers never let the file be emptied. The
  // last checkpoint, at the end, waits up to a second.
  static constexpr int kRestartWaitMs = 50;
  static constexpr off_t kRestartWaitSteps = 4;
  static constexpr int kRestartEveryTicks = 20;
  static constexpr int kLastWaitMs = 1000;

  explicit Checkpointer(std::chrono::milliseconds tick) : tick_(tick) {}

  ~Checkpointer() {
    std::unique_lock guard(mutex_);
    stopping_ = true;
    woken_.notify_all();
    for (auto& [path, thread] : threads_) {
      guard.unlock();
      thread.running.join();
      guard.lock();
    }
  }

  // Starts the thread of the file unless it runs; one whose file had gone is started
  // again.
  void Watch(const std::string& path) {
    std::lock_guard guard(mutex_);
    if (stopping_) return;
    auto found = threads_.find(path);
    if (found != threads_.end()) {
      if (!found->second.ended) return;
      found->second.running.join();
      threads_.erase(found);
    }
    Thread& thread = threads_[path];
    thread.running = std::thread([this, path, &thread] { Run(path, thread.ended); });
  }

 private:
  struct Thread {
    std::thread running;
    bool ended = false;  // under mutex_
  };

  // Ends when the file is gone (its paper deleted, say), so that no thread is left for
  // every file the process ever opened.
  void Run(const std::string& path, bool& ended) {
    WalState done;
    WalState seen;                                         // at the last tick
    auto tried = std::chrono::steady_clock::time_point{};  // a restart or an emptying
    std::unique_lock guard(mutex_);
    while (true) {
      const bool last = woken_.wait_for(guard, tick_, [this] { return stopping_; });
      guard.unlock();
      struct stat info {};
      const bool gone = ::stat(path.c_str(), &info) != 0;
      if (!gone) Checkpoint(path, info, last, done, seen, tried);
      guard.lock();
      if (last || gone) break;
    }
    ended = true;
  }

  // The WAL's size and time of change, as they stood after a checkpoint that copied
  // all of it: while they stay, there is nothing to do.
  struct WalState {
    off_t size = -1;
    timespec changed{};
    bool operator==(const WalState& other) const {
      return size == other.size && changed.tv_sec == other.changed.tv_sec &&
             changed.tv_nsec == other.changed.tv_nsec;
    }
  };

  // A restart or an emptying copies, holding the writers back, what the WAL got since
  // the last copy: a tick of writes under load, tens of ms of copying. Copies that hold
  // no one back go first, again while each finds much written during the one before, so
  // that little is left for the one that does.
  static void CatchUp(sqlite3* db, int& frames, int& copied) {
    constexpr int kFewFrames = 32;
    constexpr int kMostPasses = 8;
    for (int pass = 0; pass < kMostPasses; ++pass) {
      const int before = frames;
      if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) !=
              SQLITE_OK ||
          frames - before < kFewFrames) {
        return;
      }
    }
  }

  // A busy database, or a pool without a handle to spare, is left for the next tick.
  void Checkpoint(const std::string& path, const struct stat& info, bool last, WalState& done,
                  WalState& seen, std::chrono::steady_clock::time_point& tried) const {
    struct stat wal {};
    if (::stat((path + "-wal").c_str(), &wal) != 0 || wal.st_size == 0) return;
    const WalState now{wal.st_size, wal.st_mtim};
    const bool quiet = now == seen;  // nothing written since the last tick
    seen = now;
    if (now == done && !last) return;
    std::unique_ptr<SqliteHandle> handle = HandlePool::Get().Take(path, info, /*skippable=*/true);
    if (!handle) return;
    sqlite3* db = handle->db;
    int frames = 0, copied = 0;
    handle->SetBusyTimeout(0);
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    const auto now_time = std::chrono::steady_clock::now();
    const off_t held = static_cast<off_t>(frames) * handle->PageSize();
    const bool large_file = wal.st_size >= kRestartBytes;
    const bool due = now_time - tried >= kRestartEveryTicks * tick_;
    // The more the WAL holds, the longer the writers are held back for the readers to
    // move on, for a restart and for an emptying alike: both need the same of them.
    const int wait = kRestartWaitMs * static_cast<int>(std::clamp<off_t>(held / kRestartBytes, 1,
                                                                         kRestartWaitSteps));
    if (last || (quiet && large_file && due)) {
      tried = now_time;
      CatchUp(db, frames, copied);
      handle->SetBusyTimeout(last ? kLastWaitMs : wait);
      rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied);
    } else if (held >= kRestartBytes && due) {
      tried = now_time;
      CatchUp(db, frames, copied);
      handle->SetBusyTimeout(wait);
      rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, &frames, &copied);
    }
    handle->SetBusyTimeout(kBusyTimeoutMs);
    HandlePool::Get().Give(std::move(handle));
    if (rc == SQLITE_OK && frames == copied) {
      // What this checkpoint saw is copied; a later change of the WAL is seen by stat. A
      // large file is looked at again, to be emptied once the writes pause.
      done = large_file ? WalState{} : now;
    }
  }

  const std::chrono::milliseconds tick_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopping_ = false;
  std::map<std::string, Thread> threads_;
};

std::mutex checkpointer_mutex;
Checkpointer* checkpointer = nullptr;  // while a BackgroundCheckpoints lives

bool CheckpointedInBackground(const std::string& path) {
  std::lock_guard guard(checkpointer_mutex);
  if (!checkpointer) return false;
  checkpointer->Watch(path);
  return true;
}

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(const std::string& path) {
    ConfigureOnce();
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      throw Error("Connection.Open: the database file '" + path + "' does not exist");
    }
    handle_ = HandlePool::Get().Take(path, info);
    try {
      handle_->FollowCheckpoints();
    } catch (...) {
      HandlePool::Get().Give(std::move(handle_));
      throw;
    }
    db_ = handle_->db;
    path_ = &handle_->path;
  }

  ~SqliteBackend() override {
    try {
      HandlePool::Get().Give(std::move(handle_));
    } catch (...) {
      // Closing never fails the caller; the handle is simply closed.
      handle_.reset();
      HandlePool::Get().Release();
    }
  }

  QueryResult Query(std::string_view sql, std::span<const Variant> params) override {
    sqlite3_stmt* statement = Prepare(sql, params);
    Resetter reset{statement};
    // The first step comes before the columns: it is the step that prepares the
    // statement anew when the schema changed.
    int rc = sqlite3_step(statement);
    const RowShape& shape = ShapeOf(statement);
    QueryResult result;
    result.columns = shape.columns;
    result.table = shape.table;
    const int count = static_cast<int>(shape.columns.size());
    for (; rc == SQLITE_ROW; rc = sqlite3_step(statement)) {
      std::vector<Variant>& row = result.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        row.push_back(ReadColumn(statement, i, shape.is_date[static_cast<std::size_t>(i)]));
      }
    }
    if (rc != SQLITE_DONE) Fail("query", sql);
    return result;
  }

  // Steps the statement and hands each row over as it comes; one row's values at a time.
  void ForEachRow(std::string_view sql, std::span<const Variant> params,
                  const RowCallback& row) override {
    sqlite3_stmt* statement = Prepare(sql, params);
    Resetter reset{statement};
    int rc = sqlite3_step(statement);
    // Kept by the handle while the callback reads on (a shape is never moved).
    const std::vector<bool>& is_date = ShapeOf(statement).is_date;
    std::vector<Variant> values(is_date.size());
    for (; rc == SQLITE_ROW; rc = sqlite3_step(statement)) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = ReadColumn(statement, static_cast<int>(i), is_date[i]);
      }
      row(values);
    }
    if (rc != SQLITE_DONE) Fail("query", sql);
  }

  std::optional<std::int64_t> TableVersion(std::string_view table) override {
    // A file made before the versions were kept has no such table: no version; nor one
    // made before every change of a question set the version of its rows.
    const VersionTriggers triggers = FindVersionTriggers();
    if (!triggers.table) return std::nullopt;
    if (table == "QuestionRow" && !triggers.row) return std::nullopt;
    const Variant name[] = {std::string(table)};
    std::optional<std::int64_t> version;
    ForEachRow(kVersionSql, name, [&](std::span<Variant> values) {
      if (!values[0].IsNull()) version = values[0].ToInt64();
    });
    return version;
  }

  std::int64_t Execute(std::string_view sql, std::span<const Variant> params) override {
    ReopenIfStale();
    sqlite3_stmt* statement = Prepare(sql, params);
    Resetter reset{statement};
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail("statement", sql);
    return sqlite3_changes64(db_);
  }

  std::int64_t LastInsertId() override { return sqlite3_last_insert_rowid(db_); }

  const std::vector<ColumnInfo>& Columns(std::string_view table) override {
    auto it = handle_->columns.find(std::string(table));
    if (it != handle_->columns.end()) return it->second;
    std::vector<ColumnInfo> columns;
    const QueryResult info = Query("PRAGMA table_info(" + QuoteIdentifier(table) + ")", {});
    for (const auto& row : info.rows) {
      // cid, name, type, notnull, dflt_value, pk
      ColumnInfo column;
      column.name = row[1].ToText();
      column.kind = KindOfDeclared(row[2].IsNull() ? "" : row[2].ToText());
      column.key = row[5].ToDouble() != 0;
      columns.push_back(std::move(column));
    }
    if (columns.empty()) throw Error("No table '" + std::string(table) + "' in " + *path_);
    return handle_->columns.emplace(std::string(table), std::move(columns)).first->second;
  }

  std::string QuoteIdentifier(std::string_view name) const override {
    std::string quoted = "\"";
    for (char c : name) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + '"';
  }

  std::string_view BeginWrite() const override { return "BEGIN IMMEDIATE"; }

  void ApplySchema(std::string_view schema_sql) override {
    const std::string script =
        "SAVEPOINT quorix_schema;\n" + std::string(schema_sql) + "\n;RELEASE quorix_schema;";
    char* message = nullptr;
    if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      char* ignored = nullptr;
      sqlite3_exec(db_, "ROLLBACK TO quorix_schema; RELEASE quorix_schema;", nullptr, nullptr,
                   &ignored);
      sqlite3_free(ignored);
      throw Error("Cannot create the tables of " + *path_ + ": " + text);
    }
    handle_->columns.clear();
  }

  std::size_t MaxParameters() const override {
    return static_cast<std::size_t>(sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  }

 private:
  struct Resetter {
    sqlite3_stmt* statement;
    ~Resetter() {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
  };

  // A handle opened while its file could not be written stays read-only, and one of a
  // file replaced since serves the old file: before a write outside a transaction
  // either is exchanged for a fresh handle of the file as it is now. Not while a read
  // streams from the handle (a write from ForEachRow's callback): closing it would pull
  // the file from under that read, so the write fails instead.
  void ReopenIfStale() {
    if (!sqlite3_get_autocommit(db_)) return;
    struct stat info {};
    if (::stat(path_->c_str(), &info) != 0)
      throw Error("Database: the file '" + *path_ + "' is gone");
    if (handle_->Serves(info) && sqlite3_db_readonly(db_, "main") != 1) return;
    for (sqlite3_stmt* running = sqlite3_next_stmt(db_, nullptr); running != nullptr;
         running = sqlite3_next_stmt(db_, running)) {
      if (sqlite3_stmt_busy(running)) {
        throw Error("Database: the file '" + *path_ +
                    "' was replaced or could not be written when a read of it began; nothing "
                    "is written while that read runs");
      }
    }
    auto fresh = std::make_unique<SqliteHandle>(*path_, info);
    fresh->FollowCheckpoints();
    handle_ = std::move(fresh);  // the pool counts one handle for this connection still
    db_ = handle_->db;
    path_ = &handle_->path;
  }

  [[noreturn]] void Fail(const char* what, std::string_view sql) const {
    throw Error(std::string("Database ") + what + " failed (" + sqlite3_errmsg(db_) + ") in " +
                *path_ + ": " + std::string(sql));
  }

  static constexpr std::string_view kVersionSql =
      "SELECT TableVersion_Value FROM TableVersion WHERE TableVersion_Table = ?";

  // The table and the triggers of the schema's SQLite part (main_sqlite.sql) that keep
  // it: a version without its triggers would never change. Found complete, they are
  // kept with the handle, since the schema only ever adds them: a draw opens a
  // connection each time, and looking them up again cost more than the draw's read of
  // the version itself. Found incomplete (a file made before the versions were kept,
  // which the schema may bring up to date meanwhile), they are looked up again.
  VersionTriggers FindVersionTriggers() {
    if (handle_->version_triggers.row) return handle_->version_triggers;
    if (version_triggers_) return *version_triggers_;
    int kept_by_table = 0;
    bool edited = false;
    ForEachRow(
        "SELECT name FROM sqlite_master WHERE (type = 'table' AND name = 'TableVersion') OR "
        "(type = 'trigger' AND tbl_name = 'Question' AND name IN ('Question_Added', "
        "'Question_Deleted', 'Question_Moved', 'Question_Edited'))",
        {}, [&](std::span<Variant> row) {
          if (row[0].ToText() == "Question_Edited") {
            edited = true;
          } else {
            ++kept_by_table;
          }
        });
    VersionTriggers found;
    found.table = kept_by_table == 4;
    found.row = found.table && edited;
    if (found.row) handle_->version_triggers = found;
    version_triggers_ = found;
    return found;
  }

  const RowShape& ShapeOf(sqlite3_stmt* statement) {
    RowShape& shape = handle_->shapes[statement];
    const int prepared = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (shape.prepared == prepared) return shape;
    shape = RowShape{};
    shape.prepared = prepared;
    const int count = sqlite3_column_count(statement);
    bool one_table = count > 0;
    for (int i = 0; i < count; ++i) {
      shape.columns.emplace_back(sqlite3_column_name(statement, i));
      shape.is_date.push_back(DeclaredAsDate(sqlite3_column_decltype(statement, i)));
      const char* table = sqlite3_column_table_name(statement, i);
      const char* origin = sqlite3_column_origin_name(statement, i);
      // A renamed column would be written under its new name: such rows stay read-only.
      const bool read_as_is = table && origin && EqualsIgnoreCase(origin, shape.columns.back());
      if (read_as_is && i == 0) {
        shape.table = table;
      } else if (!read_as_is || shape.table != table) {
        one_table = false;
      }
    }
    if (!one_table) shape.table.clear();
    return shape;
  }

  // Prepared once per open file and text, then reused.
  sqlite3_stmt* Prepare(std::string_view sql, std::span<const Variant> params) {
    auto it = handle_->statements.find(sql);
    sqlite3_stmt* statement;
    if (it != handle_->statements.end()) {
      statement = it->second;
      // A streamed read of the same text is still stepping it (a read from inside
      // ForEachRow's callback): running it again would reset the outer read.
      if (sqlite3_stmt_busy(statement)) {
        throw Error("Database statement is still running a read: " + std::string(sql));
      }
    } else {
      const std::string text = dialect::TranslateQuery(sql, dialect::Engine::kSqlite).sql;
      const char* tail = nullptr;
      if (sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()),
                             SQLITE_PREPARE_PERSISTENT, &statement, &tail) != SQLITE_OK) {
        Fail("statement preparation", sql);
      }
      if (!statement) throw Error("Database statement is empty: " + std::string(sql));
      // One statement per text: anything after it would be dropped without a word.
      const std::string_view rest =
          std::string_view(text).substr(static_cast<std::size_t>(tail - text.data()));
      if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(statement);
        throw Error("Database statement holds more than one statement: " + std::string(sql));
      }
      handle_->statements.emplace(std::string(sql), statement);
    }
    const int expected = sqlite3_bind_parameter_count(statement);
    if (static_cast<std::size_t>(expected) != params.size()) {
      throw Error("Database statement takes " + std::to_string(expected) + " values, " +
                  std::to_string(params.size()) + " given: " + std::string(sql));
    }
    for (int i = 0; i < expected; ++i) Bind(statement, i + 1, params[static_cast<std::size_t>(i)]);
    return statement;
  }

  void Bind(sqlite3_stmt* statement, int index, const Variant& value) {
    int rc = SQLITE_OK;
    switch (value.type()) {
      case VariantType::kEmpty:
      case VariantType::kNull:
        rc = sqlite3_bind_null(statement, index);
        break;
      case VariantType::kBool:
      case VariantType::kInt16:
      case VariantType::kInt32:
        rc = sqlite3_bind_int64(statement, index, value.ToInt64());
        break;
      case VariantType::kDouble:
        rc = sqlite3_bind_double(statement, index, value.ToDouble());
        break;
      case VariantType::kText: {
        const std::string& text = *value.AsText();
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
      case VariantType::kDate: {
        const std::string text = FormatDate(value.ToDate());
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
      case VariantType::kObject:
        throw Error("Database: an object cannot be stored");
    }
    if (rc != SQLITE_OK) Fail("binding", sqlite3_sql(statement));
  }

  static Variant ReadColumn(sqlite3_stmt* statement, int i, bool is_date) {
    switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER:
        return Variant::FromInt64(sqlite3_column_int64(statement, i));
      case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(statement, i));
      case SQLITE_NULL:
        return Variant::Null();
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        std::string value(text ? text : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        if (is_date) {
          if (std::optional<Date> date = ParseDate(value)) return Variant(*date);
        }
        return Variant(std::move(value));
      }
    }
  }

  std::unique_ptr<SqliteHandle> handle_;
  std::optional<VersionTriggers> version_triggers_;  // while incomplete: once per connection
  sqlite3* db_ = nullptr;
  const std::string* path_ = nullptr;
};

}  // namespace

BackgroundCheckpoints::BackgroundCheckpoints(std::chrono::milliseconds tick) {
  std::lock_guard guard(checkpointer_mutex);
  if (checkpointer) throw Error("Database: background checkpoints are on already");
  checkpointer = new Checkpointer(tick);
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  Checkpointer* ending = nullptr;
  {
    std::lock_guard guard(checkpointer_mutex);
    std::swap(ending, checkpointer);
  }
  delete ending;
}

std::unique_ptr<Backend> OpenSqlite(std::string_view location) {
  return std::make_unique<SqliteBackend>(std::string(location));
}

// The file is made under a temporary name beside its place and linked into place only
// with all its tables, so that a process killed on the way leaves no database without
// them (which, existing, would never be made again).
void CreateDatabase(const std::string& path, std::string_view schema_sql) {
  ConfigureOnce();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    throw Error("The database file '" + path + "' exists already");
  }
  std::string temporary = path + ".new-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    throw Error("Cannot create the database file '" + path +
                "': " + std::generic_category().message(errno));
  }
  ::close(fd);
  const auto fail = [&](const std::string& message) {
    std::filesystem::remove(temporary, ec);
    throw Error(message);
  };
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    fail("Cannot create the database file '" + path + "': " + message);
  }
  const std::string script = "PRAGMA journal_mode=WAL;\n" + std::string(schema_sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) fail("Cannot create the tables of '" + path + "': " + text);
  // link, unlike rename, refuses a file that appeared at the path meanwhile.
  if (::link(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    fail(error == EEXIST ? "The database file '" + path + "' exists already"
                         : "Cannot create the database file '" + path +
                               "': " + std::generic_category().message(error));
  }
  std::filesystem::remove(temporary, ec);
}

}  // namespace quorix
