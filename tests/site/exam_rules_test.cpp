// The rules of the exam pages that an examinee meets on paper 1 of the demo site: the
// retake and the fixed questions, what an upload takes, what a hand-in refuses, and
// what the sheet writes of the stored names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "pages/attempt_finish.h"
#include "pages/grading.h"
#include "site/site_host.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

constexpr std::size_t kMaxUploadBytes = 10 * 1024 * 1024;

class ExamRules : public ::testing::Test {
 protected:
  void SetUp() override {
    site::PrepareSiteTables(site.ConnStr());
    site.db().Execute("UPDATE Paper SET Paper_Check = 0");  // blank sheets may be handed in
  }

  // The demo student, with paper 1 chosen.
  CookieJar Student() {
    CookieJar jar;
    const auto login = site.Post(
        "/Login.asp", {{"Users_LoginName", "student"}, {"Users_LoginPass", "student123"}}, jar);
    EXPECT_TRUE(login && login->body == "登录成功！");
    const auto chosen = site.Post("/Main.asp", {{"Paper_Id", "1"}}, jar);
    EXPECT_EQ(chosen->get_header_value("Location"), "/Exam.asp");
    return jar;
  }

  std::optional<site::KeptDraw> Draw() {
    site::SiteData data(site.ConnStr(), site.ConnStr2());
    return data.attempts.Find({1, 1, 1});
  }
  std::size_t Results() {
    return site.db().backend().Query("SELECT SiteResult_Id FROM SiteResult", {}).rows.size();
  }
  // Starts the exam and answers the drawing.
  site::KeptDraw Start(CookieJar& jar) {
    const auto started = site.Post("/Exam.asp", {}, jar);
    EXPECT_EQ(started->status, 302);
    return Draw().value();
  }
  void HandIn(CookieJar& jar) {
    const auto handed = site.Post("/Submit.asp", {{"TimeOutDo", "0"}}, jar);
    ASSERT_EQ(handed->status, 302) << handed->body;
  }
  // The practical question of the drawing.
  static std::string PracticalId(const site::KeptDraw& draw) {
    const std::string list = SplitDrawnSet(draw.questions)[5];
    return list.substr(1, list.find(',', 1) - 1);
  }
  std::string Upload(CookieJar& jar, const std::string& question_id, std::string content,
                     const std::string& file_name = "answer.txt") {
    const auto answer =
        site.PostFiles("/UpLoad.asp?Form=UsersDo&Input=QuestionA" + question_id,
                       {{"UpFile", std::move(content), file_name, "text/plain"}}, jar);
    return answer ? Between(answer->body, "<p id=\"UploadMessage\">", "</p>") : "(no answer)";
  }

  SiteHost site;
};

TEST_F(ExamRules, APaperWithoutRetakeIsTakenOnce) {
  for (int redo : {1, 0}) {
    SCOPED_TRACE(redo);
    const Variant set[] = {redo};
    site.db().Execute("UPDATE Paper SET Paper_ReDo = ? WHERE Paper_Id = 1", set);
    site.db().Execute("DELETE FROM SiteAttempt");
    site.db().Execute("DELETE FROM SiteResult");
    CookieJar jar = Student();
    const site::KeptDraw first = Start(jar);
    HandIn(jar);
    // A second start: a new drawing where a retake is allowed, nothing where it is not.
    const auto again = site.Post("/Exam.asp", {}, jar);
    const std::string main = site.Get("/Main.asp", jar)->body;
    if (redo == 1) {
      EXPECT_EQ(again->status, 302);
      EXPECT_FALSE(Draw()->submitted);
      EXPECT_NE(main.find("重新考试"), std::string::npos);
    } else {
      EXPECT_EQ(again->status, 200);
      EXPECT_NE(again->body.find("您已参加过该考试，不能重考！"), std::string::npos);
      EXPECT_NE(site.Get("/Exam.asp", jar)->body.find("您已参加过该考试，不能重考！"),
                std::string::npos);
      EXPECT_TRUE(Draw()->submitted);
      EXPECT_EQ(Draw()->started, first.started);
      EXPECT_NE(main.find("已完成，不能重考"), std::string::npos);
      EXPECT_EQ(main.find("重新考试"), std::string::npos);
    }
    EXPECT_EQ(Results(), 1u);
  }
}

