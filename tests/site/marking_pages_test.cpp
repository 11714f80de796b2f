// The teacher's side as a browser meets it: what each question of a graded sheet
// earned, the marks of the hand-graded answers with their refusals, the score that
// waits for them and then is final, and the download of an uploaded file.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "pages/csv.h"
#include "pages/grading.h"
#include "site/site_host.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

// How the examinee answers the questions of the types graded by the library.
enum class Style { kRight, kWrong, kPartial };

// One question drawn for a sheet. The type runs from 0 to 5, in the order of the lists of the
// drawn set, and the answer is the bank's key, which HandIn posts or spoils.
struct Question {
  std::int64_t id = 0;
  int type = 0;
  std::string answer;  // Question_Answer
};

// Drives the pages over HTTP and checks what they stored through a second set of stores on the
// same databases. A test usually runs Student, Start and HandIn for a sheet, then Admin and Mark
// for its grading.
class MarkingPages : public ::testing::Test {
 protected:
  void SetUp() override { data.admins.Add("admin", "pw-admin", 1); }

  // Returns the jar with the login's cookies. Later requests must use the same jar, or they come
  // from a browser that isn't logged in.
  CookieJar Student(const std::string& name = "student",
                    const std::string& password = "student123") {
    CookieJar jar;
    const auto answer =
        site.Post("/Login.asp", {{"Users_LoginName", name}, {"Users_LoginPass", password}}, jar);
    EXPECT_EQ(answer->body, "登录成功！") << name;
    return jar;
  }

  // The drawing of the student's exam on `paper`, in sheet order.
  std::vector<Question> Start(CookieJar& jar, int paper, site::ExamKey key = {1, 1, 0}) {
    // A paper id of 0 in the default key stands for the `paper` argument. Callers that log in as
    // somebody else pass a full key, such as {2, 1, 1} for student2 or {1, 0, 1} for the temporary
    // account, both on paper 1.
    if (key.paper_id == 0) key.paper_id = paper;
    // Choosing the paper has to come before Exam.asp, which starts the sitting. Only after that
    // does the attempt store hold a drawn set to read back.
    site.Post("/Main.asp", {{"Paper_Id", std::to_string(paper)}}, jar);
    EXPECT_EQ(site.Post("/Exam.asp", {}, jar)->status, 302);
    const auto lists = SplitDrawnSet(data.attempts.Find(key)->questions);
    std::vector<Question> drawn;
    for (int type = 0; type < 6; ++type) {
      for (std::string_view id : SplitText(lists[type], ",")) {
        // The stored lists carry commas at both ends, as in ",1,", so splitting gives empty pieces
        // that std::stoll would throw on.
        if (id.empty()) continue;
        const auto row = data.bank.Question(std::stoll(std::string(id)));
        drawn.push_back({row->Whole("Question_Id"), type, row->Text("Question_Answer")});
      }
    }
    return drawn;
  }

  // Hands the sheet in: types 0 to 3 in `style`, short answers `text`, practical tasks
  // a file. Answers the result's id.
  std::int64_t HandIn(CookieJar& jar, const std::vector<Question>& drawn, Style style,
                      const std::string& text = "我的<b>回答</b>") {
    Params form{{"TimeOutDo", "0"}};
    for (const Question& q : drawn) {
      const std::string field = "QuestionA" + std::to_string(q.id);
      std::string answer = q.answer;
      // A true/false answer has no partial form, so both other styles flip it. That is why
      // kPartial expects 0 points for this type.
      if (q.type == 0 && style != Style::kRight) answer = q.answer == "对" ? "错" : "对";
      if ((q.type == 1 || q.type == 3) && style != Style::kRight) answer = "X";
      // One letter out of several, for example "A" out of "A、C", earns the partial credit of a
      // multiple-choice question. This cut must come before the separators are rewritten below.
      if (q.type == 2 && style == Style::kPartial) answer = q.answer.substr(0, 1);
      if (q.type == 2 && style == Style::kWrong) answer = "Z";
      if (q.type == 2) answer = ReplaceCommas(answer);
      if (q.type == 4) answer = text;
      // The file goes up first, and the value the upload page hands back is what the sheet posts
      // as its answer.
      if (q.type == 5) answer = Upload(jar, q.id);
      form.emplace_back(field, answer);
    }
    const auto handed = site.Post("/Submit.asp", form, jar);
    EXPECT_EQ(handed->status, 302) << handed->body;
    const std::string location = handed->get_header_value("Location");
    // The redirect's address ends in the new result's id, so the number is whatever follows the
    // first equals sign.
    return std::stoll(location.substr(location.find('=') + 1));
  }

  // A multiple-choice answer as check boxes post it: "A, C".
  static std::string ReplaceCommas(const std::string& answer) {
    // Turns the bank's "A、C" into "A, C". The separator is added only once something has been
    // written, so a single letter stays as it is.
    std::string out;
    for (std::string_view piece : SplitText(answer, "、")) {
      out += (out.empty() ? "" : ", ") + std::string(piece);
    }
    return out;
  }

  // Uploads a small text file for one question and returns the value the answering script would
  // put into the form field. The file name has Chinese characters, a space and quotes on purpose,
  // because the download test checks how they come back.
  std::string Upload(CookieJar& jar, std::int64_t question_id) {
    const std::string input = "QuestionA" + std::to_string(question_id);
    const auto answer =
        site.PostFiles("/UpLoad.asp?Form=UsersDo&Input=" + input,
                       {{"UpFile", kFileContent, "我的 \"作业\".txt", "text/plain"}}, jar);
    const std::string body = answer->body;
    // The 15 is the length of the searched text up to and including its opening quote, so `at`
    // points to the first character of the value.
    const std::size_t at = body.find("field.value = '") + 15;
    return body.substr(at, body.find('\'', at) - at);
  }

