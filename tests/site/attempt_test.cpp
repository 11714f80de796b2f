// An attempt on the running site, as browsers meet it in the accidents of an exam day:
// saves of answers that the server checks, a database held busy by another process
// across the deadline, starts racing a hand-in on a paper without retake, and a paper
// closed and a question deleted while the attempt runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pages/attempt_finish.h"
#include "pages/grading.h"
#include "site/admin_session.h"
#include "site/site_host.h"
#include "store/compact_text.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

using site::NowSeconds;

class Attempts : public ::testing::Test {
 protected:
  void SetUp() override {
    site::PrepareSiteTables(site.ConnStr());
    site.db().Execute("UPDATE Paper SET Paper_Check = 0");  // blank answers may be handed in
  }

  CookieJar Student(const std::string& name, const std::string& password) {
    CookieJar jar;
    const auto login =
        site.Post("/Login.asp", {{"Users_LoginName", name}, {"Users_LoginPass", password}}, jar);
    EXPECT_TRUE(login && login->body == "登录成功！") << name;
    EXPECT_EQ(site.Post("/Main.asp", {{"Paper_Id", "1"}}, jar)->get_header_value("Location"),
              "/Exam.asp");
    return jar;
  }

  // A student of the demo class, logged in with paper 1 chosen.
  CookieJar NewStudent(const std::string& name) {
    const Variant student[] = {Variant(name)};
    site.db().Execute(
        "INSERT INTO Student (Student_LoginName, Student_LoginPass, Student_Name, "
        "Student_Classes) VALUES (?, 'pw', '考生', 1)",
        student);
    return Student(name, "pw");
  }

  // Starts paper 1 and answers the attempt's id.
  std::string Start(CookieJar& jar) {
    EXPECT_EQ(site.Post("/Exam.asp", {}, jar)->status, 302);
    const std::string sheet = site.Get("/Exam.asp", jar)->body;
    return Between(sheet, "data-attempt=\"", "\"");
  }

  site::Attempt AttemptOf(const std::string& id) {
    site::SiteData data(site.ConnStr(), site.ConnStr2());
    return data.attempts.ById(std::stoll(id)).value();
  }

  // The question ids of one type of the attempt, in sheet order.
  std::vector<std::string> Drawn(const std::string& attempt, int type) {
    std::vector<std::string> ids;
    const std::string list = SplitDrawnSet(AttemptOf(attempt).questions)[type];
    for (std::string_view id : SplitText(list, ",")) {
      if (!id.empty()) ids.emplace_back(id);
    }
    return ids;
  }

  std::string StoredAnswer(const std::string& question) {
    const Variant id[] = {Variant::FromInt64(std::stoll(question))};
    return site.db()
        .backend()
        .Query("SELECT Question_Answer FROM Question WHERE Question_Id = ?", id)
        .rows[0][0]
        .ToText();
  }

  std::size_t Rows(const std::string& sql) {
    return site.db().backend().Query(sql, {}).rows.size();
  }

  SiteHost site;
};

