/*
 * Wraps the SQLite backend so that each call counted on its way to the database can be made to
 * fail, and tries a write at one failure point after another. A "faulty:" connection string leads
 * to the wrapper, whose counted methods share one process-wide counter, so one experiment runs at
 * a time. Arm registers the wrapper and restarts the counter, and must come before the page whose
 * calls are counted. The sweep builds a new site for each k, compares text snapshots of the
 * database and then repeats the write without a fault.
 */
#include "support/fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "quorix/error.h"
#include "quorix/object.h"

namespace quorix::testing {
namespace {

// Calls are numbered from 1, so 0 matches none and means no fault.
std::atomic<std::int64_t> fail_at{0};
std::atomic<std::int64_t> calls{0};
std::atomic<bool> fired{false};
// Set while a PageFaults lives: only the marked threads' calls count.
std::atomic<bool> page_threads_only{false};
thread_local bool page_thread = false;

// Throws before the caller forwards, so a failed call has not touched SQLite. Just one number
// matches: with k = 3, calls 1 and 2 pass, call 3 throws and call 4 passes again, which lets the
// page's cleanup reach the database.
void Count(std::string_view what) {
  // Refused calls leave before the counter moves, so background work cannot shift which call is
  // the k-th.
  if (page_threads_only && !page_thread) {
    throw Error("database call off the page's thread refused while faults are injected (" +
                std::string(what) + ")");
  }
  // Keeps the increment's own result: reading the counter again could show a number that another
  // thread has reached since.
  const std::int64_t call = ++calls;
  if (call == fail_at) {
    fired = true;
    throw Error("injected database fault at call " + std::to_string(call) + " (" +
                std::string(what) + ")");
  }
}

// Forwards to the SQLite backend; every call that reaches the database counts.
class FaultyBackend final : public Backend {
 public:
  explicit FaultyBackend(std::shared_ptr<Backend> sqlite) : sqlite_(std::move(sqlite)) {}

  QueryResult Query(std::string_view sql, std::span<const Variant> params) override {
    Count(sql);
    return sqlite_->Query(sql, params);
  }
  std::int64_t Execute(std::string_view sql, std::span<const Variant> params) override {
    Count(sql);
    return sqlite_->Execute(sql, params);
  }
  // Not counted, like QuoteIdentifier, MaxParameters and BeginWrite below, so no k falls on these.
  std::int64_t LastInsertId() override { return sqlite_->LastInsertId(); }
  const std::vector<ColumnInfo>& Columns(std::string_view table) override {
    Count("columns of " + std::string(table));
    return sqlite_->Columns(table);
  }
  std::string QuoteIdentifier(std::string_view name) const override {
    return sqlite_->QuoteIdentifier(name);
  }
  std::size_t MaxParameters() const override { return sqlite_->MaxParameters(); }
  std::string_view BeginWrite() const override { return sqlite_->BeginWrite(); }
  // Counts once, before the first row: a fault stops the whole query and does not strike between
  // two rows.
  void ForEachRow(std::string_view sql, std::span<const Variant> params,
                  const RowCallback& row) override {
    Count(sql);
    sqlite_->ForEachRow(sql, params, row);
  }
  std::optional<std::int64_t> TableVersion(std::string_view table) override {
    Count("version of " + std::string(table));
    return sqlite_->TableVersion(table);
  }
  void ApplySchema(std::string_view schema_sql) override {
    Count("schema");
    sqlite_->ApplySchema(schema_sql);
  }
  // One call to the counter, whatever the SQLite backend runs for it, because its inner statements
  // do not pass through this wrapper.
  std::int64_t InsertRow(std::string_view sql, std::span<const Variant> params,
                         std::string_view key_column) override {
    Count(sql);
    return sqlite_->InsertRow(sql, params, key_column);
  }

 private:
  std::shared_ptr<Backend> sqlite_;
};

// Opening counts too, so a fault can strike before the first statement. The wrapper shares
// ownership of the backend, which therefore outlives the local connection.
std::unique_ptr<Backend> OpenFaulty(std::string_view location) {
  Count("open");
  Connection sqlite;
  sqlite.Open("sqlite:" + std::string(location));
  return std::make_unique<FaultyBackend>(sqlite.shared_backend());
}

// Numbers the calls from here on. The backend is registered at the first Arm, so a "faulty:"
// string can be opened only after one, be it Arm(0).
void Arm(std::int64_t k) {
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterBackend("faulty", &OpenFaulty); });
  calls = 0;
  fired = false;
  fail_at = k;
}