  // Logs in and also stores the form token from the index page in `token`. Mark sends that member,
  // so a test must call this before its first Mark.
  CookieJar Admin() {
    CookieJar jar;
    site.Post("/admin/Login.asp", {{"Admin_Name", "admin"}, {"Admin_Pass", "pw-admin"}}, jar);
    token = Between(site.Get("/admin/Index.asp", jar)->body, "data-csrf-token=\"", "\"");
    return jar;
  }

  // Takes the marks by value because it appends the token and the paper to them. The paper is the
  // one the marking claims to be for, which lets a test post marks under the wrong one.
  Result Mark(CookieJar& jar, int paper, Params marks) {
    marks.emplace_back("CsrfToken", token);
    marks.emplace_back("Paper", std::to_string(paper));
    return site.Post("/admin/MarkSave.asp", marks, jar);
  }

  // Each hand-graded row of a result: question id to points ("" while waiting).
  std::map<std::int64_t, std::string> HandMarks(std::int64_t result) {
    // Rows graded automatically are left out, so a question missing from the map was not given to
    // a person, whereas an empty text means its mark is still due.
    std::map<std::int64_t, std::string> marks;
    for (const site::Record& row : data.marks.OfResult(result)) {
      if (row.Whole("SiteMark_ByHand") == 1) {
        marks[row.Whole("Question_Id")] = row.Text("SiteMark_Points");
      }
    }
    return marks;
  }

  // Gives the first drawn question of the type in sheet order, or 0 if the drawing has none.
  static std::int64_t OfType(const std::vector<Question>& drawn, int type) {
    for (const Question& q : drawn) {
      if (q.type == type) return q.id;
    }
    return 0;
  }

  static constexpr const char* kFileContent = "第一页\n第二页";
  // `site` must stay declared before `data`, whose initializer asks it for the connection strings.
  // Members are built in the order of their declaration.
  SiteHost site;
  site::SiteData data{site.ConnStr(), site.ConnStr2()};
  std::string token;
};

// Paper 1: true/false 2, single choice 3, multiple choice 4 with 50% partial credit,
// fill-in 3, short answer 10, practical task 10; drawn 3, 3, 2, 2, 1, 1.
TEST_F(MarkingPages, EachQuestionsPointsAddUpToTheLibrarysScore) {
  // One way of answering, with the points expected for a question of each type and the sheet's
  // whole automatic score.
  struct Case {
    Style style;
    // Only types 0 to 3 have entries. The loop below skips types 4 and 5 before it looks anything
    // up, as `at` would throw for them.
    std::map<int, double> per_question;  // by type: what each question earns
    double score;
  };
  const Case cases[] = {
      {Style::kRight, {{0, 2}, {1, 3}, {2, 4}, {3, 3}}, 3 * 2 + 3 * 3 + 2 * 4 + 2 * 3},
      {Style::kPartial, {{0, 0}, {1, 0}, {2, 2}, {3, 0}}, 2 * 2},
      {Style::kWrong, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0},
  };
  // The same student sits paper 1 once per style, so each round has a fresh drawing and a result
  // of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    CookieJar jar = Student();
    const std::vector<Question> drawn = Start(jar, 1);
    const std::int64_t result = HandIn(jar, drawn, c.style);
    const auto stored = data.results.Find(result, {1, 1, 0});
    EXPECT_EQ(stored->Number("SiteResult_Score"), c.score);
    double sum = 0;
    const std::vector<site::Record> rows = data.marks.OfResult(result);
    // A row exists for every drawn question, in sheet order, including those that wait for a
    // person. The index comparison below relies on it.
    ASSERT_EQ(rows.size(), drawn.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const site::Record& row = rows[i];
      EXPECT_EQ(row.Whole("Question_Id"), drawn[i].id);
      const int type = static_cast<int>(row.Whole("Question_Type"));
      if (type >= 4) {
        EXPECT_EQ(row.Whole("SiteMark_ByHand"), 1);
        // Waiting is stored as no points at all, which reads as an empty text. A 0 would be a mark
        // already given.
        EXPECT_EQ(row.Text("SiteMark_Points"), "");
        continue;
      }
      EXPECT_EQ(row.Number("SiteMark_Points"), c.per_question.at(type)) << "type " << type;
      sum += row.Number("SiteMark_Points");
    }
    // The points are summed from the single rows and compared with the library's own total, for
    // example 6 + 9 + 8 + 6 = 29 when everything is right. The two must not drift apart.
    EXPECT_EQ(sum, c.score);
    // One short answer and one practical task are drawn, which makes two.
    EXPECT_EQ(data.marks.Score(result)->waiting, 2);
  }
  // A paper that leaves fill-ins to a person: they wait for marks with their answers.
  site.db().Execute("UPDATE Paper SET Paper_Vacancy = 1 WHERE Paper_Id = 1");
  CookieJar jar = Student();
  const std::vector<Question> drawn = Start(jar, 1);
  const std::int64_t result = HandIn(jar, drawn, Style::kRight);
  // The two fill-ins were answered correctly but no longer count by themselves, so 29 falls by 6
  // to 23.
  EXPECT_EQ(data.results.Find(result, {1, 1, 0})->Number("SiteResult_Score"),
            3 * 2 + 3 * 3 + 2 * 4);
  // Two fill-ins join the short answer and the practical task.
  EXPECT_EQ(data.marks.Score(result)->waiting, 4);
  for (const site::Record& row : data.marks.OfResult(result)) {
    if (row.Whole("Question_Type") != 3) continue;
    EXPECT_EQ(row.Whole("SiteMark_ByHand"), 1);
    EXPECT_EQ(row.Text("SiteMark_Points"), "");
    // The stored position is the question's index in the drawing, so it leads back to the answer
    // that was posted.
    EXPECT_EQ(row.Text("SiteMark_Answer"),
              drawn[static_cast<std::size_t>(row.Whole("SiteMark_Position"))].answer);
  }
}