// The stored drawing is replaced by one question, which no new drawing of paper 1 (12
// questions) gives: a paper with fixed questions starts that one again.
TEST_F(ExamRules, FixedQuestionsStartAgainAsTheyWere) {
  constexpr const char* kOneQuestion = ",1,||||||||||";
  for (int fixed : {1, 0}) {
    SCOPED_TRACE(fixed);
    const Variant set[] = {fixed};
    site.db().Execute("UPDATE Paper SET Paper_QuestionTrue = ? WHERE Paper_Id = 1", set);
    site.db().Execute("DELETE FROM SiteAttempt");
    CookieJar jar = Student();
    Start(jar);
    // The sheet is written again from the one question.
    const Variant moved[] = {kOneQuestion, Variant::FromInt64(site::NowSeconds() - 600)};
    site.db().Execute("UPDATE SiteAttempt SET SiteAttempt_Questions = ?, SiteAttempt_Started = ?",
                      moved);
    site.db().Execute("DELETE FROM SiteSheet");
    HandIn(jar);
    const site::KeptDraw next = Start(jar);
    EXPECT_FALSE(next.submitted);
    EXPECT_GE(next.started, site::NowSeconds() - 60);  // the clock starts again
    EXPECT_EQ(next.questions == kOneQuestion, fixed == 1) << next.questions;
  }
}

TEST_F(ExamRules, AnUploadIsTakenOnlyForThePracticalTaskOfTheSheet) {
  CookieJar jar = Student();
  EXPECT_EQ(Upload(jar, "1", "text"), "该试题不在您的答卷中！");  // no sheet yet
  const site::KeptDraw draw = Start(jar);
  const std::string own = PracticalId(draw);
  const auto practical =
      site.db().backend().Query("SELECT Question_Id FROM Question WHERE Question_Type = 5", {});
  std::string other;
  for (const auto& row : practical.rows) {
    if (row[0].ToText() != own) other = row[0].ToText();
  }
  ASSERT_FALSE(other.empty());
  // A question of another type of the sheet takes no file either.
  const std::string true_false = SplitDrawnSet(draw.questions)[0];
  const std::string first_true_false = true_false.substr(1, true_false.find(',', 1) - 1);
  EXPECT_EQ(Upload(jar, other, "text"), "该试题不在您的答卷中！");
  EXPECT_EQ(Upload(jar, first_true_false, "text"), "该试题不在您的答卷中！");
  EXPECT_EQ(Upload(jar, own, "text"), "已上传：answer.txt");
  const auto uploads = site.db().backend().Query("SELECT Question_Id FROM SiteUpload", {});
  ASSERT_EQ(uploads.rows.size(), 1u);
  EXPECT_EQ(uploads.rows[0][0].ToText(), own);
  // After the hand-in the sheet takes no more files.
  HandIn(jar);
  EXPECT_EQ(Upload(jar, own, "text"), "该试题不在您的答卷中！");
}

TEST_F(ExamRules, AnUploadIsTenMegabytesAtMost) {
  CookieJar jar = Student();
  const std::string own = PracticalId(Start(jar));
  const std::pair<std::size_t, const char*> cases[] = {
      {kMaxUploadBytes, "已上传：answer.txt"},
      {kMaxUploadBytes + 1, "文件不能大于10MB！"},
      {0, "请选择要上传的文件！"},
  };
  for (const auto& [size, message] : cases) {
    EXPECT_EQ(Upload(jar, own, std::string(size, 'x')), message) << size;
  }
  EXPECT_EQ(site.db().backend().Query("SELECT * FROM SiteUpload", {}).rows.size(), 1u);
}

