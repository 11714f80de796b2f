// A paper's own database and what hangs on it, as the administration keeps them: the
// temporary accounts generated there logging in through UsersLogin, a missing database
// made again, a paper deleted with its database and results, a paper copied with a
// database of its own, and PaperAdd leaving no paper without a database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/account_password.h"
#include "pages/csv.h"
#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for the tests of a paper's own database. The framework builds a new object for each
// test, so each starts with its own site host and its own administrator account. Many checks look
// at a result twice, once through the page's answer and once in the databases, because a page
// could report success without the stored state having changed.
class PaperUpkeep : public ::testing::Test {
 protected:
  // The tests log in with exactly this name and password, so a change here has to be made in each
  // AdminSession they open.
  void SetUp() override { data.admins.Add("admin", "pw-admin-0001", 1); }

  bool HasExamDatabase(int paper_id) const {
    return site::ExamDatabaseExists(site.ConnStr2(), paper_id);
  }
  // Exam databases that are no paper's: on SQLite the files of the papers folder that
  // are not "Paper<id>.mdb" (beside which SQLite keeps its -wal and -shm files); on
  // PostgreSQL the schemas paper<id> without their paper.
  std::vector<std::string> StrayDatabases() {
    std::vector<std::string> stray;
    if (OnPostgres()) {
      // A schema counts as stray when joining 'paper' to each Paper_Id never yields its name:
      // paper7 is listed unless a Paper row has id 7.
      for (const auto& row :
           site.db()
               .backend()
               .Query("SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname LIKE 'paper%' "
                      "AND NOT EXISTS (SELECT 1 FROM Paper WHERE 'paper' || Paper_Id = nspname)",
                      {})
               .rows) {
        stray.push_back(row[0].ToText());
      }
      return stray;
    }
    for (const auto& entry : fs::directory_iterator(site::DatabaseFile(site.ConnStr2()))) {
      std::string name = entry.path().filename().string();
      // The companion ending is cut off first, so "Paper2.mdb-wal" is judged as "Paper2.mdb" and
      // not reported for its ending alone.
      for (const char* companion : {"-wal", "-shm", "-journal"}) {
        if (name.ends_with(companion)) name.resize(name.size() - std::string(companion).size());
      }
      // From index 5, just after "Paper", the first character that is no digit must be the dot of
      // ".mdb". "Paper12.mdb" has 11 characters and its dot at 7, which is 11 - 4, so it passes;
      // "Paper1x.mdb" stops at 6 instead of 7 and is listed.
      const bool paper = name.starts_with("Paper") && name.ends_with(".mdb") &&
                         name.find_first_not_of("0123456789", 5) == name.size() - 4;
      if (!paper) stray.push_back(name);
    }
    return stray;
  }
  // Logs in with an empty cookie jar each time, so no earlier login, neither the administrator's
  // nor another examinee's, can influence the answer.
  std::string ExamineeLogin(const std::string& name, const std::string& password) {
    CookieJar jar;
    return AdminSession::Body(
        site.Post("/Login.asp", {{"Users_LoginName", name}, {"Users_LoginPass", password}}, jar));
  }
  // Reads the paper's account list back as rows of cells, the header being row 0. The check is an
  // EXPECT because an ASSERT cannot be used in a function that returns a value; after a failed
  // request the empty text is parsed instead, and the caller's check of the row count has to stop
  // the test.
  std::vector<std::vector<std::string>> AccountsCsv(AdminSession& admin, int paper_id) {
    const auto csv = admin.Get("/admin/PaperAccountsCsv.asp?Id=" + std::to_string(paper_id));
    EXPECT_TRUE(csv && csv->body.starts_with(site::kUtf8ByteOrderMark));
    return site::ReadCsv(csv ? csv->body : "");
  }

  // Must stay declared before data, whose initializer asks it for the connection strings; members
  // are constructed in the order of their declaration.
  SiteHost site;
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
};

// Accounts are made through the administration pages, read back from the CSV and then used at the
// examinee login, so the passwords tried are the ones an administrator would hand out.
TEST_F(PaperUpkeep, GeneratedAccountsLogInThroughTheLibrarysLogin) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  EXPECT_EQ(
      admin.Post("/admin/PaperAccountsAdd.asp", {{"Id", "2"}, {"Prefix", "exam"}, {"Count", "3"}})
          ->body,
      "成功生成3个帐号！");
  // Generated again: the numbers go on past the names taken.
  EXPECT_EQ(
      admin.Post("/admin/PaperAccountsAdd.asp", {{"Id", "2"}, {"Prefix", "exam"}, {"Count", "3"}})
          ->body,
      "成功生成3个帐号！");
  // Name and password hold markup characters on purpose: further down the CSV must give them back
  // unescaped and the login must accept them as typed.
  EXPECT_EQ(admin
                .Post("/admin/PaperAccountsAdd.asp", {{"Id", "2"},
                                                      {"Users_LoginName", "<guest>"},
                                                      {"Users_LoginPass", "a<b"},
                                                      {"Users_Name", "来宾"}})
                ->body,
            "帐号添加成功！");
  // The login name alone decides here: password and display name differ from the first guest's,
  // and the account is still refused.
  EXPECT_EQ(admin
                .Post("/admin/PaperAccountsAdd.asp", {{"Id", "2"},
                                                      {"Users_LoginName", "<guest>"},
                                                      {"Users_LoginPass", "x"},
                                                      {"Users_Name", "又一个"}})
                ->body,
            "该用户名已被使用！");
  // The values just outside the range 1 to 500, and one that is no number, get the same refusal.
  for (const char* refused : {"0", "501", "x"}) {
    EXPECT_EQ(
        admin
            .Post("/admin/PaperAccountsAdd.asp", {{"Id", "2"}, {"Prefix", "p"}, {"Count", refused}})
            ->body,
        "数量须为1至500！");
  }

  const auto rows = AccountsCsv(admin, 2);
  ASSERT_EQ(rows.size(), 9u);  // header, the demo's temp1, six generated, the guest
  EXPECT_EQ(rows[0], (std::vector<std::string>{"LoginName", "Password", "Name"}));
  std::vector<std::string> names;
  // Rows 2 to 7 are the six generated accounts, after the header and temp1 and before the guest.
  // The ASSERT on the row count keeps these indexes in range.
  for (std::size_t i = 2; i < 8; ++i) {
    names.push_back(rows[i][0]);
    EXPECT_EQ(rows[i][1].size(), 8u);
    EXPECT_EQ(rows[i][1].find_first_not_of(site::kPasswordAlphabet), std::string::npos);
    EXPECT_EQ(ExamineeLogin(rows[i][0], rows[i][1]), "登录成功！") << rows[i][0];
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"exam1", "exam2", "exam3", "exam4", "exam5", "exam6"}));
  EXPECT_EQ(rows[8], (std::vector<std::string>{"<guest>", "a<b", "来宾"}));
  EXPECT_EQ(ExamineeLogin("<guest>", "a<b"), "登录成功！");
  // A wrong password gets the same message as an account that no longer exists, as the login after
  // the deletion below shows.
  EXPECT_EQ(ExamineeLogin("exam1", "wrong-pass"), "未找到您的考试项目！");

  // A deleted account logs in no more; deleting it again is 404.
  const auto id = site.ExamDb(2)->backend().Query(
      "SELECT Users_Id FROM Users WHERE Users_LoginName = 'exam1'", {});
  const std::string users_id = id.rows.at(0).at(0).ToText();
  EXPECT_EQ(admin.Post("/admin/PaperAccountsDel.asp?Id=2&Users_Id=" + users_id)->body,
            "帐号删除成功！");
  // Row 2 is exam1, so this is the password that worked before the deletion; the refusal can only
  // come from the missing account.
  EXPECT_EQ(ExamineeLogin("exam1", rows[2][1]), "未找到您的考试项目！");
  EXPECT_EQ(admin.Post("/admin/PaperAccountsDel.asp?Id=2&Users_Id=" + users_id)->status, 404);
  EXPECT_EQ(admin.Get("/admin/PaperAccounts.asp?Id=999")->status, 404);
}

TEST_F(PaperUpkeep, AMissingExamDatabaseIsMadeAgainWithANote) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const std::string note = "这场考试的帐号数据库不存在，已重新建立";
  ASSERT_TRUE(HasExamDatabase(2));
  // Removed directly and not through a page, so the Paper row stays while its database is gone.
  site::RemoveExamDatabase(site.ConnStr2(), 2);
  // Opening the account list is enough to make the database again; the second request finds it in
  // place and must not show the note.
  const auto page = admin.Get("/admin/PaperAccounts.asp?Id=2");
  EXPECT_NE(page->body.find(note), std::string::npos) << page->body;
  EXPECT_TRUE(HasExamDatabase(2));
  EXPECT_EQ(admin.Get("/admin/PaperAccounts.asp?Id=2")->body.find(note), std::string::npos);
}