// The input of the write with its connection string on the faulty backend.
PageInput FaultyInput(const WritePath& path, TestSite& site) {
  // Only ConnStr is redirected; ConnStr2 stays as the path's own input set it.
  PageInput input = path.input(site);
  input.application["ConnStr"] = FaultyConnStr(site.ConnStr());
  return input;
}

struct Outcome {
  std::string error;  // empty when the page raised none
  bool lock_held = false;
};

// Ends the page whether or not the call raised, since the lock is judged by what End answers.
// Errors of other types than Error are not caught and leave the sweep.
Outcome RunPage(const WritePath& path, TestSite& site) {
  MemoryPage page(FaultyInput(path, site));
  Outcome outcome;
  try {
    path.call(page);
  } catch (const Error& e) {
    outcome.error = e.what();
  }
  outcome.lock_held = page.End();
  return outcome;
}

constexpr std::string_view kSqlitePrefix = "sqlite:";

std::string Describe(const Snapshot& snapshot) {
  std::string text;
  for (const auto& [table, rows] : snapshot) {
    text += table + ":\n";
    for (const std::string& row : rows) text += "  " + row + "\n";
  }
  return text;
}

}  // namespace

// "sqlite:/tmp/x/main.db" becomes "faulty:/tmp/x/main.db"; OpenFaulty puts the SQLite prefix back
// before it opens the file.
std::string FaultyConnStr(std::string_view sqlite_conn_str) {
  if (!sqlite_conn_str.starts_with(kSqlitePrefix)) {
    throw Error("The faulty backend forwards to SQLite only, not to '" +
                std::string(sqlite_conn_str) + "'");
  }
  return "faulty:" + std::string(sqlite_conn_str.substr(kSqlitePrefix.size()));
}

PageFaults::PageFaults() {
  // Registers the backend, so pages can open "faulty:" strings before a fault is chosen.
  Arm(0);
  page_threads_only = true;
}

PageFaults::~PageFaults() {
  page_threads_only = false;
  quorix::testing::Arm(0);
}

void PageFaults::Arm(std::int64_t k) { quorix::testing::Arm(k); }

// Stays true until the next Arm clears it, so ask before arming again.
bool PageFaults::Fired() const { return fired; }

FaultyPageThread::FaultyPageThread() { page_thread = true; }

// Clears the mark instead of restoring an earlier value, so these objects must not be nested on
// one thread.
FaultyPageThread::~FaultyPageThread() { page_thread = false; }

std::string Difference(const Snapshot& from, const Snapshot& to) {
  std::string text;
  std::set<std::string> tables;
  for (const Snapshot* snapshot : {&from, &to}) {
    for (const auto& [table, rows] : *snapshot) tables.insert(table);
  }
  // Stands for a table that one side lacks. A table that is missing on one side and empty on the
  // other therefore gives no text.
  const std::vector<std::string> none;
  for (const std::string& table : tables) {
    const auto a = from.find(table), b = to.find(table);
    const std::vector<std::string>& before = a == from.end() ? none : a->second;
    const std::vector<std::string>& after = b == to.end() ? none : b->second;
    if (before == after) continue;
    text += table + ":\n";
    for (const std::string& row : before) {
      // Rows are looked up by their text alone: a table whose rows differ only in order or in
      // repeats is named with no lines under it.
      if (std::find(after.begin(), after.end(), row) == after.end()) text += "  - " + row + "\n";
    }
    for (const std::string& row : after) {
      if (std::find(before.begin(), before.end(), row) == before.end()) text += "  + " + row + "\n";
    }
  }
  return text.empty() ? "(no difference)\n" : text;
}