TEST_F(ExamRules, AnAttemptKeepsOneUploadPerQuestion) {
  CookieJar jar = Student();
  const std::string own = PracticalId(Start(jar));
  const std::filesystem::path uploads = site::DataFolder(site.ConnStr()) / "uploads";
  const auto stored = [&] {
    std::vector<std::string> names;
    for (const auto& row :
         site.db().backend().Query("SELECT SiteUpload_Name FROM SiteUpload", {}).rows) {
      names.push_back(row[0].ToText());
    }
    return names;
  };
  ASSERT_EQ(Upload(jar, own, "first"), "已上传：answer.txt");
  const std::vector<std::string> first = stored();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(std::filesystem::exists(uploads / first[0]));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Upload(jar, own, "again"), "已上传：answer.txt");
  const std::vector<std::string> last = stored();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0], first[0]);
  EXPECT_FALSE(std::filesystem::exists(uploads / first[0]));
  std::ifstream in(uploads / last[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "again");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(uploads)) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(ExamRules, AnUploadIsTakenUntilTheHandInsGraceRunsOut) {
  CookieJar jar = Student();
  const std::string own = PracticalId(Start(jar));
  const auto end_ago = [&](std::int64_t seconds) {
    // A ten-minute attempt that ended `seconds` ago.
    site.db().Execute("UPDATE SiteAttempt SET SiteAttempt_Minutes = 10, SiteAttempt_Started = " +
                      std::to_string(site::NowSeconds() - 600 - seconds));
  };
  end_ago(site::kLateGraceSeconds - 8);
  EXPECT_EQ(Upload(jar, own, "in the grace"), "已上传：answer.txt");
  end_ago(site::kLateGraceSeconds + 2);
  EXPECT_EQ(Upload(jar, own, "too late"), "考试时间已到，不能再上传文件！");
  const auto rows = site.db().backend().Query("SELECT SiteUpload_Size FROM SiteUpload", {}).rows;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].ToText(), "12");
}

TEST_F(ExamRules, AnAnswerHoldingTheRecordSeparatorIsRefusedAndTheSheetStaysOpen) {
  CookieJar jar = Student();
  const site::KeptDraw draw = Start(jar);
  const std::string list = SplitDrawnSet(draw.questions)[3];  // fill-in
  const std::string field = "QuestionA" + list.substr(1, list.find(',', 1) - 1);
  const auto refused = site.Post(
      "/Submit.asp", {{"TimeOutDo", "0"}, {field, "北京" + std::string(kRecordSeparator)}}, jar);
  EXPECT_EQ(refused->status, 200);
  EXPECT_EQ(refused->body, "答案中不能含有“-^123AA456^-”！");
  EXPECT_EQ(Results(), 0u);
  EXPECT_FALSE(Draw()->submitted);
  const auto taken = site.Post("/Submit.asp", {{"TimeOutDo", "0"}, {field, "北京"}}, jar);
  EXPECT_EQ(taken->status, 302);
  EXPECT_EQ(Results(), 1u);
}

// The student's name is stored as typed; the paper's name HTML-encoded, as the paper
// form stores it, or as any other tool wrote it. The sheet shows the paper as it stood
// when the attempt started.
TEST_F(ExamRules, TheSheetEscapesTheExamineeAndThePaperNames) {
  site.db().Execute("UPDATE Student SET Student_Name = '<b>张&三</b>' WHERE Student_Id = 1");
  const std::pair<const char*, const char*> papers[] = {
      {"a&lt;b&gt; & c", "a&lt;b&gt; &amp; c"},  // encoded (the ampersand is not): a<b> & c
      {"<i onclick=x>测验</i>", "&lt;i onclick=x&gt;测验&lt;/i&gt;"},
  };
  CookieJar jar = Student();
  for (const auto& [stored, shown] : papers) {
    SCOPED_TRACE(stored);
    const Variant set[] = {stored};
    site.db().Execute("UPDATE Paper SET Paper_Name = ? WHERE Paper_Id = 1", set);
    site.db().Execute("DELETE FROM SiteAttempt");
    Start(jar);
    const std::string sheet = site.Get("/Exam.asp", jar)->body;
    ASSERT_NE(sheet.find("id=\"UsersDo\""), std::string::npos);
    EXPECT_NE(sheet.find("<h1>" + std::string(shown) + "</h1><p>&lt;b&gt;张&amp;三&lt;/b&gt;</p>"),
              std::string::npos)
        << sheet.substr(0, 1200);
    EXPECT_EQ(sheet.find("<b>张"), std::string::npos);
    EXPECT_EQ(sheet.find("<i "), std::string::npos);
  }
}

