// The site's checks of choice answers before QuestionAdd and QuestionEdit: the answer
// names options that exist, one letter for a single choice and two or more for a
// multiple choice, so that a type is stored as chosen or refused, never changed.
#include "pages/question_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

// Three options, as the administration's script posts a text box's lines.
constexpr const char* kOptions = "<p>A、上海</p>\r\n<p>B、北京</p>\r\n<p>C、广州</p>";

std::string Title(const std::string& answer) { return "<p>下列城市是（" + answer + "）</p>"; }

TEST(ChoiceAnswerChecks, RefuseAnswersThatNoExamineeCouldGive) {
  struct Case {
    std::string type, answer;
    std::string fault;  // "" passes
  };
  const Case cases[] = {
      {"1", "B", ""},
      {"1", "C", ""},
      {"1", "E", "答案E不是已有的选项（共3个选项）！"},
      {"1", "b", "选择题的答案须是大写的选项字母，如（B）或（A、C）！"},
      {"1", "北京", "选择题的答案须是大写的选项字母，如（B）或（A、C）！"},
      {"1", "A、C", "单选题只能有一个答案；有多个答案请选择“多选题”！"},
      {"2", "A、C", ""},
      {"2", "A、B、C", ""},
      {"2", "B", "多选题至少要有两个答案；只有一个答案请选择“单选题”！"},
      {"2", "C、A", "多选题答案的字母须按顺序且不重复，如（A、C）！"},
      {"2", "A、A", "多选题答案的字母须按顺序且不重复，如（A、C）！"},
      {"2", "A、D", "答案D不是已有的选项（共3个选项）！"},
      {"2", "A,C", "选择题的答案须是大写的选项字母，如（B）或（A、C）！"},
      // Other types, and titles the library refuses itself, pass to the library.
      {"0", "X", ""},
      {"3", "E", ""},
      {"1", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(site::ChoiceAnswerFault(Title(c.answer), kOptions, c.type, false), c.fault)
        << c.type << " " << c.answer;
  }
  // Question add keeps blanks in the answer, which no examinee's answer matches; edit
  // trims them.
  EXPECT_NE(site::ChoiceAnswerFault(Title(" B "), kOptions, "1", false), "");
  EXPECT_EQ(site::ChoiceAnswerFault(Title(" B "), kOptions, "1", true), "");
  // Empty lines after the last option are no options.
  EXPECT_EQ(site::ChoiceAnswerFault(Title("D"), std::string(kOptions) + "\r\n<p></p>", "1", false),
            "答案D不是已有的选项（共3个选项）！");
}

class QuestionChecks : public ::testing::Test {
 protected:
  void SetUp() override { data.admins.Add("admin", "pw-admin-0001", 1); }
  std::int64_t TypeOf(const std::string& id) {
    return site.db()
        .backend()
        .Query("SELECT Question_Type FROM Question WHERE Question_Id = " + id, {})
        .rows.at(0)
        .at(0)
        .ToInt64();
  }

  SiteHost site;
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
};

TEST_F(QuestionChecks, TheFormStoresTheTypeChosenOrRefusesIt) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const std::size_t before = CountRows(site.db(), "SELECT * FROM Question");
  const auto post = [&](const std::string& page, const std::string& type, const std::string& answer,
                        const std::string& id = "") {
    Params form = {{"Question_Title", Title(answer)},
                   {"Question_Content", kOptions},
                   {"Question_Category", "1"},
                   {"Question_Type", type}};
    if (!id.empty()) form.emplace_back("Id", id);
    return AdminSession::Body(admin.Post(page, form));
  };
  EXPECT_EQ(post("/admin/QuestionAdd.asp", "1", "E"), "答案E不是已有的选项（共3个选项）！");
  EXPECT_EQ(post("/admin/QuestionAdd.asp", "1", "A、C"),
            "单选题只能有一个答案；有多个答案请选择“多选题”！");
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Question"), before);
  EXPECT_EQ(post("/admin/QuestionAdd.asp", "1", "B"), "新试题添加成功！");
  const std::string id = site.db()
                             .backend()
                             .Query("SELECT Max(Question_Id) FROM Question", {})
                             .rows.at(0)
                             .at(0)
                             .ToText();
  EXPECT_EQ(TypeOf(id), 1);
  // A change to multiple choice with one letter would be stored as single choice:
  // refused instead, the question untouched.
  EXPECT_EQ(post("/admin/QuestionEdit.asp", "2", "C", id),
            "多选题至少要有两个答案；只有一个答案请选择“单选题”！");
  EXPECT_EQ(TypeOf(id), 1);
  EXPECT_EQ(post("/admin/QuestionEdit.asp", "2", "A、C", id), "试题修改成功！");
  EXPECT_EQ(TypeOf(id), 2);
  EXPECT_EQ(post("/admin/QuestionEdit.asp", "1", "C", id), "试题修改成功！");
  EXPECT_EQ(TypeOf(id), 1);
  // A question that is gone answers 404, for the edit and the delete alike.
  EXPECT_EQ(AdminSession::Body(admin.Post("/admin/QuestionDel.asp?Id=" + id)), "试题删除成功！");
  EXPECT_EQ(admin.Post("/admin/QuestionDel.asp?Id=" + id)->status, 404);
  EXPECT_EQ(post("/admin/QuestionEdit.asp", "1", "C", id), "试题不存在！");
}

}  // namespace
}  // namespace quorix::testing