// A save is taken only for a question of the examinee's own attempt while it runs, and
// keeps the last answer of each question; a reload fills the saved answers in.
TEST_F(Attempts, SavesAreTheExamineesOwnWhileTheAttemptRuns) {
  CookieJar jar = Student("student", "student123");
  const std::string attempt = Start(jar);
  const std::string tf = Drawn(attempt, 0)[0];
  const std::string mc = Drawn(attempt, 2)[0];
  struct Case {
    const char* what;
    Params form;
    int status;
  };
  const Case cases[] = {
      {"an answer", {{"Attempt", attempt}, {"QuestionA" + tf, "错"}}, 200},
      {"the same again, changed", {{"Attempt", attempt}, {"QuestionA" + tf, "对"}}, 200},
      {"boxes posted one by one",
       {{"Attempt", attempt}, {"QuestionA" + mc, "A"}, {"QuestionA" + mc, "C"}},
       200},
      {"another attempt",
       {{"Attempt", std::to_string(std::stoll(attempt) + 1)}, {"QuestionA" + tf, "错"}},
       403},
      {"no attempt", {{"QuestionA" + tf, "错"}}, 403},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(site.Post("/Save.asp", c.form, jar)->status, c.status) << c.what;
  }
  // A question that is not on the sheet is not stored.
  site.Post("/Save.asp", {{"Attempt", attempt}, {"QuestionA999999", "x"}}, jar);
  EXPECT_EQ(Rows("SELECT * FROM SiteAnswer"), 2u);
  const std::string sheet = site.Get("/Exam.asp", jar)->body;
  EXPECT_NE(sheet.find("\"QuestionA" + tf + "\":\"对\""), std::string::npos);
  EXPECT_NE(sheet.find("\"QuestionA" + mc + "\":\"A, C\""), std::string::npos);

  // Another examinee cannot save into this attempt, even naming it.
  CookieJar other;
  site.Post("/Login.asp", {{"Users_LoginName", "temp1"}, {"Users_LoginPass", "temp123"}}, other);
  EXPECT_EQ(site.Post("/Save.asp", {{"Attempt", attempt}, {"QuestionA" + tf, "错"}}, other)->status,
            403);
  CookieJar nobody;
  EXPECT_EQ(
      site.Post("/Save.asp", {{"Attempt", attempt}, {"QuestionA" + tf, "错"}}, nobody)->status,
      403);

  // The sheet of a second browser is the same, with the options in the same order; only
  // the clock may have gone on by a second.
  CookieJar second = Student("student", "student123");
  const std::regex clock("data-seconds-left=\"-?[0-9]+\"");
  EXPECT_EQ(std::regex_replace(site.Get("/Exam.asp", second)->body, clock, ""),
            std::regex_replace(sheet, clock, ""));

  // After the hand-in nothing is saved; the graded sheet holds the saved answers.
  const auto handed = site.Post("/Submit.asp", {{"Attempt", attempt}, {"TimeOutDo", "0"}}, jar);
  ASSERT_EQ(handed->status, 302);
  EXPECT_EQ(site.Post("/Save.asp", {{"Attempt", attempt}, {"QuestionA" + tf, "错"}}, jar)->status,
            409);
  const auto graded = site.db().backend().Query("SELECT SiteResult_Sheet FROM SiteResult", {});
  EXPECT_NE(site::FullText(graded.rows[0][0].ToText()).find("（&nbsp;对&nbsp;）"),
            std::string::npos);
}

// Another process holds the main database's write lock from before the end of the time
// until well after it and its grace: the hand-in that first came before the end is
// answered 503 while it waits, and graded as handed in on time once the lock is gone.
TEST_F(Attempts, AHandInBeforeTheEndIsGradedInTimeThoughTheDatabaseWasBusyAcrossIt) {
  if (OnPostgres()) GTEST_SKIP() << "the main database is held busy by the sqlite3 tool";
  CookieJar jar = Student("student", "student123");
  const std::string attempt = Start(jar);
  const std::string tf = Drawn(attempt, 0)[0];
  const std::string right = StoredAnswer(tf);
  // The time ends 12 seconds from now.
  const Variant moved[] = {Variant::FromInt64(NowSeconds() - 3600 + 12)};
  site.db().Execute("UPDATE SiteAttempt SET SiteAttempt_Started = ?", moved);

  const std::string file = site.ConnStr().substr(std::string("sqlite:").size());
  FILE* holder = popen(("sqlite3 " + file + " >/dev/null").c_str(), "w");
  ASSERT_NE(holder, nullptr);
  const std::string script =
      "BEGIN IMMEDIATE;\nUPDATE QuestionCategory SET QuestionCategory_Name = "
      "QuestionCategory_Name;\n.shell touch " +
      file + ".held\n.shell sleep 35\nCOMMIT;\n";
  std::fputs(script.c_str(), holder);
  std::fflush(holder);
  while (!std::filesystem::exists(file + ".held"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t handed_at = NowSeconds();

  const Params sheet = {{"Attempt", attempt}, {"TimeOutDo", "0"}, {"QuestionA" + tf, right}};
  const auto first = site.Post("/Submit.asp", sheet, jar);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->body, "服务器繁忙，答卷已收到，正在自动重试，请不要关闭页面……");
  // A save meanwhile is told to try again too, not met with the host's error page.
  EXPECT_EQ(site.Post("/Save.asp", {{"Attempt", attempt}, {"QuestionA" + tf, right}}, jar)->status,
            503);
  // The retries, like a browser's, until the lock is gone; a retry brings other answers,
  // which do not count: the first try's do.
  const Params retry = {{"Attempt", attempt}, {"TimeOutDo", "1"}, {"QuestionA" + tf, "x"}};
  Result answer = site.Post("/Submit.asp", retry, jar);
  while (answer && answer->status == 503) answer = site.Post("/Submit.asp", retry, jar);
  pclose(holder);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 302) << answer->body;
  EXPECT_GT(NowSeconds(), handed_at + 12 + 20);  // the lock outlasted the time and its grace

  const auto result = site.db().backend().Query(
      "SELECT SiteResult_TimedOut, SiteResult_TrueFalse, SiteResult_Time FROM SiteResult", {});
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][0].ToInt64(), 0);  // in time
  EXPECT_EQ(result.rows[0][1].ToDouble(), 1);
  EXPECT_EQ(result.rows[0][2].ToText(), site::TimeText(handed_at));
  const auto id = AttemptOf(attempt).result;
  ASSERT_TRUE(id);
  EXPECT_EQ(answer->get_header_value("Location"), "/Result.asp?Id=" + std::to_string(*id));
}

