// Two hosts on one database and one secret file, as behind a load balancer: the write
// rules hold across them (one paper per name, every imported question once), and an
// examinee who starts on one host hands in on the other.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

// Runs two hosts over the same site data and sends them requests that compete or follow one
// another. The concurrent tests log in administrators on both hosts, send one identical form from
// all of them in parallel threads, and then count rows to see that the outcome is the same as if
// the requests had come one by one. The last test carries a single cookie jar from host to host
// through one exam. Rows are checked through the first host's databases, which the second shares.
class TwoHosts : public ::testing::Test {
 protected:
  void SetUp() override { data.admins.Add("admin", "pw-admin-0001", 1); }

  // `per_host` logged-in administrators on each host, taking turns.
  std::vector<std::unique_ptr<AdminSession>> Admins(int per_host) {
    std::vector<std::unique_ptr<AdminSession>> admins;
    // Even positions go to the first host and odd ones to the second, so `per_host` = 4 gives 8
    // sessions, 4 on each.
    for (int i = 0; i < 2 * per_host; ++i) {
      admins.push_back(
          std::make_unique<AdminSession>(i % 2 ? second : first, "admin", "pw-admin-0001"));
    }
    return admins;
  }
  // Runs `post` for every administrator at once.
  static std::vector<std::string> AllAtOnce(std::vector<std::unique_ptr<AdminSession>>& admins,
                                            const std::string& path, const Params& form) {
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> bodies(admins.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < admins.size(); ++i) {
      threads.emplace_back([&, i] { bodies[i] = AdminSession::Body(admins[i]->Post(path, form)); });
    }
    // The threads refer to locals and to the caller's arguments, so they must all end before
    // `bodies` is returned.
    for (std::thread& thread : threads) thread.join();
    return bodies;
  }

  SiteHost first;
  // Built from `first`, so it must be declared after it.
  SiteHost second{SiteHost::SameSite{}, first};
  site::SiteData data{first.ConnStr(), first.ConnStr2()};
};

TEST_F(TwoHosts, ConcurrentAddsOfOnePaperNameThroughBothStoreOneRow) {
  auto admins = Admins(4);
  const Params form = PaperAddForm("期中考试");
  const std::vector<std::string> bodies = AllAtOnce(admins, "/admin/PaperAdd.asp", form);
  // Which of the 8 sessions wins is left open; one must add the paper and the other 7 must be told
  // that it exists.
  int added = 0;
  for (const std::string& body : bodies) {
    if (body == "新考试添加成功！") {
      ++added;
    } else {
      EXPECT_EQ(body, "该考试已经存在，请重新选择！");
    }
  }
  EXPECT_EQ(added, 1);
  const auto rows =
      first.db().backend().Query("SELECT Paper_Id FROM Paper WHERE Paper_Name = '期中考试'", {});
  // Stops here on any other count, since the next line reads the first row.
  ASSERT_EQ(rows.rows.size(), 1u);
  // The stored paper must also have its own exam database, so the winner's work was finished and
  // not undone by the losers.
  EXPECT_TRUE(site::ExamDatabaseExists(first.ConnStr2(), rows.rows[0][0].ToInt64()));
}

TEST_F(TwoHosts, ConcurrentImportsOfOneTextStoreEveryQuestionOnce) {
  auto admins = Admins(3);
  const std::size_t before = CountRows(first.db(), "SELECT * FROM Question");
  // Three questions separated by blank lines: one with a single right answer, one with two, and
  // one to be judged true or false. Six sessions import the same text, yet the total may grow by 3
  // and not by 18.
  const std::string text =
      "两台主机中，先到的是（b）\nA、甲\nB、乙\nC、丙\n\n"
      "以下属于质数的是（a、c）\nA、二\nB、四\nC、五\n\n"
      "同一题库只存一份（对）";
  const std::vector<std::string> bodies = AllAtOnce(admins, "/admin/QuestionImport.asp",
                                                    {{"Step", "Store"},
                                                     {"Question_Category", "2"},
                                                     {"Question_Type", "1"},
                                                     {"Question_Content", text}});
  for (const std::string& body : bodies) EXPECT_NE(body.find("导入"), std::string::npos) << body;
  EXPECT_EQ(CountRows(first.db(), "SELECT * FROM Question"), before + 3);
  // The total alone could hide one question stored twice and another missing, so each title is
  // counted by itself.
  for (const char* title : {"两台主机中，先到的是", "以下属于质数的是", "同一题库只存一份"}) {
    const Variant pattern[] = {std::string(title) + "%"};
    EXPECT_EQ(first.db()
                  .backend()
                  .Query("SELECT Question_Id FROM Question WHERE Question_Title LIKE ?", pattern)
                  .rows.size(),
              1u)
        << title;
  }
}

