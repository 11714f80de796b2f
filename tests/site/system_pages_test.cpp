// The question categories and the administrators as the administration keeps them:
// a category in use cannot go, a second administrator is made, changes their own
// password and the old one is refused, and only the highest type keeps administrators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

// Drives the administration pages over HTTP through logged-in sessions and checks both the exact
// message sent back and what the database then holds. The fixture starts a site host, opens a
// second view of the same data through the host's connection strings, and adds one type 1
// administrator before each test. That account has to exist before a session can log in with it.
// Tests use the pages for what an administrator does and the store directly for setting up or
// checking rows, so a page's answer is compared with the stored state and not just with itself.
class SystemPages : public ::testing::Test {
 protected:
  void SetUp() override { data.admins.Add("admin", "pw-admin-0001", 1); }
  // Starts from an empty cookie jar each time, so the answer depends on the name and password
  // alone and not on a session that is already open.
  std::string Login(const std::string& name, const std::string& password) {
    CookieJar jar;
    return AdminSession::Body(
        site.Post("/admin/Login.asp", {{"Admin_Name", name}, {"Admin_Pass", password}}, jar));
  }

  SiteHost site;
  // Built from the host's connection strings, so it must stay declared after `site`: members are
  // constructed in declaration order.
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
};

TEST_F(SystemPages, ACategoryInUseIsKeptWithItsCount) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const std::int64_t used =
      CountRows(site.db(), "SELECT * FROM Question WHERE Question_Category = 1");
  // The refusal quotes this count, and with no question in category 1 the case under test would
  // not arise.
  ASSERT_GT(used, 0);
  EXPECT_EQ(admin.Post("/admin/CategoryDel.asp?Id=1")->body,
            "该分类下还有" + std::to_string(used) + "道试题，不能删除！请先删除或移走这些试题。");
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM QuestionCategory WHERE QuestionCategory_Id = 1"),
            1u);

  // The name is sent with a space on each side. The next post without them is refused as a
  // duplicate, and the query below finds the row by the bare name, so the spaces are dropped
  // before storing.
  EXPECT_EQ(admin.Post("/admin/CategorySave.asp", {{"QuestionCategory_Name", " 物理 "}})->body,
            "分类添加成功！");
  EXPECT_EQ(admin.Post("/admin/CategorySave.asp", {{"QuestionCategory_Name", "物理"}})->body,
            "已有同名的分类！");
  EXPECT_EQ(admin.Post("/admin/CategorySave.asp", {{"QuestionCategory_Name", ""}})->body,
            "请输入分类名称！");
  const std::string id = site.db()
                             .backend()
                             .Query(
                                 "SELECT QuestionCategory_Id FROM QuestionCategory WHERE "
                                 "QuestionCategory_Name = '物理'",
                                 {})
                             .rows.at(0)
                             .at(0)
                             .ToText();
  // With an Id the same page renames the category instead of adding one.
  EXPECT_EQ(
      admin.Post("/admin/CategorySave.asp", {{"Id", id}, {"QuestionCategory_Name", "物理<A>"}})
          ->body,
      "分类修改成功！");
  // The new name shows escaped in the bank's category choice.
  EXPECT_NE(admin.Get("/admin/QuestionList.asp")->body.find("物理&lt;A&gt;"), std::string::npos);
  EXPECT_EQ(admin.Post("/admin/CategoryDel.asp?Id=" + id)->body, "分类删除成功！");
  // The category is gone by now, so both deleting it again and renaming it by its old Id answer
  // 404.
  EXPECT_EQ(admin.Post("/admin/CategoryDel.asp?Id=" + id)->status, 404);
  EXPECT_EQ(
      admin.Post("/admin/CategorySave.asp", {{"Id", id}, {"QuestionCategory_Name", "x"}})->status,
      404);
}

