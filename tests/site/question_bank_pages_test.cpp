// The question bank's import report, preview and title search: every block of an
// import is shown with the fault the library's import reports before anything is
// stored, nothing is stored while a block is faulty, and storing says how many went
// in; a question previews as the sheet shows it; the list searches the titles.
#include <gtest/gtest.h>

#include <string>

#include "pages/admin_forms.h"
#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

class QuestionBankPages : public ::testing::Test {
 protected:
  void SetUp() override { data.admins.Add("admin", "pw-admin-0001", 1); }
  std::size_t Questions() { return CountRows(site.db(), "SELECT * FROM Question"); }
  std::string Import(AdminSession& admin, const std::string& step, const std::string& type,
                     const std::string& text) {
    return AdminSession::Body(
        admin.Post("/admin/QuestionImport.asp", {{"Step", step},
                                                 {"Question_Category", "2"},
                                                 {"Question_Type", type},
                                                 {"Question_Content", text}}));
  }

  SiteHost site;
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
};

TEST_F(QuestionBankPages, TheImportPreviewsEveryBlockThenStoresOnConfirmation) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const std::size_t before = Questions();
  const std::string good =
      "下列城市中，最北的是（b）\nA、上海\nB、哈尔滨\nC、广州\n\n"
      "以下属于浆果的是（a、c）\nA、葡萄\nB、白菜\nC、蓝莓";
  const std::string faulty = good +
                             "\n\n没有答案的题\nA、一\nB、二\n\n"
                             "两个括号（A）（B）\nA、一\nB、二";
  const std::string refused = Import(admin, "Store", "1", faulty);
  EXPECT_EQ(Questions(), before);
  EXPECT_NE(refused.find("有2道题有误"), std::string::npos) << refused;
  EXPECT_NE(refused.find("没有答案的题未找到试题答案，请按格式填写！"), std::string::npos);
  EXPECT_NE(refused.find("两个括号（A）（B）试题标题中有两个用中文括号扩起的区域"),
            std::string::npos);
  // Titles are the library's HTML: the blank marker stays markup, never "&amp;nbsp;".
  EXPECT_NE(refused.find("下列城市中，最北的是（&nbsp;&nbsp;）</td><td>单选题</td><td>B</td>"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("以下属于浆果的是（&nbsp;&nbsp;）</td><td>多选题</td><td>A、C</td>"),
            std::string::npos);
  EXPECT_EQ(refused.find("&amp;nbsp;"), std::string::npos);

  const std::string preview = Import(admin, "Preview", "1", good);
  EXPECT_NE(preview.find("共2道题，将导入2道。"), std::string::npos) << preview;
  EXPECT_EQ(Questions(), before);
  const std::string stored = Import(admin, "Store", "1", good);
  EXPECT_NE(stored.find("导入成功！保存了2道试题。"), std::string::npos) << stored;
  EXPECT_EQ(Questions(), before + 2);
  EXPECT_EQ(CountRows(site.db(),
                      "SELECT * FROM Question WHERE Question_Answer = 'A、C' AND Question_Type = 2 "
                      "AND Question_Category = 2 AND Question_Content = "
                      "'A、葡萄<br />B、白菜<br />C、蓝莓'"),
            1u);
  // Again: both are in the bank and are skipped.
  EXPECT_NE(Import(admin, "Store", "1", good).find("没有可导入的新试题（2道已有相同题目）。"),
            std::string::npos);
  EXPECT_EQ(Questions(), before + 2);
  // The whole text's own refusals are the library's.
  EXPECT_NE(Import(admin, "Preview", "0", "一行没有换行（对）").find("导入格式有误！"),
            std::string::npos);
  EXPECT_NE(Import(admin, "Preview", "0", "地球是方的（是）\n").find("判断题答案必须是对或者错！"),
            std::string::npos);
}

TEST_F(QuestionBankPages, AQuestionPreviewsAsTheSheetShowsItAndTheListSearchesTitles) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const auto question = site.db().backend().Query(
      "SELECT Question_Id, Question_Title FROM Question WHERE Question_Type = 1 ORDER BY "
      "Question_Id LIMIT 1",
      {});
  const std::string id = question.rows.at(0).at(0).ToText();
  const std::string title = question.rows.at(0).at(1).ToText();
  const auto preview = admin.Get("/admin/QuestionPreview.asp?Id=" + id);
  ASSERT_EQ(preview->status, 200);
  EXPECT_NE(preview->body.find("name=\"QuestionA" + id + "\""), std::string::npos) << preview->body;
  EXPECT_NE(preview->body.find("单选题"), std::string::npos);
  EXPECT_EQ(admin.Get("/admin/QuestionPreview.asp?Id=99999")->status, 404);

  // A piece of the title finds it; a text no title holds finds nothing.
  const std::string piece = title.substr(0, title.find("（"));
  const auto found = admin.Get("/admin/QuestionList.asp?Search=" + site::PercentEncoded(piece));
  EXPECT_NE(found->body.find("QuestionPreview.asp?Id=" + id + "&#39;"), std::string::npos) << piece;
  const auto none = admin.Get("/admin/QuestionList.asp?Search=%25zzz%25");
  EXPECT_NE(none->body.find("没有试题"), std::string::npos);
}

}  // namespace
}  // namespace quorix::testing