// Many starts of a paper without retake fired beside the hand-in, for many examinees:
// each has one attempt and one result. Examinees who had not started yet fire their
// starts all at once: one attempt each.
TEST_F(Attempts, StartsRacingAHandInNeverGiveASecondAttempt) {
  site.db().Execute("UPDATE Paper SET Paper_ReDo = 0");
  constexpr int kExaminees = 12;
  constexpr int kStarts = 6;
  std::vector<CookieJar> jars;
  std::vector<std::string> attempts;  // empty for those who start in the race
  for (int i = 0; i < kExaminees; ++i) {
    jars.push_back(NewStudent("race" + std::to_string(i)));
    attempts.push_back(i % 3 == 2 ? std::string() : Start(jars.back()));
  }
  std::latch ready(kExaminees * kStarts + 2 * kExaminees / 3);
  std::vector<std::thread> threads;
  for (int i = 0; i < kExaminees; ++i) {
    if (!attempts[i].empty()) {
      threads.emplace_back([&, i] {
        CookieJar own = jars[i];
        ready.arrive_and_wait();
        site.Post("/Submit.asp", {{"Attempt", attempts[i]}, {"TimeOutDo", "0"}}, own);
      });
    }
    for (int s = 0; s < kStarts; ++s) {
      threads.emplace_back([&, i] {
        CookieJar own = jars[i];
        ready.arrive_and_wait();
        const auto answer = site.Post("/Exam.asp", {}, own);
        EXPECT_TRUE(answer && answer->status != 500) << i;
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kExaminees; ++i) {
    const Variant name[] = {Variant("race" + std::to_string(i))};
    const auto counts = site.db().backend().Query(
        "SELECT (SELECT Count(*) FROM SiteAttempt WHERE Users_Id = Student_Id), "
        "(SELECT Count(*) FROM SiteResult WHERE Users_Id = Student_Id) FROM Student "
        "WHERE Student_LoginName = ?",
        name);
    EXPECT_EQ(counts.rows[0][0].ToInt64(), 1) << i;
    EXPECT_EQ(counts.rows[0][1].ToInt64(), attempts[i].empty() ? 0 : 1) << i;
  }
}

// The paper is closed, its points changed and a drawn question deleted while the
// attempt runs: the attempt keeps its sheet, takes saves and its hand-in, and is graded
// with the points it started with; the deleted question is named on the graded sheet and
// its points leave the full score.
TEST_F(Attempts, APaperClosedAndChangedMidExamKeepsTheAttemptAsItStarted) {
  CookieJar jar = Student("student", "student123");
  const std::string attempt = Start(jar);
  const std::vector<std::string> tf = Drawn(attempt, 0);
  ASSERT_EQ(tf.size(), 3u);
  site.db().Execute(
      "UPDATE Paper SET Paper_State = 1, Paper_Num = '9||9||9-50||9||9||9' WHERE Paper_Id = 1");
  const Variant gone[] = {Variant::FromInt64(std::stoll(tf[1]))};
  site.db().Execute("DELETE FROM Question WHERE Question_Id = ?", gone);

  const std::string sheet = site.Get("/Exam.asp", jar)->body;
  EXPECT_NE(sheet.find("id=\"UsersDo\""), std::string::npos);
  // The practical task still takes its file, by the paper's file types at the start.
  const std::string practical = Drawn(attempt, 5)[0];
  site.db().Execute("UPDATE Paper SET Paper_FileType = 'doc' WHERE Paper_Id = 1");
  const auto upload = site.PostFiles("/UpLoad.asp?Form=UsersDo&Input=QuestionA" + practical,
                                     {{"UpFile", "text", "answer.txt", "text/plain"}}, jar);
  EXPECT_EQ(Between(upload->body, "<p id=\"UploadMessage\">", "</p>"), "已上传：answer.txt");
  EXPECT_EQ(site.Post("/Save.asp",
                      {{"Attempt", attempt}, {"QuestionA" + tf[0], StoredAnswer(tf[0])}}, jar)
                ->status,
            200);
  const auto handed = site.Post(
      "/Submit.asp",
      {{"Attempt", attempt}, {"TimeOutDo", "0"}, {"QuestionA" + tf[2], StoredAnswer(tf[2])}}, jar);
  ASSERT_EQ(handed->status, 302) << handed->body;
  const std::string result = site.Get(handed->get_header_value("Location"), jar)->body;
  // Two true/false questions right at 2 points each; the full score 49 less the 2 points
  // of the deleted one.
  EXPECT_EQ(Between(result, "<strong id=\"Score\">", "<"), "4");
  EXPECT_EQ(Between(result, "<span id=\"FullScore\">", "<"), "47");
  EXPECT_NE(result.find("（1题已从题库删除，不计分）"), std::string::npos);
  EXPECT_NE(result.find("以下试题已从题库删除，不计分：一、判断题第2题。"), std::string::npos)
      << Between(result, "<div class=\"GradedSheet\"", "</p>");
  // The closed paper takes no new attempt.
  EXPECT_NE(site.Post("/Exam.asp", {}, jar)->body.find("考试项目未找到！"), std::string::npos);
}

// Hand-ins graded one after another on one thread, with the bank and the kept paper
// differing between them: each is graded by its own paper and by the bank as it is at
// its hand-in (an answer changed and a question deleted since the one before).
TEST_F(Attempts, EachHandInIsGradedByItsPaperAndByTheBankAsItIsThen) {
  CookieJar first = NewStudent("first");
  CookieJar second = NewStudent("second");
  const std::string a = Start(first);
  const std::string b = Start(second);
  const std::vector<std::string> tf = Drawn(a, 0);
  ASSERT_EQ(tf.size(), 3u);
  // The second attempt drew the questions of the first, on a paper that gives 5 points to
  // a true/false question.
  std::vector<std::string> columns;
  std::vector<Variant> values;
  for (const auto& [column, value] : site::DecodeRow(AttemptOf(b).paper)) {
    columns.push_back(column);
    values.emplace_back(column == "Paper_Num"      ? "5||3||4-50||3||10||10"
                        : column == "Paper_AllNum" ? "58"
                                                   : value);
  }
  const Variant changed[] = {Variant(AttemptOf(a).questions),
                             Variant(site::EncodeRow(site::Record(columns, values))),
                             Variant::FromInt64(std::stoll(b))};
  site.db().Execute(
      "UPDATE SiteAttempt SET SiteAttempt_Questions = ?, SiteAttempt_Paper = ? "
      "WHERE SiteAttempt_Id = ?",
      changed);

  site::SiteData data(site.ConnStr(), site.ConnStr2());
  const site::SiteStrings strings{site.ConnStr(), site.ConnStr2()};
  const auto result_of = [&](const std::string& attempt, const site::SavedAnswers& answers) {
    const auto finished =
        site::FinishAttempt(data, strings, AttemptOf(attempt), answers, NowSeconds());
    EXPECT_TRUE(finished.result) << finished.refusal;
    const Variant id[] = {Variant::FromInt64(finished.result.value_or(0))};
    return site.db()
        .backend()
        .Query(
            "SELECT SiteResult_Score, SiteResult_FullScore, SiteResult_Sheet FROM SiteResult "
            "WHERE SiteResult_Id = ?",
            id)
        .rows.at(0);
  };
  const auto key = [](const std::string& id) { return std::stoll(id); };
  const std::string old_answer = StoredAnswer(tf[0]);
  const auto one = result_of(a, {{key(tf[0]), old_answer}, {key(tf[1]), StoredAnswer(tf[1])}});
  EXPECT_EQ(one[0].ToDouble(), 4);
  EXPECT_EQ(one[1].ToDouble(), 49);

  const Variant question[] = {Variant(old_answer == "对" ? "错" : "对"),
                              Variant::FromInt64(key(tf[0]))};
  site.db().Execute("UPDATE Question SET Question_Answer = ? WHERE Question_Id = ?", question);
  const Variant gone[] = {Variant::FromInt64(key(tf[1]))};
  site.db().Execute("DELETE FROM Question WHERE Question_Id = ?", gone);
  const auto two = result_of(
      b, {{key(tf[0]), old_answer}, {key(tf[1]), "对"}, {key(tf[2]), StoredAnswer(tf[2])}});
  EXPECT_EQ(two[0].ToDouble(), 5);   // the third question alone, at the second paper's points
  EXPECT_EQ(two[1].ToDouble(), 53);  // 58 less the deleted question's 5
  EXPECT_NE(site::FullText(two[2].ToText()).find("以下试题已从题库删除，不计分：一、判断题第2题。"),
            std::string::npos);
}

// A sheet with a question left open, on a paper that demands every answer, is refused
// as the library refuses it (plain text in an exam, its alert in a practice); nothing is
// stored and the attempt goes on.
TEST_F(Attempts, AnIncompleteSheetIsRefusedAsTheLibraryAnswersAndTheAttemptGoesOn) {
  for (const int practise : {0, 1}) {
    const Variant settings[] = {Variant(practise)};
    site.db().Execute("UPDATE Paper SET Paper_Check = 1, Paper_Practise = ?", settings);
    CookieJar jar = NewStudent("open" + std::to_string(practise));
    const std::string attempt = Start(jar);
    const auto refused = site.Post("/Submit.asp", {{"Attempt", attempt}, {"TimeOutDo", "0"}}, jar);
    ASSERT_TRUE(refused);
    const std::string what = "practise " + std::to_string(practise);
    const std::string message = Between(refused->body, "判断题“", "”未作答！");
    EXPECT_FALSE(message.empty()) << what << ": " << refused->body;
    if (practise == 0) {
      EXPECT_EQ(refused->body, "判断题“" + message + "”未作答！") << what;
    } else {
      EXPECT_TRUE(refused->body.starts_with("<Script>alert('判断题“")) << refused->body;
      EXPECT_NE(refused->body.find("history.go(-1)"), std::string::npos) << refused->body;
      EXPECT_TRUE(refused->get_header_value("Content-Type").starts_with("text/html")) << what;
    }
    EXPECT_FALSE(AttemptOf(attempt).submitted) << what;
  }
  EXPECT_EQ(Rows("SELECT SiteResult_Id FROM SiteResult"), 0u);
}

// A hand-in that a request handles is left to that request by the sweep; one that the
// request had to leave kept (the database too busy) is graded by the sweep, with the
// answers and the arrival of its first try.
TEST_F(Attempts, TheSweepLeavesAHandInToItsRequestAndFinishesWhatItLeaves) {
  CookieJar jar = NewStudent("kept");
  const std::string attempt = Start(jar);
  const std::string question = Drawn(attempt, 0)[0];
  const site::SiteStrings strings{site.ConnStr(), site.ConnStr2()};
  site::SiteData data(site.ConnStr(), site.ConnStr2());
  const std::int64_t id = std::stoll(attempt);
  const std::int64_t arrival = NowSeconds();
  const site::SavedAnswers right = {{std::stoll(question), StoredAnswer(question)}};
  {
    std::optional<site::HandInUnderWay> under_way;
    under_way.emplace(strings, id, arrival, site::SavedAnswers{});
    // A retry while the first try is handled keeps the first try's answers.
    std::optional<site::HandInUnderWay> retry;
    retry.emplace(strings, id, arrival + 5, right);
    EXPECT_EQ(retry->first().arrival, arrival);
    EXPECT_TRUE(retry->first().answers.empty());
    // The first try's request lets it go and forgets it (as after a refusal); a later
    // try records its own, which the end of the older retry leaves under way.
    under_way.reset();
    site::ForgetHandIn(strings, id);
    const site::HandInUnderWay later(strings, id, arrival, right);
    EXPECT_EQ(later.first().answers, right);
    retry.reset();
    EXPECT_EQ(site::FinishOverdue(data, strings, NowSeconds()), 0);
    EXPECT_FALSE(AttemptOf(attempt).submitted);
  }
  EXPECT_EQ(site::FinishOverdue(data, strings, NowSeconds()), 1);
  const site::Attempt finished = AttemptOf(attempt);
  ASSERT_TRUE(finished.submitted);
  const Variant result[] = {Variant::FromInt64(finished.result.value_or(0))};
  EXPECT_EQ(site.db()
                .backend()
                .Query("SELECT SiteResult_Score FROM SiteResult WHERE SiteResult_Id = ?", result)
                .rows.at(0)[0]
                .ToDouble(),
            2);  // the one true/false question answered right
  EXPECT_EQ(site::FinishOverdue(data, strings, NowSeconds()), 0);  // nothing kept any more
}

// Saves that come together are written together; each is still taken or refused on its
// own: the saves of a handed-in attempt fail beside those of running ones.
TEST_F(Attempts, SavesThatComeTogetherAreEachTakenOrRefusedOnTheirOwn) {
  constexpr int kExaminees = 8;
  constexpr int kSaves = 8;  // per examinee, one question each
  std::vector<CookieJar> jars;
  std::vector<std::string> attempts;
  for (int i = 0; i < kExaminees; ++i) {
    jars.push_back(NewStudent("save" + std::to_string(i)));
    attempts.push_back(Start(jars.back()));
  }
  // The first examinee has handed in already.
  ASSERT_EQ(
      site.Post("/Submit.asp", {{"Attempt", attempts[0]}, {"TimeOutDo", "0"}}, jars[0])->status,
      302);
  std::latch ready(kExaminees * kSaves);
  std::vector<std::vector<int>> statuses(kExaminees, std::vector<int>(kSaves));
  std::vector<std::thread> threads;
  for (int i = 0; i < kExaminees; ++i) {
    const std::vector<std::string> questions = Drawn(attempts[i], 3);  // fill-in: 2
    for (int s = 0; s < kSaves; ++s) {
      threads.emplace_back([&, i, s, questions] {
        CookieJar own = jars[i];
        const std::string field = "QuestionA" + questions[static_cast<std::size_t>(s) % 2];
        ready.arrive_and_wait();
        const auto answer = site.Post(
            "/Save.asp", {{"Attempt", attempts[i]}, {field, "答" + std::to_string(s)}}, own);
        statuses[i][s] = answer ? answer->status : -1;
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kExaminees; ++i) {
    for (int s = 0; s < kSaves; ++s) EXPECT_EQ(statuses[i][s], i == 0 ? 409 : 200) << i << "/" << s;
    const Variant id[] = {Variant::FromInt64(std::stoll(attempts[i]))};
    EXPECT_EQ(site.db()
                  .backend()
                  .Query("SELECT * FROM SiteAnswer WHERE SiteAttempt_Id = ?", id)
                  .rows.size(),
              i == 0 ? 0u : 2u)
        << i;
  }
}

// The examinee comes back to the exam list after the time and its grace ran out: the
// attempt is finished before the list is written, with the answer saved in time.
TEST_F(Attempts, TheExamListFinishesTheExamineesOverdueAttemptFirst) {
  CookieJar jar = Student("student", "student123");
  const std::string attempt = Start(jar);
  const std::string tf = Drawn(attempt, 0)[0];
  ASSERT_EQ(
      site.Post("/Save.asp", {{"Attempt", attempt}, {"QuestionA" + tf, StoredAnswer(tf)}}, jar)
          ->status,
      200);
  const Variant moved[] = {Variant::FromInt64(NowSeconds() - 3600 - 21)};
  site.db().Execute("UPDATE SiteAttempt SET SiteAttempt_Started = ?", moved);
  const std::string list = site.Get("/Main.asp", jar)->body;
  // The paper has written answers, so the score waits for the teacher's marks.
  EXPECT_NE(list.find("<td>2 / 49 <span class=\"State Waiting\">待评分</span></td>"),
            std::string::npos)
      << Between(list, "<tbody>", "</tbody>");
  const auto result = site.db().backend().Query("SELECT SiteResult_TimedOut FROM SiteResult", {});
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][0].ToInt64(), 1);
}

// An administrator's page finishes the overdue attempts before it is written, and the
// grading runs the library on a page of its own: the administrator's page still has its
// library objects bound afterwards (the question list's navigation bar is written by one).
TEST_F(Attempts, AnAdministratorsPageThatFinishesAnOverdueAttemptKeepsItsObjectsBound) {
  CookieJar jar = Student("student", "student123");
  Start(jar);
  const Variant moved[] = {Variant::FromInt64(NowSeconds() - 3600 - 21)};
  site.db().Execute("UPDATE SiteAttempt SET SiteAttempt_Started = ?", moved);
  site::SiteData(site.ConnStr(), site.ConnStr2()).admins.Add("admin", "pw-admin-0001", 1);
  AdminSession admin(site, "admin", "pw-admin-0001");
  const auto list = admin.Get("/admin/QuestionList.asp");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200) << list->body.substr(0, 300);
  EXPECT_NE(list->body.find("第一页"), std::string::npos);
  EXPECT_EQ(Rows("SELECT * FROM SiteResult"), 1u);
}

}  // namespace
}  // namespace quorix::testing