TEST_F(SystemPages, ASecondAdministratorChangesTheirPasswordAndTheOldOneIsRefused) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  // "short" has 5 characters and is refused. Nothing may be stored for it, since the next post
  // adds the same name successfully.
  EXPECT_EQ(admin
                .Post("/admin/AdminAdd.asp", {{"SiteAdmin_Name", "teacher"},
                                              {"SiteAdmin_Password", "short"},
                                              {"SiteAdmin_Type", "2"}})
                ->body,
            "密码至少要10个字符！");
  EXPECT_EQ(admin
                .Post("/admin/AdminAdd.asp", {{"SiteAdmin_Name", "teacher"},
                                              {"SiteAdmin_Password", "teacher-pass-1"},
                                              {"SiteAdmin_Type", "2"}})
                ->body,
            "管理员添加成功！");
  // A different password does not make the name free. The login below still uses teacher-pass-1,
  // so the refused post must not have replaced it.
  EXPECT_EQ(admin
                .Post("/admin/AdminAdd.asp", {{"SiteAdmin_Name", "teacher"},
                                              {"SiteAdmin_Password", "teacher-pass-2"},
                                              {"SiteAdmin_Type", "2"}})
                ->body,
            "该用户名已被使用！");

  AdminSession teacher(site, "teacher", "teacher-pass-1");
  struct Case {
    std::string old_password, new_password, repeated, message;
  };
  // The order matters: the first three are refused and must leave teacher-pass-1 in force, because
  // the last one still gives it as the old password. Each refused row breaks one rule: a wrong old
  // password, a new one of 9 characters, and a repeat that differs. The last new password has
  // exactly 10 characters, which take 30 bytes in UTF-8, so it sits right on the limit and also
  // shows that non-ASCII text survives the form and the later login.
  const Case cases[] = {
      {"wrong-password", "teacher-new-1", "teacher-new-1", "原密码不正确！"},
      {"teacher-pass-1", "123456789", "123456789", "密码至少要10个字符！"},
      {"teacher-pass-1", "teacher-new-1", "teacher-new-2", "两次输入的新密码不一致！"},
      {"teacher-pass-1", "新密码一二三四五六七", "新密码一二三四五六七", "密码修改成功！"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teacher
                  .Post("/admin/Password.asp", {{"OldPassword", c.old_password},
                                                {"NewPassword", c.new_password},
                                                {"NewPassword2", c.repeated}})
                  ->body,
              c.message);
  }
  EXPECT_EQ(Login("teacher", "teacher-pass-1"), "用户名或密码错误！");
  EXPECT_EQ(Login("teacher", "新密码一二三四五六七"), "登录成功！");

  // Only the highest type keeps administrators.
  const auto refused = teacher.Post(
      "/admin/AdminAdd.asp",
      {{"SiteAdmin_Name", "x"}, {"SiteAdmin_Password", "xxxxxxxxxxxx"}, {"SiteAdmin_Type", "1"}});
  // The password sent has 12 characters and the name is unused, so the refusal comes from the
  // teacher being type 2. A 403 and not a redirect also shows that the teacher's session outlived
  // their own password change.
  EXPECT_EQ(refused->status, 403);
  EXPECT_FALSE(data.admins.Find("x"));
  // The teacher is type 2, so "admin" is the one type 1 account left and setting it to 2 would
  // leave none.
  const std::string admin_id = std::to_string(data.admins.Find("admin")->id);
  EXPECT_EQ(admin.Post("/admin/AdminType.asp", {{"Id", admin_id}, {"SiteAdmin_Type", "2"}})->body,
            "至少要保留一名系统管理员！");
  EXPECT_EQ(admin.Post("/admin/AdminDel.asp?Id=" + admin_id)->body, "不能删除自己！");

  // A removed administrator's open login ends with them.
  const std::string teacher_id = std::to_string(data.admins.Find("teacher")->id);
  EXPECT_EQ(admin.Post("/admin/AdminDel.asp?Id=" + teacher_id)->body, "管理员删除成功！");
  // The teacher's session still sends the cookies from its login, but the account behind them no
  // longer exists, so the page redirects to the login.
  EXPECT_EQ(teacher.Get("/admin/Index.asp")->get_header_value("Location"), "/admin/Login.asp");
  EXPECT_EQ(admin.Post("/admin/AdminDel.asp?Id=" + teacher_id)->status, 404);
}