// Refused marks must leave the stored ones untouched, and a single bad mark must stop the whole
// post. The total follows the accepted marks on top of the automatic 29.
TEST_F(MarkingPages, MarksAreCheckedAndStoredWithTheTotal) {
  CookieJar student = Student();
  const std::vector<Question> drawn = Start(student, 1);
  const std::int64_t result = HandIn(student, drawn, Style::kRight);  // 29 automatic
  const std::int64_t short_answer = OfType(drawn, 4);
  const std::int64_t practical = OfType(drawn, 5);
  // A result of paper 2, which is not the paper of the marking.
  const std::int64_t foreign = HandIn(student, Start(student, 2), Style::kRight);
  // The last row of the other sheet is one of its hand-graded answers. It stays unmarked to the
  // end of the test, which shows that nothing leaked across papers.
  const std::int64_t foreign_short = data.marks.OfResult(foreign).back().Whole("Question_Id");

  CookieJar admin = Admin();
  // Form fields name an answer by result and question, so result 5 and question 30 give "5_30",
  // with "Mark_" or "Comment_" in front.
  const auto key = [](std::int64_t r, std::int64_t q) {
    return std::to_string(r) + "_" + std::to_string(q);
  };
  const std::string short_key = key(result, short_answer);
  const std::string practical_key = key(result, practical);
  // The cases run in order against one result, and each builds on what the earlier ones stored. A
  // refused case therefore repeats the previous points and total, and moving or removing a case
  // changes what the later ones must expect.
  struct Case {
    const char* what;
    int paper;
    Params marks;
    int status;
    std::string answer;
    std::string short_points, practical_points;  // stored afterwards, "" for none
    double total;
  };
  const Case cases[] = {
      {"a whole mark", 1, {{"Mark_" + short_key, "7"}}, 200, "评分保存成功！", "7", "", 29 + 7},
      {"a half mark", 1, {{"Mark_" + short_key, " 6.5 "}}, 200, "评分保存成功！", "6.5", "", 35.5},
      {"two decimals on a paper of whole points",
       1,
       {{"Mark_" + short_key, "6.25"}},
       400,
       "分数“6.25”不是有效的数字（最多1位小数）！",
       "6.5",
       "",
       35.5},
      {"above the points",
       1,
       {{"Mark_" + short_key, "10.5"}},
       400,
       "分数须在0到10之间，评分未保存！",
       "6.5",
       "",
       35.5},
      {"below 0",
       1,
       {{"Mark_" + short_key, "-1"}},
       400,
       "分数“-1”不是有效的数字（最多1位小数）！",
       "6.5",
       "",
       35.5},
      {"not a number",
       1,
       {{"Mark_" + short_key, "七"}},
       400,
       "分数“七”不是有效的数字（最多1位小数）！",
       "6.5",
       "",
       35.5},
      {"a comment without a mark",
       1,
       {{"Mark_" + short_key, ""}, {"Comment_" + short_key, "好"}},
       400,
       "写了评语的答案请同时给出分数！",
       "6.5",
       "",
       35.5},
      {"a result of another paper, with a valid one beside it",
       1,
       {{"Mark_" + practical_key, "5"}, {"Mark_" + key(foreign, foreign_short), "5"}},
       404,
       "该答卷不属于这场考试，评分未保存！",
       "6.5",
       "",
       35.5},
      {"an answer graded by the library",
       1,
       {{"Mark_" + key(result, drawn[0].id), "1"}},
       404,
       "该答卷不属于这场考试，评分未保存！",
       "6.5",
       "",
       35.5},
      {"the full points and 0, which makes it final",
       1,
       {{"Mark_" + short_key, "10"}, {"Mark_" + practical_key, "0"}},
       200,
       "评分保存成功！",
       "10",
       "0",
       39},
      {"a final result marked again",
       1,
       {{"Mark_" + practical_key, "8"}},
       200,
       "评分保存成功！",
       "10",
       "8",
       47},
      {"the right marks posted for the wrong paper",
       2,
       {{"Mark_" + short_key, "1"}},
       404,
       "该答卷不属于这场考试，评分未保存！",
       "10",
       "8",
       47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = Mark(admin, c.paper, c.marks);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.answer);
    // Read back from the store after refusals too. In the case with a valid mark beside a foreign
    // one, the practical task must still be empty, which proves that the good half was not saved
    // either.
    const auto marks = HandMarks(result);
    EXPECT_EQ(marks.at(short_answer), c.short_points);
    EXPECT_EQ(marks.at(practical), c.practical_points);
    // The total is 29 plus the marks given so far: 35.5 with 6.5, then 39 with 10 and 0, then 47
    // once the 0 is raised to 8.
    EXPECT_EQ(data.marks.Score(result)->total, c.total);
  }
  EXPECT_EQ(HandMarks(foreign).at(foreign_short), "");
  // Without the form token nothing is stored.
  token = "wrong";
  EXPECT_EQ(Mark(admin, 1, {{"Mark_" + short_key, "1"}})->body, "安全校验失败，请刷新页面后重试！");
  // The 10 from the table is still there, so the refused 1 was not written.
  EXPECT_EQ(HandMarks(result).at(short_answer), "10");
}

