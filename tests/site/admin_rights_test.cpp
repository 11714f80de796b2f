// What each administrator type may touch: a type-3 administrator ("only their own
// questions") is refused with 403 on every page that changes or reads out another
// administrator's question or paper, and on the school's pages; type 2 is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

// Each test gets its own site with three administrators: the demo's rows stay with "admin", "own"
// is type 3 and holds exactly one question and no paper, and "second" is type 2.
class AdminRights : public ::testing::Test {
 protected:
  void SetUp() override {
    data.admins.Add("admin", "pw-admin-0001", 1);  // the demo's rows are this one's
    data.admins.Add("own", "pw-own-000001", 3);
    data.admins.Add("second", "pw-second-0001", 2);
    // Ownership is stored as the administrator's id, so the id the store gave this login is read
    // back for the UPDATE below.
    own_id = data.admins.Find("own")->id;
    // One question and one paper of the demo become this administrator's; the rest
    // stay the demo's.
    others_question = Scalar("SELECT MAX(Question_Id) FROM Question");
    // The lowest id becomes the own question and the highest stays foreign, which takes at least
    // two questions in the demo.
    own_question = Scalar("SELECT MIN(Question_Id) FROM Question");
    site.db().Execute("UPDATE Question SET Question_Admin = " + std::to_string(own_id) +
                      " WHERE Question_Id = " + own_question);
    others_paper = Scalar("SELECT MIN(Paper_Id) FROM Paper");
    // With a single question MIN and MAX would name the same row and the refusals would be
    // expected for an own question. A fatal failure in SetUp keeps the test body from running.
    ASSERT_NE(Scalar("SELECT Question_Admin FROM Question WHERE Question_Id = " + others_question),
              std::to_string(own_id));
    ASSERT_NE(Scalar("SELECT Paper_Admin FROM Paper WHERE Paper_Id = " + others_paper),
              std::to_string(own_id));
  }
  // Gives the first column of the first row as text, ready to be joined into SQL and paths. A
  // query without rows throws at the first at(0).
  std::string Scalar(const std::string& sql) {
    return site.db().backend().Query(sql, {}).rows.at(0).at(0).ToText();
  }

  // The site must be declared before data, which is built from its connection strings and
  // destroyed ahead of it.
  SiteHost site;
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
  std::int64_t own_id = 0;
  std::string own_question, others_question, others_paper;
};

// The form counts only for a post; Send drops it for a get.
struct Request {
  bool post;
  std::string path;
  Params form;
};

// Posting through the session adds the login's form token, so a refusal in these tests comes from
// the rights and not from a missing token.
Result Send(AdminSession& admin, const Request& request) {
  return request.post ? admin.Post(request.path, request.form) : admin.Get(request.path);
}

