// The question bank's write paths with every database call failing in turn: the error
// reaches the page, the lock is free, and the bank holds all of the write or none of
// it (an import: the blocks before the fault, each whole).
#include "support/fault_sweep.h"

#include <gtest/gtest.h>

namespace quorix {
namespace {

using testing::SweepFaults;
using testing::TestSite;
using testing::WritePath;

// Three questions of category 1 by administrator 9, ids 1 to 3.
void ThreeQuestions(TestSite& site) {
  for (const char* title : {"甲（&nbsp;&nbsp;）", "乙（&nbsp;&nbsp;）", "丙（&nbsp;&nbsp;）"}) {
    const Variant values[] = {title, "A"};
    site.db().Execute(
        "INSERT INTO Question (Question_Title, Question_Answer, Question_Type, Question_Category, "
        "Question_Admin, Question_Content) VALUES (?, ?, 1, 1, 9, 'A<br />B')",
        values);
  }
}

WritePath Path(std::string method, std::map<std::string, std::string> form,
               std::map<std::string, std::string> query = {}) {
  return {ThreeQuestions,
          [form = std::move(form), query = std::move(query)](TestSite& site) {
            PageInput input = site.Input();
            for (const auto& [name, value] : form) input.form[name] = {value};
            input.query = query;
            input.cookies["AdminId002"] = "7";
            return input;
          },
          testing::MethodCall("QuorixExam.Cls_Question", std::move(method))};
}

// Ids 1 and 3 in different statements of a bulk delete (500 ids each).
std::string ListOverChunks() {
  std::string list = "1";
  for (int id = 1000; id < 1600; ++id) list += "," + std::to_string(id);
  return list + ",3";
}

TEST(QuestionFaults, EveryWriteIsWholeOrNone) {
  // The faulty backend forwards to SQLite files; the PostgreSQL run has nothing to add.
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's fault backend";
  const struct {
    const char* name;
    WritePath path;
  } cases[] = {
      {"add", Path("QuestionAdd", {{"Question_Title", "丁是（A、C）"},
                                   {"Question_Type", "1"},
                                   {"Question_Content", "A<br />B<br />C"},
                                   {"Question_Category", "2"}})},
      {"edit", Path("QuestionEdit", {{"Id", "2"},
                                     {"Question_Title", "乙改（ D ）"},
                                     {"Question_Type", "2"},
                                     {"Question_Content", "A<br />D"},
                                     {"Question_Category", "3"}})},
      {"delete", Path("QuestionDel", {}, {{"Id", "2"}})},
      {"bulk delete", Path("QuestionListDel", {{"QuestionId", "1, 3"}})},
      {"bulk delete over chunks", Path("QuestionListDel", {{"QuestionId", ListOverChunks()}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(SweepFaults(c.path), 0);
  }
}

// An import stores block by block: after a fault the bank holds the blocks before it,
// each as a whole row, and importing the text again stores the rest.
TEST(QuestionFaults, ImportKeepsWholeBlocksBeforeTheFault) {
  // The faulty backend forwards to SQLite files; the PostgreSQL run has nothing to add.
  if (testing::OnPostgres()) GTEST_SKIP() << "SQLite's fault backend";
  const std::vector<std::string> blocks = {"首都是（B）\nA、上海\nB、北京",
                                           "水果是（a、c）\nA\nB\nC",
                                           "甲（A）\nA\nB"};  // the last one exists already
  auto import = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? "\n\n" : "") + blocks[i];
    return Path("ImporDo",
                {{"Question_Content", text}, {"Question_Type", "1"}, {"Question_Category", "4"}});
  };
  std::vector<testing::Snapshot> prefixes;
  {
    TestSite site;
    ThreeQuestions(site);
    prefixes.push_back(testing::SnapshotOf(site.db()));
  }
  for (std::size_t count = 1; count <= blocks.size(); ++count) {
    prefixes.push_back(testing::CleanRun(import(count)));
  }
  EXPECT_GT(SweepFaults(import(blocks.size()), prefixes), 0);
}

}  // namespace
}  // namespace quorix