// Follows one sheet on its result page and in the list of papers. A result leaves the waiting
// state only when its last missing mark arrives, and until then the examinee sees the automatic
// part alone.
TEST_F(MarkingPages, TheExamineeSeesTheAutomaticScoreWaitingThenTheFinalOne) {
  CookieJar student = Student();
  const std::vector<Question> drawn = Start(student, 1);
  const std::int64_t result = HandIn(student, drawn, Style::kRight);
  const std::string result_page = "/Result.asp?Id=" + std::to_string(result);
  // These three helpers fetch their page on every call, so the same expression can be checked
  // before and after a mark is saved.
  const auto score = [&] {
    return Between(site.Get(result_page, student)->body, "id=\"Score\">", "<");
  };
  const auto waiting = [&] {
    return site.Get(result_page, student)->body.find("id=\"ScoreState\">待评分<") !=
           std::string::npos;
  };
  const auto listed = [&] {
    return Between(site.Get("/Main.asp", student)->body, "常识测验（按题型抽题）</td><td>",
                   "</td>");
  };
  EXPECT_EQ(score(), "29");
  EXPECT_TRUE(waiting());
  // The 49 is the whole paper: 29 automatic points and 10 for each of the two hand-graded
  // questions.
  EXPECT_EQ(listed(), "29 / 49 <span class=\"State Waiting\">待评分</span>");

  CookieJar admin = Admin();
  const std::string short_key = std::to_string(result) + "_" + std::to_string(OfType(drawn, 4));
  const std::string practical_key = std::to_string(result) + "_" + std::to_string(OfType(drawn, 5));
  ASSERT_EQ(
      Mark(admin, 1, {{"Mark_" + short_key, "8"}, {"Comment_" + short_key, "条理<清楚>"}})->body,
      "评分保存成功！");
  EXPECT_EQ(score(), "29");  // one mark still missing
  EXPECT_TRUE(waiting());
  ASSERT_EQ(Mark(admin, 1, {{"Mark_" + practical_key, "9.5"}})->body, "评分保存成功！");
  // 29 + 8 + 9.5. The 8 saved earlier shows up only now, together with the last mark.
  EXPECT_EQ(score(), "46.5");
  EXPECT_FALSE(waiting());
  EXPECT_EQ(listed(), "46.5 / 49");
  const std::string comments = Between(site.Get(result_page, student)->body,
                                       "<ul class=\"Comments\" id=\"TeacherComments\">", "</ul>");
  // The comment's angle brackets must arrive escaped. The second item has no comment part because
  // none was given with that mark.
  EXPECT_EQ(comments,
            "<li>简答题 第1题：得分 8 / 10<br><span class=\"Comment\">评语：条理&lt;清楚&gt;</span>"
            "</li>\n<li>操作题 第1题：得分 9.5 / 10</li>\n");

  // A paper whose hand-graded questions are worth nothing is final at once.
  site.db().Execute("UPDATE Paper SET Paper_Num = '2||3||4-50||3||0||0' WHERE Paper_Id = 1");
  const std::int64_t second = HandIn(student, Start(student, 1), Style::kRight);
  // With 0 points set for types 4 and 5 there is nothing for a person to decide, so neither
  // question waits and the 29 stands as the final score.
  EXPECT_EQ(data.marks.Score(second)->waiting, 0);
  EXPECT_EQ(Between(site.Get("/Result.asp?Id=" + std::to_string(second), student)->body,
                    "id=\"Score\">", "<"),
            "29");
}

