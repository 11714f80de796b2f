// One examinee's exam start through the library, on SQLite and on PostgreSQL side by
// side in one run: the login with a temporary account of the paper's own database,
// the drawing of 60 questions from a bank of 6,000, and the answer sheet, for one
// examinee at a time and for eight at once. The
// PostgreSQL cases need a server (QUORIX_TEST_POSTGRES, as for the tests) and are
// skipped without one. Also a single-row key lookup, the floor of each backend.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "quorix/composition.h"
#include "quorix/database.h"
#include "quorix/date.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"
#include "quorix/text.h"
#include "support/test_support.h"

namespace quorix {
namespace {

constexpr int kAccounts = 1000;

struct ExamSite {
  std::unique_ptr<testing::TempDir> dir;
  std::unique_ptr<testing::PostgresDatabase> postgres;
  std::string conn_str, conn_str2;
  Connection db;
  std::atomic<int> next_account = 0;
};

void Fill(ExamSite& site) {
  Connection& db = site.db;
  {
    Transaction transaction(db);
    for (int i = 0; i < 6000; ++i) {
      const Variant values[] = {"题目（&nbsp;&nbsp;）", "A、甲<br />B、乙", "A", i % 6};
      db.Execute(
          "INSERT INTO Question (Question_Title, Question_Content, Question_Answer, "
          "Question_Type, Question_Category, Question_Admin) VALUES (?, ?, ?, ?, 1, 1)",
          values);
    }
    PaperComposition composition;
    composition.points_text = {"1", "2", "3", "4", "5", "6"};
    composition.partial_percent = 50;
    composition.type_counts = {10, 10, 10, 10, 10, 10};
    const StoredComposition stored = Format(composition);
    const Variant paper[] = {Date{Today().seconds - 86400}, Date{Today().seconds + 86400},
                             stored.paper_num, stored.paper_content};
    db.Execute(
        "INSERT INTO Paper (Paper_Id, Paper_Name, Paper_StartTime, Paper_EndTime, Paper_State, "
        "Paper_Type, Paper_Check, Paper_Num, Paper_Content, Paper_Question0, Paper_Question1, "
        "Paper_Question2, Paper_Question3, Paper_Question4, Paper_Question5, Paper_Practise, "
        "Paper_Vacancy, Paper_ChangeOption, Paper_AllNum) VALUES (1, '测验', ?, ?, 0, 0, 1, ?, "
        "?, 10, 10, 10, 10, 10, 10, 0, 0, 1, 210)",
        paper);
    db.backend().SyncKeySequence("Paper", "Paper_Id");
    transaction.Commit();
  }
  const std::string exam_str = site.conn_str2 + "/Paper1.mdb";
  CreateDatabaseAt(exam_str, ExamSchemaSql());
  Connection exam;
  exam.Open(exam_str);
  Transaction transaction(exam);
  for (int i = 0; i < kAccounts; ++i) {
    const Variant name[] = {"temp" + std::to_string(i)};
    exam.Execute(
        "INSERT INTO Users (Users_LoginName, Users_LoginPass, Users_Name) VALUES (?, 'pass', "
        "'考生')",
        name);
  }
  transaction.Commit();
}

// The site of a backend, made at first use and kept for the run; nothing without a
// PostgreSQL server.
ExamSite* Site(bool postgres) {
  // The connection pools are made first, so that they are still there when the sites
  // close their connections and drop their database at exit.
  static const bool pools_first = (CloseIdleConnections(), true);
  (void)pools_first;
  static std::unique_ptr<ExamSite> sites[2];
  static std::mutex making;  // the threads of a multi-threaded case come here at once
  std::lock_guard guard(making);
  std::unique_ptr<ExamSite>& site = sites[postgres];
  if (site) return site.get();
  if (postgres) {
    const char* server = std::getenv("QUORIX_TEST_POSTGRES");
    if (!server || !*server) return nullptr;
    site = std::make_unique<ExamSite>();
    site->postgres = std::make_unique<testing::PostgresDatabase>();
    site->conn_str = site->conn_str2 = site->postgres->uri();
    CreateDatabaseAt(site->conn_str, MainSchemaSql());
  } else {
    site = std::make_unique<ExamSite>();
    site->dir = std::make_unique<testing::TempDir>();
    std::filesystem::create_directory(site->dir->path() / "papers");
    site->conn_str = "sqlite:" + site->dir->File("main.db");
    site->conn_str2 = "sqlite:" + site->dir->File("papers");
    CreateDatabaseAt(site->conn_str, MainSchemaSql());
  }
  site->db.Open(site->conn_str);
  Fill(*site);
  return site.get();
}

Variant RunExamPage(const ExamSite& site, PageInput input, std::string_view method,
                    std::span<const Variant> args) {
  input.application["ConnStr"] = site.conn_str;
  input.application["ConnStr2"] = site.conn_str2;
  return testing::RunMethodPage("QuorixExam.Cls_Exam", std::move(input), method, args);
}

void BM_ExamStart(benchmark::State& state) {
  ExamSite* site = Site(state.range(0) == 1);
  if (!site) {
    state.SkipWithError("no PostgreSQL server (QUORIX_TEST_POSTGRES)");
    return;
  }
  for (auto _ : state) {
    PageInput login;
    login.form["Users_LoginName"] = {"temp" + std::to_string(site->next_account++ % kAccounts)};
    login.form["Users_LoginPass"] = {"pass"};
    RunExamPage(*site, login, "UsersLogin", {});
    PageInput exam;
    exam.cookies["Users_Paper"] = "1";
    const std::string drawn = RunExamPage(*site, exam, "GetQuestion", {}).ToText();
    std::vector<Variant> lists;
    for (std::string_view list : SplitText(drawn, "||")) lists.emplace_back(list);
    benchmark::DoNotOptimize(RunExamPage(*site, exam, "WriteQuestion", lists));
  }
}
// One examinee at a time, and eight at once as the threads of one host.
BENCHMARK(BM_ExamStart)
    ->ArgName("postgres")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

void BM_Baseline_KeyLookup(benchmark::State& state) {
  ExamSite* site = Site(state.range(0) == 1);
  if (!site) {
    state.SkipWithError("no PostgreSQL server (QUORIX_TEST_POSTGRES)");
    return;
  }
  const Variant key[] = {100};
  for (auto _ : state) {
    Connection conn;
    conn.Open(site->conn_str);
    Recordset rs;
    rs.Open("Select * From [Question] Where Question_Id=?", conn, key);
    benchmark::DoNotOptimize(rs.Field("Question_Title"));
  }
}
BENCHMARK(BM_Baseline_KeyLookup)
    ->ArgName("postgres")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorix
