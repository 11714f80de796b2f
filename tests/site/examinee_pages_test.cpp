// The examinee's pages as a browser meets them: a login is the cookies of one login
// only, checked against the accounts on every request; results stay with their owner;
// the exam's clock starts only on a post and a sheet after the time and its grace is
// refused.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pages/site_page.h"
#include "site/admin_session.h"
#include "site/site_host.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

using site::HandIn;
using site::NowSeconds;

constexpr const char* kLoginPage = "(login page)";

// The demo site plus accounts whose ids collide: student 2 beside temporary account 2
// of paper 1 and of paper 2. Paper 1 is for class 2 only; temporary account 1 of
// paper 1 is renamed so that each paper's account 1 has a login of its own.
class ExamineePages : public ::testing::Test {
 protected:
  void SetUp() override {
    site.db().Execute(
        "INSERT INTO Classes (Classes_Id, Classes_Name, Classes_Department) "
        "VALUES (2, '计算机2班', 1)");
    site.db().Execute(
        "INSERT INTO Student (Student_Id, Student_LoginName, Student_LoginPass, Student_Name, "
        "Student_Classes) VALUES (2, 'student2', 'pw-s2', '李四', 2)");
    site.db().Execute(
        "UPDATE Paper SET Paper_ExamType = 1, Paper_ExamClasses = ',2,' WHERE Paper_Id = 1");
    auto paper1 = site.ExamDb(1);
    paper1->Execute("UPDATE Users SET Users_LoginName = 'p1-temp1' WHERE Users_Id = 1");
    paper1->Execute(
        "INSERT INTO Users (Users_Id, Users_LoginName, Users_LoginPass, Users_Name) "
        "VALUES (2, 'p1-temp2', 'pw-p1', '甲')");
    site.ExamDb(2)->Execute(
        "INSERT INTO Users (Users_Id, Users_LoginName, Users_LoginPass, Users_Name) "
        "VALUES (2, 'p2-temp2', 'pw-p2', '乙')");
  }

  CookieJar Login(const std::string& name, const std::string& password) {
    CookieJar jar;
    const auto answer =
        site.Post("/Login.asp", {{"Users_LoginName", name}, {"Users_LoginPass", password}}, jar);
    EXPECT_TRUE(answer && answer->body == "登录成功！") << name;
    return jar;
  }

  // Who /Main.asp greets: "name（class）", or kLoginPage when it sends the browser there.
  std::string Greeted(CookieJar jar) {
    const auto answer = site.Get("/Main.asp", jar);
    if (!answer) return "(no answer)";
    if (answer->status == 302) {
      return answer->get_header_value("Location") == "/Login.asp" ? kLoginPage : "(elsewhere)";
    }
    return Between(answer->body, "<h1>在线考试</h1><p>", "<a ");
  }

  SiteHost site;
};

struct Account {
  const char* name;
  const char* password;
};
constexpr Account kStudent1{"student", "student123"};
constexpr Account kStudent2{"student2", "pw-s2"};
constexpr Account kPaper1Temp2{"p1-temp2", "pw-p1"};
constexpr Account kPaper2Temp2{"p2-temp2", "pw-p2"};

TEST_F(ExamineePages, EachLoginIsGreetedAsItsAccount) {
  const std::pair<Account, const char*> cases[] = {
      {kStudent1, "张三（信息学院计算机1班）"},
      {kStudent2, "李四（信息学院计算机2班）"},
      {kPaper1Temp2, "甲（临时考试帐号）"},
      {kPaper2Temp2, "乙（临时考试帐号）"},
  };
  for (const auto& [account, greeting] : cases) {
    EXPECT_EQ(Greeted(Login(account.name, account.password)), greeting) << account.name;
  }
  EXPECT_EQ(Greeted(CookieJar{}), kLoginPage);
}