// Typed answers must be shown as text and not as markup, and an uploaded file must come back byte
// for byte, under its own name, to a logged-in administrator only.
TEST_F(MarkingPages, TheMarkingPageShowsTheAnswersAndTheFileGoesToAnAdministratorOnly) {
  CookieJar student = Student();
  const std::vector<Question> drawn = Start(student, 1);
  const std::int64_t result = HandIn(student, drawn, Style::kRight, "a < b & \"c\" x^2");
  CookieJar admin = Admin();

  const std::string queue = site.Get("/admin/Marking.asp?Paper=1", admin)->body;
  // The row of the short answer counts one waiting answer, from the single sheet handed in.
  EXPECT_EQ(Between(queue, "data-question=\"" + std::to_string(OfType(drawn, 4)) + "\">", "</tr>")
                    .find("<td class=\"Waiting\">1</td>") != std::string::npos,
            true);
  const std::string by_question =
      site.Get("/admin/Marking.asp?Paper=1&Question=" + std::to_string(OfType(drawn, 4)), admin)
          ->body;
  EXPECT_NE(by_question.find("<div class=\"Answer\">a &lt; b &amp; &quot;c&quot; x^2</div>"),
            std::string::npos)
      << by_question;
  const std::string by_examinee =
      site.Get("/admin/Marking.asp?Paper=1&Result=" + std::to_string(result), admin)->body;
  // The link is read from the page instead of being built here, so the requests below also prove
  // that the page's own address works.
  const std::string link = Between(by_examinee, "<p class=\"Answer\"><a href=\"", "\"");
  EXPECT_EQ(Between(by_examinee, link + "\" download>", "</a>"), "我的 &quot;作业&quot;.txt");
  EXPECT_EQ(site.Get("/admin/Marking.asp?Paper=99", admin)->status, 404);

  const auto file = site.Get(link, admin);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, kFileContent);
  EXPECT_EQ(file->get_header_value("X-Content-Type-Options"), "nosniff");
  // In the plain name 我的 gives two underscores, the space stays, and the two quotes with 作业
  // between them give four.
  EXPECT_EQ(file->get_header_value("Content-Disposition"),
            "attachment; filename=\"__ ____.txt\"; "
            "filename*=UTF-8''%E6%88%91%E7%9A%84%20%22%E4%BD%9C%E4%B8%9A%22.txt");
  // The file was sent as text/plain but is served as plain bytes. Together with nosniff this keeps
  // a browser from rendering an examinee's upload as a page of the site.
  EXPECT_EQ(file->get_header_value("Content-Type").rfind("application/octet-stream", 0), 0u);

  // The examinee, a browser without a login, and an id that names no file.
  EXPECT_EQ(site.Get(link, student)->get_header_value("Location"), "/admin/Login.asp");
  CookieJar nobody;
  EXPECT_EQ(site.Get(link, nobody)->get_header_value("Location"), "/admin/Login.asp");
  // The practical task is last on the sheet, so the row before it is the short answer. Its id
  // exists but belongs to an answer without a file, unlike 999, which names no row, and "x", which
  // is no number.
  const std::int64_t short_id = data.marks.OfResult(result)[drawn.size() - 2].Whole("SiteMark_Id");
  for (const std::string& id : {std::to_string(short_id), std::string("999"), std::string("x")}) {
    EXPECT_EQ(site.Get("/admin/Upload.asp?Id=" + id, admin)->status, 404) << id;
  }
}

// Three examinees of paper 1 and a sheet refused as too late: 张三 marked in full,
// 李"四,五 of another class and the temporary account "=1+1" still waiting.
class ResultReports : public MarkingPages {
 protected:
  // The base set-up must run first, since it adds the account that Admin() logs in with. The
  // results are made in the order zhang, li, temp, refused, and the expected lists below depend on
  // that order.
  void SetUp() override {
    MarkingPages::SetUp();
    site.db().Execute(
        "INSERT INTO Classes (Classes_Id, Classes_Name, Classes_Department) "
        "VALUES (2, '计算机2班', 1)");
    site.db().Execute(
        "INSERT INTO Student (Student_Id, Student_LoginName, Student_LoginPass, Student_Name, "
        "Student_Classes) VALUES (2, 'student2', 'pw-s2', '李\"四,五', 2)");
    site.ExamDb(1)->Execute(
        "UPDATE Users SET Users_LoginName = 'p1temp', Users_Name = '=1+1' WHERE Users_Id = 1");
    CookieJar first = Student();
    // Only this first sheet's drawing is kept in the member, so OfType(drawn, ...) in these tests
    // refers to zhang's questions.
    drawn = Start(first, 1);
    zhang = HandIn(first, drawn, Style::kRight);  // 29 automatic
    CookieJar second = Student("student2", "pw-s2");
    li = HandIn(second, Start(second, 1, {2, 1, 1}), Style::kWrong);  // 0 automatic
    CookieJar temporary = Student("p1temp", "temp123");
    temp = HandIn(temporary, Start(temporary, 1, {1, 0, 1}), Style::kPartial);  // 4
    // A sheet that came after the time and its grace.
    data.attempts.Keep({2, 1, 1}, ",1,||||||||||", 1000);
    // Written straight into the stores, because a real late sheet would need the test to wait. The
    // callback receives the new result's id and adds a score of 0 without any question rows.
    site::ResultRow refused_row;
    refused_row.users_name = "李\"四,五";
    refused_row.full_score = 49;
    refused_row.hand_in = site::HandIn::kTooLate;
    refused = *data.results.Store({2, 1, 1}, 1000, refused_row,
                                  [&](std::int64_t id) { data.marks.AddGraded(id, 0, {}, 1000); });
    admin = Admin();
    const std::string z = std::to_string(zhang) + "_";
    // Makes the total 29 + 7 + 8 = 44, the only finished result of the four.
    EXPECT_EQ(Mark(admin, 1,
                   {{"Mark_" + z + std::to_string(OfType(drawn, 4)), "7"},
                    {"Mark_" + z + std::to_string(OfType(drawn, 5)), "8"}})
                  ->body,
              "评分保存成功！");
  }

  // Returns the result ids in the order the page lists them, for a filter or sort given as extra
  // query text.
  std::vector<std::int64_t> Listed(const std::string& query) {
    const std::string body = site.Get("/admin/ResultList.asp?Paper=1" + query, admin)->body;
    std::vector<std::int64_t> ids;
    for (std::size_t at = body.find("data-result=\""); at != std::string::npos;
         at = body.find("data-result=\"", at + 1)) {
      // 13 is the length of the searched attribute with its opening quote. std::stoll stops at the
      // closing quote, so the number needn't be cut out first.
      ids.push_back(std::stoll(body.substr(at + 13)));
    }
    return ids;
  }

  std::vector<Question> drawn;
  std::int64_t zhang = 0, li = 0, temp = 0, refused = 0;
  CookieJar admin;
};