// The results and attempts of accounts that were lost with their database keep their
// ids: the accounts of the database made again start after them, on both kinds of row.
TEST_F(PaperUpkeep, AnExamDatabaseMadeAgainGivesNoNewAccountTheIdOfAnOldResult) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const struct {
    const char* what;
    std::int64_t id;
    const char* insert;
  } cases[] = {
      {"a result", 7,
       "INSERT INTO SiteResult (Users_Id, ExamType, Paper_Id, Users_Name) "
       "VALUES (7, 0, 2, '旧帐号')"},
      {"an attempt", 9,
       "INSERT INTO SiteAttempt (Users_Id, ExamType, Paper_Id, "
       "SiteAttempt_Questions, SiteAttempt_Sheet, SiteAttempt_Paper, "
       "SiteAttempt_Started, SiteAttempt_Minutes) VALUES (9, 0, 2, '', '', '', 0, 0)"},
  };
  // A student's rows (ExamType 1) of a larger id do not count.
  site.db().Execute(
      "INSERT INTO SiteResult (Users_Id, ExamType, Paper_Id, Users_Name) VALUES (50, 1, 2, 'x')");
  // The highest id used so far by a row with ExamType 0. It carries over between the cases, since
  // the cases share one site.
  std::int64_t used = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the first case's result, so that in the second case the attempt is the only row of
    // this kind left to set the starting id.
    site.db().Execute("DELETE FROM SiteResult WHERE ExamType = 0");
    site.db().Execute(c.insert);
    used = std::max(used, c.id);
    site::RemoveExamDatabase(site.ConnStr2(), 2);
    EXPECT_EQ(
        admin.Post("/admin/PaperAccountsAdd.asp", {{"Id", "2"}, {"Prefix", "new"}, {"Count", "2"}})
            ->body,
        "成功生成2个帐号！");
    const auto ids =
        site.ExamDb(2)->backend().Query("SELECT Users_Id FROM Users ORDER BY Users_Id", {});
    ASSERT_EQ(ids.rows.size(), 2u);
    // With the result of id 7 the new accounts get 8 and 9; with the attempt of id 9 they get 10
    // and 11. If the student's row of id 50 counted, they would start at 51.
    EXPECT_EQ(ids.rows[0][0].ToInt64(), used + 1);
    EXPECT_EQ(ids.rows[1][0].ToInt64(), used + 2);
  }
}

TEST_F(PaperUpkeep, DeletingAPaperTakesItsDatabaseAndResults) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  // Two results for paper 1 and one for paper 2: the list must announce 2, and the deletion must
  // leave the third alone.
  for (const char* paper : {"1", "1", "2"}) {
    site.db().Execute(
        std::string("INSERT INTO SiteResult (Users_Id, ExamType, Paper_Id, Users_Name) "
                    "VALUES (1, 1, ") +
        paper + ", '张三')");
  }
  ASSERT_TRUE(HasExamDatabase(1));
  const auto list = admin.Get("/admin/PaperList.asp");
  EXPECT_NE(list->body.find("临时帐号和2份成绩将一并删除"), std::string::npos) << list->body;
  // Each with a mark that waits to be unpacked.
  site.db().Execute(
      "INSERT INTO SiteMarkPending (SiteResult_Id, SiteMarkPending_Marks) SELECT SiteResult_Id, "
      "'1:11:01:01:11:01:10:' FROM SiteResult");

  const auto deleted = admin.Post("/admin/PaperDel.asp?Id=1");
  EXPECT_EQ(deleted->body, "考试删除成功！同时删除了2份成绩。");
  EXPECT_FALSE(HasExamDatabase(1));
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Paper WHERE Paper_Id = 1"), 0u);
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM SiteResult WHERE Paper_Id = 1"), 0u);
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM SiteResult WHERE Paper_Id = 2"), 1u);
  // Paper 2's mark stays.
  for (const char* table : {"SiteMarkPending", "SiteMark"}) {
    // Both tables are searched, so a mark left behind by a deleted result is found whether or not
    // it has been unpacked.
    EXPECT_EQ(CountRows(site.db(), std::string("SELECT * FROM ") + table +
                                       " WHERE SiteResult_Id NOT IN (SELECT SiteResult_Id FROM "
                                       "SiteResult WHERE Paper_Id = 2)"),
              0u)
        << table;
  }
  // Counted over both tables together, so paper 2's mark is found in whichever of them holds it.
  EXPECT_EQ(CountRows(site.db(),
                      "SELECT SiteResult_Id FROM SiteMarkPending UNION ALL SELECT "
                      "SiteResult_Id FROM SiteMark"),
            1u);
  EXPECT_TRUE(HasExamDatabase(2));
  EXPECT_EQ(admin.Post("/admin/PaperDel.asp?Id=1")->status, 404);
  // Without the form token nothing goes.
  CookieJar jar = admin.jar;
  // The jar is a copy of the logged-in administrator's, so the 403 is owed to the wrong token and
  // not to a missing login.
  EXPECT_EQ(site.Post("/admin/PaperDel.asp?Id=2", {{"CsrfToken", "x"}}, jar)->status, 403);
  EXPECT_TRUE(HasExamDatabase(2));
}

