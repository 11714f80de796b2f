// The access layer's cost over SQLite itself: one primary-key lookup through a record
// set against the same lookup on a raw prepared statement.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "quorix/database.h"
#include "support/test_support.h"

namespace quorix {
namespace {

// Both benchmarks read the same main.db, which Bank fills once with kRows questions. SharedBank
// builds it at its first call, ahead of the timed loops. One case opens a Recordset per lookup,
// and the other binds, steps and resets a single statement on its own SQLite connection.
constexpr int kRows = 10000;

struct Bank {
  Bank() {
    // One transaction around the inserts spares SQLite a commit per row.
    site.db().Execute("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      const Variant values[] = {"题目" + std::to_string(i), i % 6};
      site.db().Execute("INSERT INTO Question (Question_Title, Question_Type) VALUES (?, ?)",
                        values);
    }
    site.db().Execute("COMMIT");
  }
  testing::TestSite site;
};

Bank& SharedBank() {
  static Bank bank;
  return bank;
}

void BM_RecordsetKeyLookup(benchmark::State& state) {
  Connection& db = SharedBank().site.db();
  int id = 0;
  for (auto _ : state) {
    Recordset rs;
    // The ids run through 1 to 10000 and start over: id 9999 gives key 10000, id 10000 gives key 1
    // again.
    const Variant key[] = {id++ % kRows + 1};
    rs.Open("SELECT * FROM [Question] WHERE Question_Id = ?", db, key);
    benchmark::DoNotOptimize(rs.Field("Question_Title"));
  }
}
BENCHMARK(BM_RecordsetKeyLookup);

void BM_RawStatementKeyLookup(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((SharedBank().site.root() / "main.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                  nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM Question WHERE Question_Id = ?", -1, &statement, nullptr);
  int id = 0;
  for (auto _ : state) {
    sqlite3_bind_int(statement, 1, id++ % kRows + 1);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
    }
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}
BENCHMARK(BM_RawStatementKeyLookup);

}  // namespace
}  // namespace quorix