// Dates that another tool stored in another text form open and close the paper by the
// day, as the library's login does.
TEST_F(ExamRules, StoredDatesInOtherTextFormsOpenAndCloseThePaperByTheDay) {
  const auto day = [](int days_from_today, std::string_view time, bool slashes) {
    std::string text = FormatDate(Date{Today().seconds + days_from_today * 86400}).substr(0, 10);
    if (slashes) std::replace(text.begin(), text.end(), '-', '/');
    return text + std::string(time);
  };
  const struct {
    std::string what, start, end;
    bool open;
  } cases[] = {
      {"ends today, written without a time", day(-1, "", false), day(0, "", false), true},
      {"started yesterday at 08:00, slashes", day(-1, " 08:00:00", true), day(1, "", true), true},
      {"starts today at 08:00", day(0, " 08:00:00", true), day(1, "", true), false},
      {"ended the day before yesterday", day(-9, "", true), day(-2, "", true), false},
      {"an end that is no date", day(-1, "", false), "soon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A date column on PostgreSQL holds dates only: no tool can store "soon" there.
    if (OnPostgres() && c.end == "soon") continue;
    const Variant period[] = {c.start, c.end};
    site.db().Execute("UPDATE Paper SET Paper_StartTime = ?, Paper_EndTime = ? WHERE Paper_Id = 1",
                      period);
    CookieJar jar;
    site.Post("/Login.asp", {{"Users_LoginName", "student"}, {"Users_LoginPass", "student123"}},
              jar);
    const auto chosen = site.Post("/Main.asp", {{"Paper_Id", "1"}}, jar);
    EXPECT_EQ(chosen->get_header_value("Location") == "/Exam.asp", c.open) << chosen->body;
  }
}

// A new database has none of the site's tables; the first requests that come together
// all find them.
TEST(SiteStart, ConcurrentFirstRequestsOnANewDatabaseAllSucceed) {
  SiteHost site;
  CookieJar jar;
  site.Post("/Login.asp", {{"Users_LoginName", "student"}, {"Users_LoginPass", "student123"}}, jar);
  ASSERT_TRUE(site.db()
                  .backend()
                  .Query(OnPostgres() ? "SELECT tablename FROM pg_catalog.pg_tables WHERE "
                                        "schemaname = current_schema() AND tablename LIKE 'site%'"
                                      : "SELECT name FROM sqlite_master WHERE name LIKE 'Site%'",
                         {})
                  .rows.empty());
  constexpr int kRequests = 48;
  std::latch ready(kRequests);
  std::vector<int> statuses(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      CookieJar own = jar;
      ready.arrive_and_wait();
      const char* path = i % 3 == 0 ? "/admin/Login.asp" : i % 3 == 1 ? "/Main.asp" : "/Exam.asp";
      const auto answer = site.Get(path, own);
      statuses[i] = answer ? answer->status : -1;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRequests; ++i) {
    // /Exam.asp sends a browser without a chosen exam to the list.
    EXPECT_EQ(statuses[i], i % 3 == 2 ? 302 : 200) << i;
  }
}

}  // namespace
}  // namespace quorix::testing