TEST_F(ResultReports, TheListFiltersSortsAndSearches) {
  using Ids = std::vector<std::int64_t>;
  // Without an order the newest result comes first. State 1 is waiting, 2 finished and 3 refused,
  // and an unknown state such as 9 filters nothing. Equal scores stay oldest first in both score
  // orders. A typed % must not act as a wildcard, or it would match all four.
  const std::pair<std::string, Ids> cases[] = {
      {"", {refused, temp, li, zhang}},
      {"&Order=1", {zhang, li, temp, refused}},
      {"&Order=2", {zhang, temp, li, refused}},  // 44, 4, 0, 0: equal scores oldest first
      {"&Order=3", {li, refused, temp, zhang}},
      {"&State=1", {temp, li}},
      {"&State=2", {zhang}},
      {"&State=3", {refused}},
      {"&Classes=2", {refused, li}},
      {"&Classes=1&State=2", {zhang}},
      {"&Name=%E5%9B%9B", {refused, li}},  // 四
      {"&Name=%3D1", {temp}},              // =1
      {"&Name=%25", {}},                   // a literal %
      {"&State=9", {refused, temp, li, zhang}},
  };
  for (const auto& [query, ids] : cases) EXPECT_EQ(Listed(query), ids) << query;
  const std::string body = site.Get("/admin/ResultList.asp?Paper=1&State=2", admin)->body;
  EXPECT_NE(body.find("<td class=\"Score\">44 / 49</td><td><span class=\"State Done\">已完成"),
            std::string::npos);
  // The link's address is an escaped attribute, like every LoadLink.
  EXPECT_NE(body.find("onclick=\"SetRContent(&#39;MainRight&#39;,&#39;/admin/Sheet.asp?Id=" +
                      std::to_string(zhang) + "&#39;);\""),
            std::string::npos);
  // An administrator opens any examinee's graded sheet.
  const std::string sheet = site.Get("/admin/Sheet.asp?Id=" + std::to_string(temp), admin)->body;
  EXPECT_NE(sheet.find("<h2>答卷：=1+1 · 常识测验（按题型抽题）</h2>"), std::string::npos);
  EXPECT_NE(sheet.find("<span class=\"State Waiting\">待评分</span>"), std::string::npos);
  EXPECT_EQ(site.Get("/admin/Sheet.asp?Id=999", admin)->status, 404);
  EXPECT_EQ(site.Get("/admin/ResultList.asp?Paper=999", admin)->status, 404);
}

// Parses the download with the site's own CSV reader and compares it with the known results, so
// quoting, line ends and column order are tested as one.
TEST_F(ResultReports, TheExportReadsBackAsTheResults) {
  const auto answer = site.Get("/admin/ResultExport.asp?Paper=1", admin);
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type").rfind("text/csv", 0), 0u);
  EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
  const std::string& text = answer->body;
  // The byte order mark has to be the very first thing in the file. Spreadsheet programs use it to
  // recognise UTF-8, without which the Chinese names could be garbled.
  ASSERT_EQ(text.rfind(site::kUtf8ByteOrderMark, 0), 0u);
  EXPECT_NE(text.find("\"李\"\"四,五\""), std::string::npos);  // quoted, quote doubled
  const auto rows = site::ReadCsv(text);
  // A heading and four results, the refused one included.
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::string> fixed = {"ResultId", "LoginName", "Name",
                                          "Class",    "Score",     "FullScore",
                                          "State",    "StartedAt", "HandedInAt"};
  ASSERT_GT(rows[0].size(), fixed.size());
  EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 9), fixed);
  // Maps a question id from the heading to its column. The question columns start after the nine
  // fixed ones.
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 9; c < rows[0].size(); ++c) column[rows[0][c]] = c;

  struct Expected {
    std::int64_t id;
    std::vector<std::string> fields;  // the first seven
  };
  // The rows come oldest first. The temporary account has no class, and its name gets a leading
  // apostrophe so that a spreadsheet takes "=1+1" as text and not as a formula.
  const Expected expected[] = {
      {zhang, {"student", "张三", "计算机1班", "44", "49", "已完成"}},
      {li, {"student2", "李\"四,五", "计算机2班", "0", "49", "待评分"}},
      {temp, {"p1temp", "'=1+1", "", "4", "49", "待评分"}},
      {refused, {"student2", "李\"四,五", "计算机2班", "0", "49", "未被接受"}},
  };
  const std::regex stamp("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
  for (std::size_t r = 0; r < 4; ++r) {
    const std::vector<std::string>& row = rows[r + 1];
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), rows[0].size());
    EXPECT_EQ(row[0], std::to_string(expected[r].id));
    // Columns 1 to 6. The id is compared above, and the two times below are checked for their form
    // only, since they depend on when the test runs.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 7), expected[r].fields);
    EXPECT_TRUE(std::regex_match(row[7], stamp)) << row[7];
    EXPECT_TRUE(std::regex_match(row[8], stamp)) << row[8];
  }
  // 张三's row: every drawn question has its points, which add up to the score.
  double sum = 0;
  std::size_t filled = 0;
  for (std::size_t c = 9; c < rows[1].size(); ++c) {
    // An empty cell is a question that isn't on this sheet, or one without points yet. Skipping it
    // matters because std::stod throws on empty text.
    if (rows[1][c].empty()) continue;
    sum += std::stod(rows[1][c]);
    ++filled;
  }
  EXPECT_EQ(sum, 44);
  // Every question of the sheet has a filled cell, even one that earned 0, and no cell of a
  // question from another drawing is filled.
  EXPECT_EQ(filled, drawn.size());
  EXPECT_EQ(rows[1][column.at(std::to_string(OfType(drawn, 4)))], "7");
  // 李's hand-graded answers wait: their cells stay empty; the refused sheet has none.
  for (std::size_t c = 9; c < rows[4].size(); ++c) EXPECT_EQ(rows[4][c], "");
}

