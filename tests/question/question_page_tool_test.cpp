// The question bank through the page runner, one request per run, on a main database
// made by the database tool: add, edit, delete, bulk delete and import, and the rows
// they leave.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace quorix {
namespace {

using nlohmann::json;

// Runs the question bank as a separate page runner process and checks what each request answers
// and leaves in the database. Every test starts from its own database file, created by the
// database tool in SetUp before the fixture connects to it. A request travels as a JSON
// description with the form, query, cookies and calls, and comes back as a JSON report. The
// fixture then reads the table over its own connection, so the expected rows are compared with
// what the runner really stored.
class QuestionPageToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command =
        std::string(QUORIX_DB_BIN) + " init-main '" + dir_.File("main.db") + "'";
    // A fatal failure here leaves SetUp before the connection is opened, and the framework then
    // skips the test body.
    ASSERT_EQ(std::system(command.c_str()), 0);
    db_.Open(ConnStr());
  }

  // Both the fixture and the page's application settings use this string, so they work on one
  // file.
  std::string ConnStr() const { return "sqlite:" + dir_.File("main.db"); }

  // One page with one call of Cls_Question; answers the report.
  json Page(const char* method, json form, json query = json::object()) {
    // The empty argument list is spelled json::array() because empty braces would become null.
    // Administrator 3 in the cookie is the value expected later in each stored row's admin column.
    const json description = {{"application", {{"ConnStr", ConnStr()}}},
                              {"form", std::move(form)},
                              {"query", std::move(query)},
                              {"cookies", {{"AdminId002", "3"}}},
                              {"calls",
                               {{{"object", "q"},
                                 {"progid", "QuorixExam.Cls_Question"},
                                 {"method", method},
                                 {"args", json::array()}}}}};
    const testing::PageRun run = testing::RunPageTool(description.dump());
    // ASSERT macros need a void function, so a failed run is only recorded here; unparsable output
    // then makes json::parse throw, which also fails the test.
    EXPECT_EQ(run.status, 0) << run.err;
    json report = json::parse(run.out);
    EXPECT_EQ(report["error"], nullptr) << report.dump();
    // The call itself yields one empty result: success and refusal texts are found in the response
    // body instead.
    EXPECT_EQ(report["results"], json::array({{{"type", "empty"}, {"value", nullptr}}}));
    EXPECT_EQ(report["lock_held_after"], false);
    return report;
  }

  std::string Body(const char* method, json form, json query = json::object()) {
    return Page(method, std::move(form), std::move(query))["response"]["body"].get<std::string>();
  }

  // Id, title, answer, type, category, admin, content; NULL as null.
  json Rows() {
    Recordset rs;
    // Ordering by id keeps the comparison with the expected arrays independent of storage order.
    rs.Open("SELECT * FROM Question ORDER BY Question_Id", db_);
    json rows = json::array();
    for (; !rs.Eof(); rs.MoveNext()) {
      json row = json::array();
      for (const char* column :
           {"Question_Id", "Question_Title", "Question_Answer", "Question_Type",
            "Question_Category", "Question_Admin", "Question_Content"}) {
        const Variant& value = rs.Field(column);
        // Numbers are compared as text, so id 1 is "1". NULL stays apart from an empty string: an
        // essay question has a null answer, while a true-or-false question has empty content.
        row.push_back(value.IsNull() ? json(nullptr) : json(value.ToText()));
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Members are destroyed in reverse order, so the connection goes before the directory holding
  // its file.
  testing::TempDir dir_;
  Connection db_;
};

json QuestionForm(const char* title, const char* type, const char* content = "",
                  const char* category = "1") {
  return {{"Question_Title", title},
          {"Question_Type", type},
          {"Question_Content", content},
          {"Question_Category", category}};
}

TEST_F(QuestionPageToolTest, TheBankFromAddToImport) {
  const json forms[] = {
      QuestionForm("地球绕太阳公转（对）", "0"),
      QuestionForm("下列城市中，首都是（B）", "1",
                   "<p>A、上海</p>\r\n<p>B、北京</p>\r\n<p>C、广州</p>"),
      QuestionForm("以下属于水果的是（A、C）", "1",
                   "<p>A、苹果</p>\r\n<p>B、白菜</p>\r\n<p>C、香蕉</p>"),
      QuestionForm("中国的首都是（北京）。", "3"),
      QuestionForm("简述光合作用的过程。", "4", "光能转化为化学能"),
      QuestionForm("用表格软件制作一张课程表并上传。", "5", "注明星期与节次"),
  };
  // The order of the forms fixes the ids 1 to 6 that the later steps edit and delete.
  for (const json& form : forms) EXPECT_EQ(Body("QuestionAdd", form), "新试题添加成功！");
  const json duplicate = Page("QuestionAdd", forms[0]);
  EXPECT_EQ(duplicate["response"]["body"], "该试题已经存在，请查证后重试！");
  // A duplicate is reported without ending the page, unlike the refused answer in the last test.
  EXPECT_EQ(duplicate["response"]["ended"], false);

  // The bracketed answer moves to its own column and leaves two &nbsp; in the title, and the
  // paragraphs become lines joined by <br />. The third form was posted as type 1 but is stored as
  // type 2, since its answer A、C has two letters.
  const json rows_after_add = json::array({
      {"1", "地球绕太阳公转（&nbsp;&nbsp;）", "对", "0", "1", "3", ""},
      {"2", "下列城市中，首都是（&nbsp;&nbsp;）", "B", "1", "1", "3",
       "A、上海<br />B、北京<br />C、广州"},
      {"3", "以下属于水果的是（&nbsp;&nbsp;）", "A、C", "2", "1", "3",
       "A、苹果<br />B、白菜<br />C、香蕉"},
      {"4", "中国的首都是（&nbsp;&nbsp;）。", "北京", "3", "1", "3", ""},
      {"5", "简述光合作用的过程。", nullptr, "4", "1", "3", "光能转化为化学能"},
      {"6", "用表格软件制作一张课程表并上传。", nullptr, "5", "1", "3", "注明星期与节次"},
  });
  EXPECT_EQ(Rows(), rows_after_add);

  // The multiple-choice question edited to one letter becomes single choice.
  json edit =
      QuestionForm("以下属于水果的是（ C ）", "2", "A、苹果<br />B、白菜<br />C、香蕉", "2");
  // The spaces around C are dropped on storing, and the row moves from category 1 to 2.
  edit["Id"] = "3";
  EXPECT_EQ(Body("QuestionEdit", edit), "试题修改成功！");

  EXPECT_EQ(Body("QuestionDel", json::object(), {{"Id", "4"}}), "试题删除成功！");
  EXPECT_EQ(Body("QuestionDel", json::object(), {{"Id", "4"}}), "试题不存在！");
  // Id 99 has no row, yet the bulk delete still reports success; rows 1 to 3 remain.
  EXPECT_EQ(Body("QuestionListDel", {{"QuestionId", json::array({"5", "6", "99"})}}),
            "试题批量删除成功！");

  // A blank line separates the blocks. The new row gets id 7 although 4 to 6 are free by now, so
  // deleted ids are not used again.
  const json import =
      Page("ImporDo", {{"Question_Content",
                        "下列城市中，首都是（B）\r\nA、上海\r\nB、北京\r\nC、广州\r\n\r\n"
                        "以下属于水果的是（a、c）\r\nA、苹果\r\nB、白菜\r\nC、香蕉\r\n\r\n"
                        "太阳从西边升起（错）\r\n"},
                       {"Question_Type", "1"},
                       {"Question_Category", "8"}});
  EXPECT_EQ(import["response"]["body"], "选择题导入成功！");
  EXPECT_EQ(import["response"]["ended"], false);

  // The two choice titles are stored already (in other categories) and passed over;
  // only the third block is added, with the posted type.
  EXPECT_EQ(Rows(), json::array({
                        {"1", "地球绕太阳公转（&nbsp;&nbsp;）", "对", "0", "1", "3", ""},
                        {"2", "下列城市中，首都是（&nbsp;&nbsp;）", "B", "1", "1", "3",
                         "A、上海<br />B、北京<br />C、广州"},
                        {"3", "以下属于水果的是（&nbsp;&nbsp;）", "C", "1", "2", "3",
                         "A、苹果<br />B、白菜<br />C、香蕉"},
                        {"7", "太阳从西边升起（&nbsp;&nbsp;）", "错", "1", "8", "3", ""},
                    }));
}

TEST_F(QuestionPageToolTest, TheImportExampleAsStoredRows) {
  // On an empty bank both blocks are stored. The answer a、c becomes A、C, and its two letters turn
  // the posted type 1 into 2, while the first block keeps type 1.
  EXPECT_EQ(Body("ImporDo", {{"Question_Content",
                              "下列城市中，首都是（B）\nA、上海\nB、北京\nC、广州\n\n"
                              "以下属于水果的是（a、c）\nA、苹果\nB、白菜\nC、香蕉"},
                             {"Question_Type", "1"},
                             {"Question_Category", "4"}}),
            "选择题导入成功！");
  EXPECT_EQ(Rows(), json::array({
                        {"1", "下列城市中，首都是（&nbsp;&nbsp;）", "B", "1", "4", "3",
                         "A、上海<br />B、北京<br />C、广州"},
                        {"2", "以下属于水果的是（&nbsp;&nbsp;）", "A、C", "2", "4", "3",
                         "A、苹果<br />B、白菜<br />C、香蕉"},
                    }));
}

TEST_F(QuestionPageToolTest, ARefusalEndsThePageAndStopsTheNextCall) {
  // Built by hand because Page sends a single call and expects an empty result from it. Both calls
  // are identical and name the same object, and the answer 是 is neither 对 nor 错.
  json description = {{"application", {{"ConnStr", ConnStr()}}},
                      {"form", QuestionForm("地球是方的（是）", "0")},
                      {"cookies", {{"AdminId002", "3"}}},
                      {"calls",
                       {{{"object", "q"},
                         {"progid", "QuorixExam.Cls_Question"},
                         {"method", "QuestionAdd"},
                         {"args", json::array()}},
                        {{"object", "q"},
                         {"progid", "QuorixExam.Cls_Question"},
                         {"method", "QuestionAdd"},
                         {"args", json::array()}}}}};
  const testing::PageRun run = testing::RunPageTool(description.dump());
  ASSERT_EQ(run.status, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["response"]["body"], "判断题答案必须是对或者错！");
  EXPECT_EQ(report["response"]["ended"], true);
  // One result for two calls shows that the second never ran.
  EXPECT_EQ(report["results"].size(), 1u);
  EXPECT_EQ(Rows(), json::array());
}

}  // namespace
}  // namespace quorix