// Works on SQLite only, as it reads sqlite_master and rowid. Where sqlite_sequence exists it is
// listed too, so two states that differ only in their AUTOINCREMENT counters compare unequal.
Snapshot SnapshotOf(Connection& db, const std::set<std::string, std::less<>>& varying) {
  Snapshot snapshot;
  const QueryResult tables =
      db.backend().Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {});
  for (const std::vector<Variant>& table : tables.rows) {
    const std::string name = table.at(0).ToText();
    // The bank's version is a fresh random value at every change, an opaque mark for
    // readers that keep ids in memory: two runs of one write differ there by design.
    if (name == "TableVersion") continue;
    // Makes the entry even when no row follows, so an empty table differs from a missing one.
    std::vector<std::string>& texts = snapshot[name];
    const QueryResult rows =
        db.backend().Query("SELECT * FROM \"" + name + "\" ORDER BY rowid", {});
    for (const std::vector<Variant>& values : rows.rows) {
      std::string row;
      for (std::size_t i = 0; i < values.size(); ++i) {
        const Variant& value = values[i];
        std::string text = value.IsNull() ? std::string("<null>") : value.ToText();
        // Null and empty text stay visible in a varying column. With the second of three columns
        // varying, the values 7, a time and null become "7|<set>|<null>|".
        if (!value.IsNull() && !text.empty() && i < rows.columns.size() &&
            varying.contains(rows.columns[i])) {
          text = "<set>";
        }
        row += text + "|";
      }
      texts.push_back(std::move(row));
    }
  }
  return snapshot;
}

// The closure owns its copies of the names and arguments, so one PageCall can run many times, as
// the sweep does.
PageCall MethodCall(std::string progid, std::string method, std::vector<Variant> args) {
  return [progid = std::move(progid), method = std::move(method),
          args = std::move(args)](MemoryPage& page) {
    ObjectRef object = CreateObject(progid);
    // As the host does: the object's end runs also when the method raised.
    struct Ender {
      ObjectRef& object;
      ~Ender() {
        // A destructor that throws ends the program, so an Error from OnEndPage is dropped here.
        try {
          Call(*object, "OnEndPage");
        } catch (const Error&) {
        }
      }
    };
    Call(*object, "OnStartPage", page.Context());
    // Made only after OnStartPage returned: an object whose start raised gets no OnEndPage.
    Ender ender{object};
    object->Invoke(method, args);
  };
}

Snapshot CleanRun(const WritePath& path) {
  TestSite site;
  path.arrange(site);
  // Needed without a fault too: it registers the backend and clears a number left armed.
  Arm(0);
  const Outcome outcome = RunPage(path, site);
  EXPECT_EQ(outcome.error, "") << "the write fails without a fault";
  EXPECT_FALSE(outcome.lock_held);
  return SnapshotOf(site.db());
}

// For a write of four counted calls, k = 1 to 4 each fail once, k = 5 is never reached, and the
// answer is 4.
int SweepFaults(const WritePath& path, std::vector<Snapshot> allowed) {
  const Snapshot clean = CleanRun(path);
  if (allowed.empty()) {
    TestSite site;
    path.arrange(site);
    // The state before the write comes first, because the check below compares the front with the
    // clean result. A caller's own list must also begin with a state that differs from it.
    allowed = {SnapshotOf(site.db()), clean};
  }
  EXPECT_NE(allowed.front(), clean) << "the clean run wrote nothing";
  for (std::int64_t k = 1;; ++k) {
    TestSite site;
    path.arrange(site);
    Arm(k);
    const Outcome outcome = RunPage(path, site);
    // Read before Arm(0), which clears the mark. Disarming then keeps the retry free of faults.
    const bool failed = fired;
    Arm(0);
    if (!failed) {
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(SnapshotOf(site.db()), clean) << "a run without a fault differs from the clean run";
      return static_cast<int>(k - 1);
    }
    SCOPED_TRACE("fault at call " + std::to_string(k));
    // A page that swallows the fault or reports another error in its place fails here.
    EXPECT_NE(outcome.error.find("injected database fault"), std::string::npos)
        << "the fault did not reach the page; it raised '" << outcome.error << "'";
    EXPECT_FALSE(outcome.lock_held) << "the application lock was left held";
    const Snapshot now = SnapshotOf(site.db());
    bool whole_or_none = false;
    for (const Snapshot& state : allowed) whole_or_none = whole_or_none || now == state;
    EXPECT_TRUE(whole_or_none) << "the database holds part of the write:\n" << Describe(now);

    // Runs on the same site, over whatever the failed attempt left, not on a fresh one.
    const Outcome retry = RunPage(path, site);
    EXPECT_EQ(retry.error, "") << "the write retried after the fault fails";
    EXPECT_FALSE(retry.lock_held);
    EXPECT_EQ(SnapshotOf(site.db()), clean) << "the retried write ends elsewhere than a clean run";
    // Stops at the first k that fails a check. HasFailure looks at the whole test, so an earlier
    // failure ends the sweep here as well.
    if (::testing::Test::HasFailure()) return static_cast<int>(k);
  }
}

}  // namespace quorix::testing