// A result kept before what each question earned was: its hand-graded answers come
// from its answer lists once a report page of its paper opens, and then wait for marks.
TEST_F(MarkingPages, AnOlderResultGetsItsHandGradedAnswersToMark) {
  const site::ExamKey key{1, 1, 1};
  data.attempts.Keep(key, ",1,||||||||||", 1000);
  site::ResultRow row;
  row.users_name = "张三";
  row.score = 12;
  row.full_score = 49;
  // An entry is the question's id and its answer with one separator between them, and a second
  // separator divides entries. The short answers below hold two, for questions 29 and 30.
  row.fill_in_answers = "27|aaabbb|珠穆朗玛峰";  // graded by the library on this paper
  row.short_answers = "29|aaabbb|光合作用|cccddd|30|aaabbb|第二题";
  row.practical_answers = "34|aaabbb|未填";
  // Stored without the callback that adds the marks, so the result has a score of 12 but no rows
  // for its questions, as an older one would.
  const std::int64_t result = *data.results.Store(key, 1000, row);
  EXPECT_FALSE(data.marks.Score(result).has_value());

  CookieJar admin = Admin();
  // This request is what creates the missing rows, so the store may be checked only after it.
  const std::string queue = site.Get("/admin/Marking.asp?Paper=1", admin)->body;
  EXPECT_NE(queue.find("data-question=\"30\""), std::string::npos);
  // Question 27 is absent because the library grades fill-ins on this paper, and its points are
  // already inside the 12.
  EXPECT_EQ(HandMarks(result), (std::map<std::int64_t, std::string>{{29, ""}, {30, ""}, {34, ""}}));
  EXPECT_EQ(data.marks.Score(result)->waiting, 3);
  // A second report page keeps nothing twice.
  site.Get("/admin/ResultList.asp?Paper=1", admin);
  EXPECT_EQ(data.marks.OfResult(result).size(), 3u);

  const std::string r = std::to_string(result) + "_";
  EXPECT_EQ(Mark(admin, 1,
                 {{"Mark_" + r + "29", "5"}, {"Mark_" + r + "30", "4"}, {"Mark_" + r + "34", "0"}})
                ->body,
            "评分保存成功！");
  // 12 + 5 + 4 + 0. The given 0 counts as a mark, so nothing waits any longer.
  EXPECT_EQ(data.marks.Score(result)->total, 21);
  EXPECT_EQ(data.marks.Score(result)->waiting, 0);
}