TEST_F(AdminRights, OwnQuestionsOnlyMeansOwnQuestionsAndPapers) {
  AdminSession own(site, "own", "pw-own-000001");
  const std::string q = others_question, p = others_paper;
  const std::string questions = "您只能管理自己添加的试题！", papers = "您只能管理自己添加的考试！",
                    school = "您没有权限进行此操作！";
  // Each request is paired with the message it must be answered with. The bulk delete lists the
  // own question first, so a page that deleted row by row before checking the next would lose it
  // and change the count below.
  const std::vector<std::pair<Request, std::string>> refused = {
      {{false, "/admin/QuestionForm.asp?Id=" + q, {}}, questions},
      {{true,
        "/admin/QuestionEdit.asp",
        {{"Id", q},
         {"Question_Title", "改（对）"},
         {"Question_Content", ""},
         {"Question_Category", "1"},
         {"Question_Type", "0"}}},
       questions},
      {{true, "/admin/QuestionDel.asp?Id=" + q, {}}, questions},
      {{true, "/admin/QuestionListDel.asp", {{"QuestionId", own_question + ", " + q}}}, questions},
      {{false, "/admin/PaperForm.asp?Id=" + p, {}}, papers},
      {{true, "/admin/PaperEdit.asp", {{"Id", p}, {"Paper_Name", "改"}}}, papers},
      {{true, "/admin/PaperDel.asp?Id=" + p, {}}, papers},
      {{true, "/admin/PaperCopy.asp?Id=" + p, {}}, papers},
      {{false, "/admin/PaperAccounts.asp?Id=" + p, {}}, papers},
      {{true, "/admin/PaperAccountsAdd.asp?Id=" + p, {{"Prefix", "x"}, {"Count", "2"}}}, papers},
      {{false, "/admin/PaperAccountsCsv.asp?Id=" + p, {}}, papers},
      {{false, "/admin/Marking.asp?Paper=" + p, {}}, papers},
      {{true, "/admin/MarkSave.asp", {{"Paper", p}}}, papers},
      {{false, "/admin/ResultList.asp?Paper=" + p, {}}, papers},
      {{false, "/admin/ResultExport.asp?Paper=" + p, {}}, papers},
      {{false, "/admin/Statistics.asp?Paper=" + p, {}}, papers},
      {{false, "/admin/StudentList.asp", {}}, school},
      {{true, "/admin/StudentDel.asp?Id=1", {}}, school},
      {{false, "/admin/ClassList.asp", {}}, school},
      {{true, "/admin/DepartmentSave.asp", {{"Department_Name", "新院系"}}}, school},
      {{false, "/admin/CategoryList.asp", {}}, school},
      {{true, "/admin/CategoryDel.asp?Id=1", {}}, school},
  };
  const auto questions_before = CountRows(site.db(), "SELECT * FROM Question");
  const auto papers_before = CountRows(site.db(), "SELECT * FROM Paper");
  // The requests run one after another in the same session, and the row counts are compared once
  // at the end.
  for (const auto& [request, message] : refused) {
    const auto answer = Send(own, request);
    ASSERT_TRUE(answer) << request.path;
    EXPECT_EQ(answer->status, 403) << request.path;
    // The status is the same for all refusals; the message shows which rule refused: question,
    // paper or school.
    EXPECT_NE(answer->body.find(message), std::string::npos)
        << request.path << ": " << answer->body;
  }
  // Nothing was changed, not even the own question of the mixed bulk delete.
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Question"), questions_before);
  // A copied paper would raise this count and a deleted one would lower it.
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Paper"), papers_before);
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Department WHERE Department_Name = '新院系'"), 0u);

  // The own question is theirs to open and delete.
  EXPECT_EQ(own.Get("/admin/QuestionForm.asp?Id=" + own_question)->status, 200);
  // The page that refused the foreign id accepts the own one, and the count must fall by exactly
  // one.
  EXPECT_EQ(own.Post("/admin/QuestionDel.asp?Id=" + own_question)->status, 200);
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Question"), questions_before - 1);
}

TEST_F(AdminRights, AnAdministratorOfType2KeepsTheSchoolAndEveryQuestion) {
  AdminSession second(site, "second", "pw-second-0001");
  // The bare paths are wrapped in std::string because all elements of a braced list in a range for
  // must have one type, and the joined paths are already strings.
  for (const std::string& path :
       {"/admin/QuestionForm.asp?Id=" + others_question, "/admin/PaperForm.asp?Id=" + others_paper,
        "/admin/PaperAccounts.asp?Id=" + others_paper, std::string("/admin/StudentList.asp"),
        std::string("/admin/ClassList.asp"), std::string("/admin/CategoryList.asp")}) {
    EXPECT_EQ(second.Get(path)->status, 200) << path;
  }
  // The deletion comes last because the loop above still opens this question's form.
  EXPECT_EQ(second.Post("/admin/QuestionDel.asp?Id=" + others_question)->status, 200);
}

}  // namespace
}  // namespace quorix::testing
