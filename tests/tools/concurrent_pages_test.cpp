// Pages of separate processes on one database at once: the duplicate tests and their
// writes hold across processes (the SQLite file's write transaction, PostgreSQL's
// advisory lock), as they do across the threads of one process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/page_forms.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using nlohmann::json;

// The tests expect one winner and kProcesses - 1 refusals, so the number can change without
// touching them.
constexpr int kProcesses = 20;

class ConcurrentPagesTest : public ::testing::Test {
 protected:
  // Runs the same page in kProcesses quorix-page processes started together; answers
  // each response's body.
  std::vector<std::string> RunAtOnce(const char* progid, const char* method, const json& form) {
    const json description = {
        {"application", {{"ConnStr", site_.ConnStr()}, {"ConnStr2", site_.ConnStr2()}}},
        {"form", form},
        {"cookies", {{"AdminId002", "7"}, {"AdminType002", "1"}}},
        {"calls",
         {{{"object", "o"}, {"progid", progid}, {"method", method}, {"args", json::array()}}}}};
    // Has its full size before the first thread starts. Each thread writes only its own element,
    // so no lock is needed and no element moves.
    std::vector<testing::PageRun> runs(kProcesses);
    std::vector<std::thread> threads;
    for (testing::PageRun& run : runs) {
      // Every thread waits for its own tool process, which lets the processes overlap. The text is
      // captured by value, one copy per thread.
      threads.emplace_back([&run, text = description.dump()] { run = testing::RunPageTool(text); });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::string> bodies;
    for (const testing::PageRun& run : runs) {
      // Checked after all threads have joined, so the results are complete; the tool's error
      // output explains a bad status.
      EXPECT_EQ(run.status, 0) << run.err;
      const json report = json::parse(run.out);
      // Holds for the refused duplicates too: a refusal is an ordinary response body, not an
      // error.
      EXPECT_EQ(report["error"], nullptr) << report.dump();
      EXPECT_EQ(report["lock_held_after"], false);
      bodies.push_back(report["response"]["body"].get<std::string>());
    }
    return bodies;
  }

  std::int64_t Count(const std::string& sql) {
    Recordset rs;
    rs.Open(sql, site_.db());
    return rs.Field(0).ToInt64();
  }

  testing::TestSite site_;
};

// Counts bodies equal to the whole text, so a message with anything added is not counted.
int Occurrences(const std::vector<std::string>& bodies, const std::string& body) {
  return static_cast<int>(std::count(bodies.begin(), bodies.end(), body));
}

TEST_F(ConcurrentPagesTest, OnePaperNameAddedByManyProcessesIsStoredOnce) {
  // Gives the paper a question of type 0 to draw, as the form asks for one in All0.
  site_.db().Execute(
      "INSERT INTO Question (Question_Title, Question_Type, Question_Category, Question_Admin) "
      "VALUES ('题目', 0, 1, 7)");
  json form = testing::PaperForm("期末考试", "2026-01-05 08:00", "2026-02-05");
  form["All0"] = "1";
  const std::vector<std::string> bodies = RunAtOnce("QuorixExam.Cls_Paper", "PaperAdd", form);
  // One success and 19 refusals account for all 20 processes, whichever comes first. The row count
  // then shows that the refused ones stored nothing.
  EXPECT_EQ(Occurrences(bodies, "新考试添加成功！"), 1);
  EXPECT_EQ(Occurrences(bodies, "该考试已经存在，请重新选择！"), kProcesses - 1);
  EXPECT_EQ(Count("SELECT Count(*) FROM Paper"), 1);
}

TEST_F(ConcurrentPagesTest, OneQuestionAddedByManyProcessesIsStoredOnce) {
  const json form = {{"Question_Title", "地球是圆的（对）"},
                     {"Question_Content", ""},
                     {"Question_Category", "1"},
                     {"Question_Type", "0"}};
  // All processes send the same title, type and category, so whichever stores it first makes the
  // others duplicates.
  const std::vector<std::string> bodies = RunAtOnce("QuorixExam.Cls_Question", "QuestionAdd", form);
  EXPECT_EQ(Occurrences(bodies, "新试题添加成功！"), 1);
  EXPECT_EQ(Occurrences(bodies, "该试题已经存在，请查证后重试！"), kProcesses - 1);
  EXPECT_EQ(Count("SELECT Count(*) FROM Question"), 1);
}

TEST_F(ConcurrentPagesTest, OneTextImportedByManyProcessesStoresEveryQuestionOnce) {
  const json form = {{"Question_Content", "一（对）\n\n二（错）\n\n三（对）\n"},
                     {"Question_Type", "0"},
                     {"Question_Category", "1"}};
  const std::vector<std::string> bodies = RunAtOnce("QuorixExam.Cls_Question", "ImporDo", form);
  // An import reports success even when its questions are already there, so the bodies cannot show
  // who stored them and the table has to. Twenty imports of three questions would leave 60 rows if
  // none were recognised as duplicates.
  EXPECT_EQ(Occurrences(bodies, "选择题导入成功！"), kProcesses);
  EXPECT_EQ(Count("SELECT Count(*) FROM Question"), 3);
  // Three rows alone could be one title stored twice and another lost; three distinct titles rule
  // that out.
  EXPECT_EQ(Count("SELECT Count(DISTINCT Question_Title) FROM Question"), 3);
}

}  // namespace
}  // namespace quorix