// Each cookie is signed alone; the cookies of two logins mixed are no login.
TEST_F(ExamineePages, CookiesOfTwoLoginsMixedAreNoLogin) {
  struct Case {
    const char* what;
    Account base, donor;
    std::vector<std::string> taken;  // the donor's cookies that replace the base's
  };
  const Case cases[] = {
      {"temporary account 2 as student 2", kPaper1Temp2, kStudent2, {"ExamType"}},
      {"student 2 as temporary account 2", kStudent2, kPaper1Temp2, {"ExamType", "Users_Paper"}},
      {"temporary account of paper 2 on paper 1", kPaper2Temp2, kPaper1Temp2, {"Users_Paper"}},
      {"a student in a classmate's class", kStudent1, kStudent2, {"Users_ClassesId"}},
      {"a student as another id", kStudent1, kStudent2, {"Users_Id"}},
      {"another's name and password", kStudent2, kStudent1, {"Users_LoginName", "Users_LoginPass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CookieJar jar = Login(c.base.name, c.base.password);
    const CookieJar donor = Login(c.donor.name, c.donor.password);
    ASSERT_NE(Greeted(jar), kLoginPage);
    for (const std::string& name : c.taken) jar.wire[name] = donor.wire.at(name);
    EXPECT_EQ(Greeted(jar), kLoginPage);
  }
  // The class of the mixed cookies would have opened paper 1 to student 1; a login of
  // class 2 shows it, student 1's does not.
  CookieJar student1 = Login(kStudent1.name, kStudent1.password);
  CookieJar student2 = Login(kStudent2.name, kStudent2.password);
  EXPECT_EQ(site.Get("/Main.asp", student1)->body.find("常识测验（按题型抽题）"),
            std::string::npos);
  EXPECT_NE(site.Get("/Main.asp", student2)->body.find("常识测验（按题型抽题）"),
            std::string::npos);
}

TEST_F(ExamineePages, SignedValuesThatNoLoginSetsAreNoLogin) {
  const std::pair<const char*, const char*> cases[] = {
      {"Users_Paper", "x"},   {"Users_Paper", ""}, {"Users_Paper", "9"}, {"Users_Paper", "-1"},
      {"Users_Paper", "1.0"}, {"ExamType", "2"},   {"Users_Id", "02x"},  {"Users_Id", ""},
  };
  for (const auto& [name, value] : cases) {
    CookieJar jar = Login(kPaper1Temp2.name, kPaper1Temp2.password);
    jar.wire[name] = site.Signed(name, value);
    EXPECT_EQ(Greeted(jar), kLoginPage) << name << "=" << value;
  }
}

// A login checked a moment ago is taken from the kept logins: an account changed in the
// database directly (or through another host) ends its logins once the kept ones are
// gone (after site::kCheckedLoginLifetime; here dropped at once).
TEST_F(ExamineePages, AnAccountChangedAfterTheLoginEndsIt) {
  struct Case {
    Account account;
    int database;  // 0: the main one, else the paper's
    const char* change;
  };
  const Case cases[] = {
      {kStudent2, 0, "UPDATE Student SET Student_LoginPass = 'new' WHERE Student_Id = 2"},
      {kStudent1, 0, "UPDATE Student SET Student_Classes = 2 WHERE Student_Id = 1"},
      {kStudent1, 0, "UPDATE Student SET Student_LoginName = 'renamed' WHERE Student_Id = 1"},
      {kPaper1Temp2, 1, "UPDATE Users SET Users_LoginPass = 'new' WHERE Users_Id = 2"},
      {kPaper2Temp2, 2, "DELETE FROM Users WHERE Users_Id = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const CookieJar jar = Login(c.account.name, c.account.password);
    ASSERT_NE(Greeted(jar), kLoginPage);
    if (c.database == 0) {
      site.db().Execute(c.change);
    } else {
      site.ExamDb(c.database)->Execute(c.change);
    }
    EXPECT_NE(Greeted(jar), kLoginPage) << "kept";
    site::CheckedLogins().ForgetAll();
    EXPECT_EQ(Greeted(jar), kLoginPage);
  }
}

// A student's kept login serves whichever paper the student chooses next: the choice is
// the browser's cookie, read on every page, not a part of the login that was kept.
TEST_F(ExamineePages, AKeptLoginFollowsThePaperChosenNow) {
  CookieJar jar = Login(kStudent2.name, kStudent2.password);
  ASSERT_NE(Greeted(jar), kLoginPage);  // checked and kept
  const std::pair<const char*, const char*> choices[] = {{"1", "常识测验（按题型抽题）"},
                                                         {"2", "分类练习（按分类抽题）"},
                                                         {"1", "常识测验（按题型抽题）"}};
  for (const auto& [paper, name] : choices) {
    SCOPED_TRACE(paper);
    const auto chosen = site.Post("/Main.asp", {{"Paper_Id", paper}}, jar);
    ASSERT_EQ(chosen->get_header_value("Location"), "/Exam.asp");
    const std::string start = site.Get("/Exam.asp", jar)->body;
    EXPECT_NE(start.find(std::string("<h1>") + name + "</h1>"), std::string::npos) << start;
  }
}

// The site's own logout and account edits drop the kept logins at once: the cookies of
// a login that ended are checked against the accounts again.
TEST_F(ExamineePages, LogoutAndTheSitesAccountEditsDropTheKeptLogins) {
  const CookieJar before_logout = Login(kStudent2.name, kStudent2.password);
  ASSERT_NE(Greeted(before_logout), kLoginPage);
  CookieJar logged_out = before_logout;
  site.Get("/Logout.asp", logged_out);
  EXPECT_EQ(Greeted(logged_out), kLoginPage);
  site.db().Execute("UPDATE Student SET Student_LoginPass = 'new' WHERE Student_Id = 2");
  EXPECT_EQ(Greeted(before_logout), kLoginPage);

  site::SiteData(site.ConnStr(), site.ConnStr2()).admins.Add("admin", "pw-admin-0001", 1);
  AdminSession admin(site, "admin", "pw-admin-0001");
  const CookieJar student = Login(kStudent1.name, kStudent1.password);
  ASSERT_NE(Greeted(student), kLoginPage);
  ASSERT_EQ(AdminSession::Body(
                admin.Post("/admin/StudentSave.asp", {{"Id", "1"},
                                                      {"Student_LoginName", kStudent1.name},
                                                      {"Student_LoginPass", "changed"},
                                                      {"Student_Name", "张三"},
                                                      {"Student_Classes", "1"}})),
            "考生修改成功！");
  EXPECT_EQ(Greeted(student), kLoginPage);
  EXPECT_NE(Greeted(Login(kStudent1.name, "changed")), kLoginPage);

  const CookieJar temporary = Login(kPaper1Temp2.name, kPaper1Temp2.password);
  ASSERT_NE(Greeted(temporary), kLoginPage);
  ASSERT_EQ(AdminSession::Body(admin.Post("/admin/PaperAccountsDel.asp?Id=1&Users_Id=2")),
            "帐号删除成功！");
  EXPECT_EQ(Greeted(temporary), kLoginPage);

  const CookieJar deleted = Login(kStudent2.name, "new");
  ASSERT_NE(Greeted(deleted), kLoginPage);
  ASSERT_EQ(AdminSession::Body(admin.Post("/admin/StudentDel.asp?Id=2")), "考生删除成功！");
  EXPECT_EQ(Greeted(deleted), kLoginPage);

  // A deleted paper's temporary accounts go with its database.
  const CookieJar of_paper = Login(kPaper2Temp2.name, kPaper2Temp2.password);
  ASSERT_NE(Greeted(of_paper), kLoginPage);
  ASSERT_EQ(AdminSession::Body(admin.Post("/admin/PaperDel.asp?Id=2")).rfind("考试删除成功！", 0),
            0u);
  EXPECT_EQ(Greeted(of_paper), kLoginPage);
}

// Every paper's database counts its temporary accounts from 1: account 1 of paper 1,
// account 1 of paper 2 and student 1 each see their own results only.
TEST_F(ExamineePages, ResultsStayWithTheirOwner) {
  site::SiteData data(site.ConnStr(), site.ConnStr2());
  struct Owner {
    Account account;
    site::ExamKey key;
    std::int64_t result = 0;
  };
  Owner owners[] = {
      {{"p1-temp1", "temp123"}, {1, 0, 1}},
      {{"temp1", "temp123"}, {1, 0, 2}},
      {kStudent1, {1, 1, 2}},
  };
  for (Owner& owner : owners) {
    data.attempts.Keep(owner.key, ",1,||||||||||", 1000);
    site::ResultRow row;
    row.users_name = owner.account.name;
    row.sheet = site::StoredMarkup(std::string("<p>sheet of ") + owner.account.name + "</p>");
    owner.result = data.results.Store(owner.key, 1000, row).value();
  }
  const std::regex link("/Result\\.asp\\?Id=(\\d+)");
  for (const Owner& owner : owners) {
    SCOPED_TRACE(owner.account.name);
    CookieJar jar = Login(owner.account.name, owner.account.password);
    const std::string main = site.Get("/Main.asp", jar)->body;
    std::set<std::int64_t> listed;
    for (auto it = std::sregex_iterator(main.begin(), main.end(), link);
         it != std::sregex_iterator(); ++it) {
      listed.insert(std::stoll((*it)[1]));
    }
    EXPECT_EQ(listed, std::set<std::int64_t>{owner.result});
    for (const Owner& other : owners) {
      const auto answer = site.Get("/Result.asp?Id=" + std::to_string(other.result), jar);
      const std::string& page = answer->body;
      const bool shown =
          page.find(std::string("<p>sheet of ") + other.account.name) != std::string::npos;
      EXPECT_EQ(shown, &other == &owner) << other.account.name;
      EXPECT_EQ(
          page.find("<p class=\"Message\" id=\"Notice\">成绩不存在！</p>") != std::string::npos,
          &other != &owner)
          << other.account.name;
      // Another's result is not found for this examinee, as one that does not exist.
      EXPECT_EQ(answer->status, &other == &owner ? 200 : 404) << other.account.name;
    }
    for (const char* id : {"999999", "abc", ""}) {
      const auto answer = site.Get(std::string("/Result.asp?Id=") + id, jar);
      EXPECT_EQ(answer->status, 404) << id;
      EXPECT_NE(answer->body.find("成绩不存在！"), std::string::npos) << id;
    }
  }
}

// Paper 1 lasts 60 minutes; the countdown hands the sheet in at the end, and the site
// takes it for 20 seconds more. After that the attempt is graded with what was saved in
// time; a late sheet is refused only when nothing of it was saved.
TEST_F(ExamineePages, TheClockStartsOnAPostAndLateSheetsCountWhatWasSavedInTime) {
  site.db().Execute("UPDATE Paper SET Paper_Check = 0 WHERE Paper_Id = 1");  // blank sheets
  CookieJar jar = Login(kPaper1Temp2.name, kPaper1Temp2.password);
  const auto attempts = [&] {
    return site.db().backend().Query("SELECT * FROM SiteAttempt", {}).rows.size();
  };

  // A GET (a link from anywhere) shows the start button and starts nothing.
  for (int i = 0; i < 2; ++i) {
    const auto start = site.Get("/Exam.asp", jar);
    ASSERT_EQ(start->status, 200);
    EXPECT_NE(
        start->body.find("<p>限时60分钟，点击“开始考试”后开始计时。</p>\n<form method=\"post\" "
                         "action=\"/Exam.asp\"><button class=\"Button\" type=\"submit\" "
                         "id=\"StartExam\">开始考试</button></form>"),
        std::string::npos)
        << start->body;
    EXPECT_EQ(start->body.find("id=\"UsersDo\""), std::string::npos);
  }
  EXPECT_EQ(attempts(), 0u);

  struct Case {
    std::int64_t elapsed;  // seconds since the start at the hand-in
    bool saved_in_time;    // an answer was saved before the end
    HandIn hand_in;
    const char* graded;  // the true/false answer the graded sheet shows
  };
  const Case cases[] = {
      {60, false, HandIn::kInTime, "错"},           {3600 - 2, false, HandIn::kAtTimeOut, "错"},
      {3600 + 15, false, HandIn::kAtTimeOut, "错"}, {3600 + 120, true, HandIn::kAtTimeOut, "对"},
      {3600 + 120, false, HandIn::kTooLate, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    const auto started = site.Post("/Exam.asp", {}, jar);
    ASSERT_EQ(started->status, 302);
    EXPECT_EQ(started->get_header_value("Location"), "/Exam.asp");
    const std::string sheet = site.Get("/Exam.asp", jar)->body;
    ASSERT_NE(sheet.find("id=\"UsersDo\""), std::string::npos);
    const std::string attempt = Between(sheet, "data-attempt=\"", "\"");
    const auto first = site.db().backend().Query(
        "SELECT Question_Id FROM Question WHERE Question_Type = 0 AND ',' || ? LIKE "
        "'%,' || Question_Id || ',%'",
        std::vector<Variant>{Variant(site.db()
                                         .backend()
                                         .Query("SELECT SiteAttempt_Questions FROM SiteAttempt "
                                                "WHERE SiteAttempt_Submitted = 0",
                                                {})
                                         .rows[0][0]
                                         .ToText())});
    ASSERT_FALSE(first.rows.empty());
    const std::string field = "QuestionA" + first.rows[0][0].ToText();
    if (c.saved_in_time) {
      const auto saved = site.Post("/Save.asp", {{"Attempt", attempt}, {field, "对"}}, jar);
      EXPECT_EQ(saved->status, 200) << saved->body;
    }
    const std::int64_t start = NowSeconds() - c.elapsed;
    const Variant moved[] = {Variant::FromInt64(start)};
    site.db().Execute(
        "UPDATE SiteAttempt SET SiteAttempt_Started = ? WHERE SiteAttempt_Submitted = 0", moved);
    if (c.elapsed < 3600) {
      // Another post while the exam runs keeps its start.
      site.Post("/Exam.asp", {}, jar);
      EXPECT_EQ(site.db()
                    .backend()
                    .Query("SELECT SiteAttempt_Started FROM SiteAttempt WHERE "
                           "SiteAttempt_Submitted = 0",
                           {})
                    .rows[0][0]
                    .ToInt64(),
                start);
    }

    const auto handed =
        site.Post("/Submit.asp", {{"Attempt", attempt}, {"TimeOutDo", "0"}, {field, "错"}}, jar);
    const auto stored = site.db().backend().Query(
        "SELECT SiteResult_Id, SiteResult_TimedOut, SiteResult_Sheet FROM SiteResult "
        "ORDER BY SiteResult_Id DESC LIMIT 1",
        {});
    ASSERT_EQ(stored.rows.size(), 1u);
    const std::int64_t id = stored.rows[0][0].ToInt64();
    EXPECT_EQ(stored.rows[0][1].ToInt64(), static_cast<int>(c.hand_in));
    const std::string result_page = site.Get("/Result.asp?Id=" + std::to_string(id), jar)->body;
    if (c.hand_in == HandIn::kTooLate) {
      EXPECT_EQ(handed->status, 200);
      EXPECT_EQ(handed->body, "考试时间已过，答卷未被接受！");
      EXPECT_EQ(site::FullText(stored.rows[0][2].ToText()), "");
      EXPECT_NE(
          result_page.find("<p class=\"Message\" id=\"TimedOut\">考试时间已过，答卷未被接受！</p>"),
          std::string::npos);
    } else {
      EXPECT_EQ(handed->status, 302);
      EXPECT_EQ(handed->get_header_value("Location"), "/Result.asp?Id=" + std::to_string(id));
      EXPECT_NE(site::FullText(stored.rows[0][2].ToText())
                    .find("（&nbsp;" + std::string(c.graded) + "&nbsp;）"),
                std::string::npos);
      EXPECT_EQ(
          result_page.find("id=\"TimedOut\">考试时间已到，答卷已自动提交。") != std::string::npos,
          c.hand_in == HandIn::kAtTimeOut);
    }
    // Either way the attempt is closed: its hand-in again answers the result, a save is
    // refused.
    const auto again = site.Post("/Submit.asp", {{"Attempt", attempt}, {"TimeOutDo", "1"}}, jar);
    EXPECT_EQ(again->get_header_value("Location"), "/Result.asp?Id=" + std::to_string(id));
    EXPECT_EQ(site.Post("/Save.asp", {{"Attempt", attempt}, {field, "对"}}, jar)->status, 409);
    EXPECT_EQ(site.db().backend().Query("SELECT * FROM SiteResult", {}).rows.size(),
              static_cast<std::size_t>(&c - cases + 1));
  }
}

}  // namespace
}  // namespace quorix::testing
