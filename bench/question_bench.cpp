// The question import of the largest text the width limit allows, against inserting
// the same records with one prepared statement in one transaction on SQLite itself.
// The import should cost at most five times the plain insert.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

#include "quorix/memory_host.h"
#include "quorix/object.h"
#include "quorix/question_import.h"
#include "support/test_support.h"

namespace quorix {
namespace {

constexpr std::size_t kWidthLimit = 100000;

// Single-choice questions of two options, as typed, up to the width limit once encoded
// (every line break becomes "<br />", every empty line "<p></p>").
const std::string& LargestText() {
  static const std::string text = [] {
    std::string typed;
    std::size_t width = 0;
    for (int i = 0;; ++i) {
      const std::string number = std::to_string(i);
      const std::string block = "第" + number + "题（A）\nA、甲\nB、乙\n\n";
      // 第 题 （ ） 、甲 、乙: eight double-byte characters; two breaks and one empty line.
      const std::size_t block_width = number.size() + 1 + 2 * 1 + 8 * 2 + 2 * 6 + 7;
      if (width + block_width > kWidthLimit) break;
      typed += block;
      width += block_width;
    }
    return typed;
  }();
  return text;
}

void BM_ImportLargestText(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto site = std::make_unique<testing::TestSite>();
    PageInput input = site->Input();
    input.form["Question_Content"] = {LargestText()};
    input.form["Question_Type"] = {"1"};
    input.form["Question_Category"] = {"1"};
    input.cookies.emplace("AdminId002", "1");
    state.ResumeTiming();

    MemoryPage page(std::move(input));
    ObjectRef question = CreateObject("QuorixExam.Cls_Question");
    Call(*question, "OnStartPage", page.Context());
    Call(*question, "ImporDo");
    Call(*question, "OnEndPage");

    state.PauseTiming();
    if (page.Output().body != "选择题导入成功！") state.SkipWithError(page.Output().body.c_str());
    site.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportLargestText)->Unit(benchmark::kMillisecond);

void Check(int rc, sqlite3* db, benchmark::State& state) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
}

void BM_PreparedInsertOfTheSameRecords(benchmark::State& state) {
  // The records the import stores, read once outside the measurement.
  const question::ImportPlan plan = question::PlanImport(
      Call(*CreateObject("QuorixExam.Cls_Fun"), "HTMLEncode", LargestText()).ToText(), "1");
  state.counters["questions"] = static_cast<double>(plan.questions.size());
  for (auto _ : state) {
    state.PauseTiming();
    auto site = std::make_unique<testing::TestSite>();
    const std::string path = (site->root() / "main.db").string();
    state.ResumeTiming();

    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, state);
    Check(sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), db, state);
    Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, state);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO Question (Question_Title, Question_Answer, "
                             "Question_Content, Question_Category, Question_Type, Question_Admin) "
                             "VALUES (?, ?, ?, 1, ?, 1)",
                             -1, &insert, nullptr),
          db, state);
    for (const question::MarkedQuestion& q : plan.questions) {
      sqlite3_bind_text(insert, 1, q.title.data(), static_cast<int>(q.title.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, q.answer->data(), static_cast<int>(q.answer->size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, q.content.data(), static_cast<int>(q.content.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int(insert, 4, *q.type);
      Check(sqlite3_step(insert), db, state);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    sqlite3_close(db);

    state.PauseTiming();
    site.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PreparedInsertOfTheSameRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorix
