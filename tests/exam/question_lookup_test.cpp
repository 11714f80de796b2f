// The rows of the bank kept in memory for the sheet and the grading: read once, and read
// again after any change of a question, by any connection or process.
#include "exam/question_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace quorix::exam {
namespace {

class QuestionRowsTest : public ::testing::Test {
 protected:
  testing::TestSite site;
  Connection& db = site.db();

  std::int64_t Add(const std::string& title, const std::string& answer) {
    const Variant values[] = {title, answer};
    db.Execute(
        "INSERT INTO Question (Question_Title, Question_Answer, Question_Type) VALUES (?, ?, 0)",
        values);
    return db.backend().LastInsertId();
  }

  // "title/answer" of each id that the cache gives, in the order asked.
  static std::string Shown(const QuestionRows& rows, std::initializer_list<std::int64_t> ids) {
    std::string shown;
    for (std::int64_t id : ids) {
      const auto found = rows.find(id);
      shown += found == rows.end() ? std::string("-")
                                   : found->second->title + "/" + found->second->answer;
      shown += " ";
    }
    return shown;
  }
};

TEST_F(QuestionRowsTest, ReadOnceAndAgainAfterAnyChangeOfAQuestion) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  QuestionRowCache cache(1 << 20);
  const std::int64_t a = Add("甲", "对"), b = Add("乙", "错");
  Connection reader;
  reader.Open(site.ConnStr());
  const std::vector<std::int64_t> ids = {a, b, 999};
  EXPECT_EQ(Shown(cache.Rows(reader, ids), {a, b, 999}), "甲/对 乙/错 - ");
  EXPECT_EQ(cache.counts().rows, 2u);
  const std::size_t first = cache.counts().reads;
  // The kept rows; the id the bank does not hold is looked for again.
  const std::vector<std::int64_t> held = {b, a};
  EXPECT_EQ(Shown(cache.Rows(reader, held), {a, b}), "甲/对 乙/错 ");
  EXPECT_EQ(cache.counts().reads, first);

  // Each change by another connection is seen at the next lookup.
  const struct {
    const char* what;
    std::string sql;
    const char* shown;
  } changes[] = {
      {"an answer changed",
       "UPDATE Question SET Question_Answer = '错' WHERE Question_Id = " + std::to_string(a),
       "甲/错 乙/错 "},
      {"a title changed", "UPDATE Question SET Question_Title = '丙'", "丙/错 丙/错 "},
      {"a question deleted", "DELETE FROM Question WHERE Question_Id = " + std::to_string(b),
       "丙/错 - "},
  };
  for (const auto& change : changes) {
    db.Execute(change.sql);
    EXPECT_EQ(Shown(cache.Rows(reader, held), {a, b}), change.shown) << change.what;
  }
  // Another process's change too.
  const std::string file = site.root().string() + "/main.db";
  ASSERT_EQ(std::system(
                ("sqlite3 '" + file + "' \"UPDATE Question SET Question_Answer = '对'\"").c_str()),
            0);
  EXPECT_EQ(Shown(cache.Rows(reader, held), {a, b}), "丙/对 - ");
}

TEST(QuestionRowsWithoutVersions, ADatabaseThatKeepsNoVersionOfItsRowsIsReadEveryTime) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  // As files made before every change of a question set a version: without the row of
  // the version, or without its trigger.
  for (const char* drop : {"DELETE FROM TableVersion WHERE TableVersion_Table = 'QuestionRow'",
                           "DROP TRIGGER Question_Edited"}) {
    testing::TestSite site;
    site.db().Execute(drop);
    Connection conn;  // opened after the change of the schema
    conn.Open(site.ConnStr());
    QuestionRowCache cache(1 << 20);
    site.db().Execute("INSERT INTO Question (Question_Id, Question_Title) VALUES (1, 'x')");
    const std::vector<std::int64_t> ids = {1};
    EXPECT_EQ(cache.Rows(conn, ids).at(1)->title, "x");
    site.db().Execute("UPDATE Question SET Question_Title = 'y'");
    EXPECT_EQ(cache.Rows(conn, ids).at(1)->title, "y") << drop;
    EXPECT_EQ(cache.counts().reads, 2u);
    EXPECT_EQ(cache.counts().rows, 0u);
  }
}

TEST_F(QuestionRowsTest, KeepsNoMoreThanItsBoundAndServesManyThreads) {
  if (testing::OnPostgres()) GTEST_SKIP() << "the bank's version is kept by SQLite's triggers";
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(Add(std::string(1000, 'q'), "对"));
  QuestionRowCache cache(10 * 1200);  // room for about ten of them
  std::vector<std::thread> threads;
  std::atomic<int> complete{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Connection conn;
      conn.Open(site.ConnStr());
      for (int round = 0; round < 20; ++round) {
        const QuestionRows rows = cache.Rows(conn, ids);
        if (rows.size() == ids.size() && rows.at(ids.back())->answer == "对") ++complete;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(complete.load(), 80);
  EXPECT_LE(cache.counts().bytes, 10u * 1200);
  EXPECT_GE(cache.counts().rows, 5u);
  EXPECT_LT(cache.counts().rows, 15u);
}

}  // namespace
}  // namespace quorix::exam