TEST_F(PaperUpkeep, ACopyIsClosedUnderANewNameWithItsOwnDatabase) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const auto original = site.db().backend().Query(
      "SELECT Paper_Name, Paper_Num, Paper_Content, Paper_AllNum FROM "
      "Paper WHERE Paper_Id = 1",
      {});
  // Copied twice because the second copy has to avoid the name the first one took, which gives it
  // the numbered ending.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(admin.Post("/admin/PaperCopy.asp?Id=1")->body,
              "考试复制成功！新考试为关闭状态，请修改名称和日期后再开放。");
  }
  const auto copies = site.db().backend().Query(
      "SELECT Paper_Id, Paper_Name, Paper_Num, Paper_Content, Paper_AllNum, Paper_State FROM Paper "
      "WHERE Paper_Id > 2 ORDER BY Paper_Id",
      {});
  ASSERT_EQ(copies.rows.size(), 2u);
  const std::string name = original.rows[0][0].ToText();
  EXPECT_EQ(copies.rows[0][1].ToText(), name + "（副本）");
  EXPECT_EQ(copies.rows[1][1].ToText(), name + "（副本2）");
  for (const auto& copy : copies.rows) {
    // The copies' query has Paper_Id in front, so each column sits one place further on than in
    // the original's: Paper_Num is column 1 there and copy[2] here. Column 0, the name, is left
    // out because it differs by design.
    for (std::size_t column = 1; column < 4; ++column) {
      EXPECT_EQ(copy[column + 1].ToText(), original.rows[0][column].ToText());
    }
    EXPECT_EQ(copy[5].ToInt64(), 1);
    const int id = static_cast<int>(copy[0].ToInt64());
    // An ASSERT, so that the account query below runs only on a database known to exist.
    ASSERT_TRUE(HasExamDatabase(id));
    // The accounts are not copied along: the new database starts with an empty Users table.
    EXPECT_EQ(site.ExamDb(id)->backend().Query("SELECT * FROM Users", {}).rows.size(), 0u);
  }
  EXPECT_EQ(StrayDatabases(), std::vector<std::string>{});
  EXPECT_EQ(admin.Post("/admin/PaperCopy.asp?Id=99")->status, 404);
}

TEST_F(PaperUpkeep, PaperAddLeavesNoPaperWithoutADatabaseAndNoStrayFile) {
  AdminSession admin(site, "admin", "pw-admin-0001");
  const Params form = PaperAddForm("期末考试");
  EXPECT_EQ(admin.Post("/admin/PaperAdd.asp", form)->body, "新考试添加成功！");
  const auto added =
      site.db().backend().Query("SELECT Paper_Id FROM Paper WHERE Paper_Name = '期末考试'", {});
  ASSERT_EQ(added.rows.size(), 1u);
  EXPECT_TRUE(HasExamDatabase(static_cast<int>(added.rows[0][0].ToInt64())));
  // Refused (the same name again): neither a row nor a file stays.
  EXPECT_EQ(admin.Post("/admin/PaperAdd.asp", form)->body, "该考试已经存在，请重新选择！");
  // The two papers the site starts with and the one added above; the refused request adds no
  // fourth.
  EXPECT_EQ(CountRows(site.db(), "SELECT * FROM Paper"), 3u);
  EXPECT_EQ(StrayDatabases(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorix::testing