// Four sessions ask for 20 accounts each with the same prefix, so 80 new rows are expected. Every
// request must succeed in full: a clash over a name may not cost anyone an account.
TEST_F(TwoHosts, ConcurrentGeneratorsOfTemporaryAccountsNeverMakeALoginNameTwice) {
  auto admins = Admins(2);
  const std::size_t before = CountRows(*first.ExamDb(1), "SELECT * FROM Users");
  const std::vector<std::string> bodies = AllAtOnce(
      admins, "/admin/PaperAccountsAdd.asp", {{"Id", "1"}, {"Prefix", "exam"}, {"Count", "20"}});
  for (const std::string& body : bodies) EXPECT_EQ(body, "成功生成20个帐号！");
  const auto exam = first.ExamDb(1);
  EXPECT_EQ(CountRows(*exam, "SELECT * FROM Users"), before + 80);
  // The distinct names number as many as the rows, so no login name repeats, neither among the new
  // accounts nor between them and the earlier ones.
  EXPECT_EQ(CountRows(*exam, "SELECT DISTINCT Users_LoginName FROM Users"), before + 80);
}

TEST_F(TwoHosts, AnExamineeWhoStartsOnOneHostHandsInOnTheOther) {
  first.db().Execute("UPDATE Paper SET Paper_Check = 0");  // blank answers may be handed in
  // The same jar goes to both hosts, so the second has to accept the login made on the first.
  CookieJar jar;
  const auto login = first.Post(
      "/Login.asp", {{"Users_LoginName", "student"}, {"Users_LoginPass", "student123"}}, jar);
  ASSERT_TRUE(login && login->body == "登录成功！");
  EXPECT_EQ(first.Post("/Main.asp", {{"Paper_Id", "1"}}, jar)->get_header_value("Location"),
            "/Exam.asp");
  // Posting to the page starts the attempt and redirects; the sheet with the attempt's number is
  // then fetched with a GET.
  EXPECT_EQ(first.Post("/Exam.asp", {}, jar)->status, 302);
  const std::string attempt = Between(first.Get("/Exam.asp", jar)->body, "data-attempt=\"", "\"");
  // Without this check, a marker missing from both hosts' pages would make the comparison below
  // pass on two equal "(not found)" texts.
  ASSERT_NE(attempt, "(not found)");

  // The sheet as the other host shows it is the same attempt.
  EXPECT_EQ(Between(second.Get("/Exam.asp", jar)->body, "data-attempt=\"", "\""), attempt);
  const auto handed = second.Post("/Submit.asp", {{"Attempt", attempt}, {"TimeOutDo", "0"}}, jar);
  ASSERT_TRUE(handed);
  ASSERT_EQ(handed->status, 302) << handed->body;
  // Handed in again on the first host: still one result.
  first.Post("/Submit.asp", {{"Attempt", attempt}, {"TimeOutDo", "0"}}, jar);
  EXPECT_EQ(CountRows(first.db(), "SELECT * FROM SiteResult"), 1u);
  EXPECT_EQ(CountRows(first.db(), "SELECT * FROM SiteAttempt WHERE SiteAttempt_Submitted = 1"), 1u);
  const std::string location = handed->get_header_value("Location");
  // The result page named by the second host must also open on the first.
  EXPECT_EQ(first.Get(location, jar)->status, 200);
}

}  // namespace
}  // namespace quorix::testing