// Five examinees and four questions worth 2, 2, 4 and 2 points, the third marked by
// hand (the figures are worked out by hand in item_statistics_test.cpp):
//
//        Q1 Q2 Q3 Q4  total
//   E1    2  2  4  1    9
//   E2    2  0  3  2    7
//   E3    0  2  2  0    4
//   E4    2  0  1  1    4
//   E5    0  0  0  1    1
//
// besides a sixth result still waiting for its mark and a refused one, which the
// statistics leave out.
TEST_F(MarkingPages, TheStatisticsOfAPaperAreThoseOfItsFinalResults) {
  // Ordered by id, so the first three can serve as Q1, Q2 and Q4 of the table. The fourth is used
  // at the end as a question that nobody was given.
  std::vector<std::int64_t> true_false;
  for (const site::Record& row : site::SelectRows(
           site.db(), "SELECT Question_Id FROM Question WHERE Question_Type = 0 ORDER BY 1")) {
    true_false.push_back(row.Whole("Question_Id"));
  }
  const std::int64_t q1 = true_false[0], q2 = true_false[1], q4 = true_false[2];
  const std::int64_t q3 = site::SelectRow(site.db(),
                                          "SELECT MIN(Question_Id) AS Id FROM Question WHERE "
                                          "Question_Type = 4")
                              ->Whole("Id");
  const double points[5][4] = {
      {2, 2, 4, 1}, {2, 0, 3, 2}, {0, 2, 2, 0}, {2, 0, 1, 1}, {0, 0, 0, 1}};
  std::vector<std::int64_t> results;
  // Stores one result without going through the exam pages, so that its points are exactly those
  // of the table. A null row makes a result without any question outcomes.
  const auto store = [&](int examinee, const double* row, site::HandIn hand_in) {
    const site::ExamKey key{100 + examinee, 1, 1};
    data.attempts.Keep(key, ",1,||||||||||", 1000);
    site::ResultRow result;
    result.users_name = "考生" + std::to_string(examinee);
    result.full_score = 49;
    result.hand_in = hand_in;
    std::vector<site::QuestionOutcome> outcomes;
    if (row) {
      // The third column is left out because it is the mark still to be given. The first examinee
      // starts with 2 + 2 + 1 = 5 and reaches 9 once the 4 is saved.
      result.score = row[0] + row[1] + row[3];
      // The entries follow the sheet, so Q3 as the short answer comes last at position 3. It has
      // no points yet and is flagged for marking by hand.
      outcomes = {{q1, 0, 0, 2, false, row[0], ""},
                  {q2, 0, 1, 2, false, row[1], ""},
                  {q4, 0, 2, 2, false, row[3], ""},
                  {q3, 4, 3, 4, true, std::nullopt, "答案"}};
    }
    results.push_back(*data.results.Store(key, 1000, result, [&](std::int64_t id) {
      data.marks.AddGraded(id, result.score, outcomes, 1000);
    }));
  };
  for (int e = 0; e < 5; ++e) store(e, points[e], site::HandIn::kInTime);
  // Has the points of the best examinee, so the figures below would change if a waiting result
  // were counted by mistake.
  store(5, points[0], site::HandIn::kInTime);  // left waiting
  store(6, nullptr, site::HandIn::kTooLate);
  CookieJar admin = Admin();
  Params marks;
  // Only the first five are marked. The results were stored in the order of the table, so `e`
  // indexes both.
  for (int e = 0; e < 5; ++e) {
    marks.emplace_back("Mark_" + std::to_string(results[e]) + "_" + std::to_string(q3),
                       FormatNumber(points[e][2]));
  }
  ASSERT_EQ(Mark(admin, 1, marks)->body, "评分保存成功！");
  // A question deleted from the bank keeps its statistics.
  const Variant deleted[] = {Variant::FromInt64(q4)};
  site.db().Execute("DELETE FROM Question WHERE Question_Id = ?", deleted);

  const std::string body = site.Get("/admin/Statistics.asp?Paper=1", admin)->body;
  const auto figure = [&](const std::string& label) {
    return Between(body, "data-figure=\"" + label + "\"><dt>" + label + "</dt><dd>", "</dd>");
  };
  // The totals 9, 7, 4, 4, 1 have the mean 25 / 5 = 5 and the middle value 4. Their squared
  // distances from the mean add up to 38, and the root of 38 / 4 is 3.08, so the deviation divides
  // by one less than the count.
  const std::pair<const char*, const char*> figures[] = {
      {"人数", "5"},      {"平均分", "5.00"}, {"中位数", "4.00"},
      {"标准差", "3.08"}, {"最低分", "1.00"}, {"最高分", "9.00"},
  };
  for (const auto& [label, value] : figures) EXPECT_EQ(figure(label), value) << label;
  EXPECT_NE(body.find("另有2份成绩待评分或未被接受，未计入统计。"), std::string::npos);
  EXPECT_NE(body.find("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"histogram\""),
            std::string::npos);

  // Facility is the share of the possible points that was earned, for Q1 6 of 10. Discrimination
  // is the correlation of a question's points with the rest of the total, without the question
  // itself. For Q4 that is 1 / √68 = 0.12.
  struct Expected {
    std::int64_t id;
    const char* facility;
    const char* discrimination;
    bool weak;
  };
  // In sheet order: the true/false questions, then the short answer.
  const Expected expected[] = {
      {q1, "60.0%", "0.50", false},
      {q2, "40.0%", "0.10", true},
      {q4, "50.0%", "0.12", true},
      {q3, "50.0%", "0.90", false},
  };
  // Each row must start further down the page than the one before, which checks the sheet order
  // along with the figures.
  std::size_t previous = 0;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    const std::string marker = "<tr data-question=\"" + std::to_string(e.id) + "\">";
    const std::size_t at = body.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, previous);
    previous = at;
    // Cut down to this one table row, so a figure of a neighbouring question can't satisfy the
    // checks.
    const std::string row = body.substr(at, body.find("</tr>", at) - at);
    EXPECT_EQ(Between(row, "<td class=\"Facility\">", "<"), e.facility);
    EXPECT_EQ(Between(row, "<td class=\"Discrimination\">", "<"), e.discrimination);
    // The note on low discrimination must appear at 0.10 and 0.12 and be missing at 0.50 and 0.90.
    EXPECT_EQ(row.find("区分度低") != std::string::npos, e.weak);
    EXPECT_NE(row.find("</td><td>5</td>"), std::string::npos);  // drawn 5 times
  }
  EXPECT_NE(body.find("（该试题已从题库删除）"), std::string::npos);
  // The variances of the four questions are 1.2, 1.2, 2.5 and 0.5, together 5.4, against 9.5 for
  // the totals. 4 / 3 × (1 − 5.4 / 9.5) gives 0.58.
  EXPECT_EQ(Between(body, "<p id=\"Alpha\">", "</p>"),
            "内部一致性系数 Cronbach&#39;s α = 0.58（5名考生、4道共同试题）");

  // The bank's list shows the same figures beside each question, over every paper:
  // with one paper they are the paper's.
  const std::string bank = site.Get("/admin/QuestionList.asp?Type=0", admin)->body;
  // Finds a question's row by its check box value and returns an empty text if the list doesn't
  // show it, so a missing row fails the comparison instead of throwing.
  const auto bank_row = [&](std::int64_t id) {
    const std::string marker = "name=\"QuestionId\" value=\"" + std::to_string(id) + "\"";
    const std::size_t at = bank.find(marker);
    return at == std::string::npos ? std::string() : bank.substr(at, bank.find("</tr>", at) - at);
  };
  EXPECT_EQ(Between(bank_row(q1), "<td class=\"Facility\">", "<"), "60.0%");
  EXPECT_EQ(Between(bank_row(q1), "<td class=\"Discrimination\">", "<"), "0.50");
  EXPECT_NE(bank_row(q2).find("<td class=\"Discrimination Weak\" title=\"区分度低\">0.10<"),
            std::string::npos);
  // No stored result contains this question, so the list shows a dash. A 0.0% would say that
  // everybody got it wrong.
  EXPECT_EQ(Between(bank_row(true_false[3]), "<td class=\"Facility\">", "<"), "—");
}

}  // namespace
}  // namespace quorix::testing