// Two type 1 administrators demote each other at the same moment. If the check for a remaining one
// and the change were not a single step, both could see two administrators and both succeed,
// leaving none. Several rounds give the threads more chances to overlap.
TEST_F(SystemPages, TwoSystemAdministratorsDemotingEachOtherLeaveOne) {
  data.admins.Add("second", "pw-second-0001", 1);
  const std::int64_t ids[] = {data.admins.Find("admin")->id, data.admins.Find("second")->id};
  AdminSession sessions[] = {{site, "admin", "pw-admin-0001"}, {site, "second", "pw-second-0001"}};
  for (int round = 0; round < 8; ++round) {
    // Each round ends with one of the two demoted, so both are put back to type 1 before the next.
    for (const std::int64_t id : ids) ASSERT_TRUE(data.admins.SetType(id, 1, 1));
    std::string answers[2];
    // Holds each thread until both have arrived, so that the two posts go out as close together as
    // possible.
    std::latch start(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // `i` is copied because the loop changes it while the threads run. The rest is captured by
      // reference, which holds since both threads are joined inside the same round.
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // `1 - i` picks the other administrator: session 0 demotes ids[1] and session 1 demotes
        // ids[0].
        const auto answer = sessions[i].Post(
            "/admin/AdminType.asp", {{"Id", std::to_string(ids[1 - i])}, {"SiteAdmin_Type", "2"}});
        // One demoted first is no system administrator any more: sent to the login.
        answers[i] = answer && answer->status == 302 ? answer->get_header_value("Location")
                                                     : AdminSession::Body(answer);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(data.admins.CountOfType(1), 1) << round;
    const std::string done = "类型设置成功！已设为管理员。";
    // Each comparison counts as 0 or 1, so a sum of 1 means exactly one demotion went through; 2
    // would mean both did.
    EXPECT_EQ((answers[0] == done) + (answers[1] == done), 1) << answers[0] << " / " << answers[1];
    // The loser's answer depends on timing: refused as the last one left, or already demoted and
    // redirected to the login.
    for (const std::string& answer : answers) {
      EXPECT_TRUE(answer == done || answer == "至少要保留一名系统管理员！" ||
                  answer == "/admin/Login.asp")
          << answer;
    }
  }
  // Nor can the last one be removed, whoever asks.
  for (const std::int64_t id : ids) ASSERT_TRUE(data.admins.SetType(id, 1, 1));
  // Leaves ids[0] as the last type 1 account. The store itself must then refuse to remove it,
  // while ids[1], now type 2, can still go.
  ASSERT_TRUE(data.admins.SetType(ids[1], 2, 1));
  EXPECT_FALSE(data.admins.Remove(ids[0], 1));
  EXPECT_TRUE(data.admins.ById(ids[0]));
  EXPECT_TRUE(data.admins.Remove(ids[1], 1));
}

// Both teacher sessions must be logged in before the password changes. The one that makes the
// change goes on working, while the other is sent to the login on its next request.
TEST_F(SystemPages, ANewPasswordEndsTheOtherLogins) {
  data.admins.Add("teacher", "teacher-pass-1", 2);
  AdminSession here(site, "teacher", "teacher-pass-1");
  AdminSession elsewhere(site, "teacher", "teacher-pass-1");
  AdminSession admin(site, "admin", "pw-admin-0001");
  EXPECT_EQ(here.Post("/admin/Password.asp", {{"OldPassword", "teacher-pass-1"},
                                              {"NewPassword", "teacher-new-01"},
                                              {"NewPassword2", "teacher-new-01"}})
                ->body,
            "密码修改成功！");
  EXPECT_EQ(elsewhere.Get("/admin/Index.asp")->get_header_value("Location"), "/admin/Login.asp");
  EXPECT_EQ(here.Get("/admin/Index.asp")->status, 200);
  EXPECT_EQ(admin.Get("/admin/Index.asp")->status, 200);  // another administrator's stays
}

TEST_F(SystemPages, TheStartScriptsFirstPasswordGoesOnceChanged) {
  const std::filesystem::path file = site::DataFolder(site.ConnStr()) / "admin-password";
  // The temporary stream is destroyed at the end of this statement, so the text is written and the
  // file closed before the page is asked to change the password.
  std::ofstream(file) << "pw-admin-0001\n";
  AdminSession admin(site, "admin", "pw-admin-0001");
  EXPECT_EQ(admin
                .Post("/admin/Password.asp", {{"OldPassword", "pw-admin-0001"},
                                              {"NewPassword", "a-new-password"},
                                              {"NewPassword2", "a-new-password"}})
                ->body,
            "密码修改成功！");
  // The file held the old password, so it must disappear once that password has been replaced.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace quorix::testing
