/*
 * Drives the exam object that pages use, calling its methods by name on a page held in memory, and
 * checks the returned value, the page body, the cookies and whether the page was ended. The
 * fixture fills a test site with papers, questions and accounts; the tests then follow a
 * candidate's path from login through drawing and the written sheet to grading. Lists of question
 * ids link the steps: drawing returns them, and the sheet and the grading take them back. The
 * object also holds a connection between calls. Drawing releases it, while a successful
 * exam-account login, a written sheet or a successful grading leaves it open, so that a further
 * method on the same object throws.
 */
#include "exam/cls_exam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "quorix/composition.h"
#include "quorix/error.h"
#include "quorix/exam_formats.h"
#include "quorix/library_text.h"
#include "quorix/question_grading.h"
#include "support/test_support.h"

namespace quorix {
namespace {

using ::testing::HasSubstr;
using Cookies = std::vector<std::pair<std::string, std::string>>;

// Seconds in a day, in 64 bits so that the product with a day count in DaysFromToday is computed
// in 64 bits too.
constexpr std::int64_t kDay = 86400;
// Counts from Today(), which the period tests treat as midnight. A negative second count reaches
// back into the day before: (0, -1) is yesterday at 23:59:59, and (0, 8 * 3600) is today at 08:00.
Date DaysFromToday(int days, int seconds = 0) {
  return Date{Today().seconds + days * kDay + seconds};
}

// The defaults describe a paper that is open from yesterday to tomorrow and asks for no questions.
// A test overrides just the fields it is about.
struct PaperRow {
  std::string name = "期中测验";
  Date start = DaysFromToday(-1);
  Date end = DaysFromToday(1);
  // 0 is an open paper; the tests use 1 for a closed one, whatever its dates say.
  int state = 0;
  // 0 draws by type from the counts before "&||&" in content, 1 draws by category from the
  // segments after it.
  int type = 0;
  // With 0 a sheet with gaps is graded; with 1 or 2 an unanswered question refuses the grading
  // unless the time ran out.
  int check = 0;
  // Points for one question of each type, in type order. "3-50" gives a multiple choice 3 points
  // and half of them, 50%, for an answer that is right but incomplete.
  std::string num = "1||2||3-50||4||5||6";
  // Six counts in type order stand before "&||&". After it a by-category paper has segments of the
  // form category|AA|six counts, each ended by "&--&".
  std::string content = "0||0||0||0||0||0&||&";
  // How many questions the paper asks for per type. The sheet takes its sections and the counts in
  // their headings from here, not from the ids it is given: a type with total 0 gets no section
  // even when ids are passed for it.
  std::array<int, kQuestionTypes> totals{};
  int practise = 0;
  int vacancy = 0;
  // Nonzero makes the sheet show the options of a choice question in shuffled order.
  int change_option = 0;
};

// One page with a Cls_Exam bound to it.
class ExamPage {
 public:
  // The page goes to the object through OnStartPage before any test can call a method, since the
  // methods read cookies and form fields from it and write their answer to it.
  explicit ExamPage(PageInput input)
      : page_(std::move(input)), exam_(CreateObject("QuorixExam.Cls_Exam")) {
    Call(*exam_, "OnStartPage", page_.Context());
  }
  // Ends the page while page_ still exists, because the destructor body runs before the members
  // are destroyed. A connection kept by a successful grading lasts until this call.
  ~ExamPage() { Call(*exam_, "OnEndPage"); }

  // An empty result stands for a refusal in the drawing and grading tests, with the reason in
  // Output().body. Errors raised by the object pass through to the test as Error.
  template <class... A>
  Variant Run(std::string_view method, A&&... args) {
    return Call(*exam_, method, std::forward<A>(args)...);
  }
  const PageOutput& Output() const { return page_.Output(); }

 private:
  // Declared before exam_ so that it is built first and destroyed last; the object is bound to
  // this page's context for its whole life.
  MemoryPage page_;
  ObjectRef exam_;
};

// GoogleTest builds a new fixture object for each test, so each test starts with its own TestSite.
// Cases that loop inside one test share that site and close the papers of earlier rounds
// themselves.
class ExamTest : public ::testing::Test {
 protected:
  // Inserts the row and returns its id. The values are bound by position, so their order must
  // match the column list; the 18th column, Paper_AllNum, is the literal 0 and has no value here.
  int AddPaper(const PaperRow& p) {
    const Variant values[] = {p.name,      p.start,        p.end,       p.state,     p.type,
                              p.check,     p.num,          p.content,   p.totals[0], p.totals[1],
                              p.totals[2], p.totals[3],    p.totals[4], p.totals[5], p.practise,
                              p.vacancy,   p.change_option};
    site_.db().Execute(
        "INSERT INTO Paper (Paper_Name, Paper_StartTime, Paper_EndTime, Paper_State, Paper_Type, "
        "Paper_Check, Paper_Num, Paper_Content, Paper_Question0, Paper_Question1, "
        "Paper_Question2, Paper_Question3, Paper_Question4, Paper_Question5, Paper_Practise, "
        "Paper_Vacancy, Paper_ChangeOption, Paper_AllNum) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0)",
        values);
    // Read straight after the insert on the same connection, before another insert can change it.
    return static_cast<int>(site_.db().backend().LastInsertId());
  }

  // A by-type paper drawing these counts.
  int AddByTypePaper(const std::array<int, kQuestionTypes>& counts, PaperRow row = {}) {
    // Composes the content text with the library's own Format, so that the counts are in the
    // stored form. Content and totals of the given row are overwritten, while its other fields
    // stay; the type must remain 0 for these counts to be used.
    PaperComposition composition;
    for (int t = 0; t < kQuestionTypes; ++t) composition.type_counts[t] = counts[t];
    row.content = Format(composition).paper_content;
    row.totals = counts;
    return AddPaper(row);
  }

  // Returns the id of the new question. Without an answer the column becomes NULL, which is not
  // the same as passing an empty string.
  int AddQuestion(int type, int category, const std::string& title = "题目",
                  const std::string& content = "", std::optional<std::string> answer = {}) {
    const Variant values[] = {title, content, answer ? Variant(*answer) : Variant::Null(), type,
                              category};
    site_.db().Execute(
        "INSERT INTO Question (Question_Title, Question_Content, Question_Answer, "
        "Question_Type, Question_Category, Question_Admin) VALUES (?,?,?,?,?,1)",
        values);
    return static_cast<int>(site_.db().backend().LastInsertId());
  }

  // The questions are alike except for their ids, so a test can judge a drawing by membership in
  // the returned list alone.
  std::vector<int> AddQuestions(int how_many, int type, int category) {
    std::vector<int> ids;
    for (int i = 0; i < how_many; ++i) ids.push_back(AddQuestion(type, category));
    return ids;
  }

  // Uses fixed ids, which the login test expects again in the cookies: 31 in Users_Id and 7 in
  // Users_ClassesId. The department and class names come back joined in Users_Classes.
  void AddStudent(const std::string& login_name, const std::string& password) {
    site_.db().Execute(
        "INSERT INTO Department (Department_Id, Department_Name) VALUES (4, '信息学院')");
    site_.db().Execute(
        "INSERT INTO Classes (Classes_Id, Classes_Name, Classes_Department) VALUES (7, "
        "'计算机1班', 4)");
    const Variant values[] = {login_name, password};
    site_.db().Execute(
        "INSERT INTO Student (Student_Id, Student_LoginName, Student_LoginPass, Student_Name, "
        "Student_Classes) VALUES (31, ?, ?, '张三', 7)",
        values);
  }

  void AddExamAccount(int paper_id, const std::string& login_name, const std::string& password) {
    // Exam accounts live in a database of their own paper, created with the first account. A paper
    // that gets no account here therefore has no database, which some login tests depend on.
    if (!site_.HasExamDatabase(paper_id)) site_.AddExamDatabase(paper_id);
    Connection exam;
    exam.Open(site_.ExamConnStr(paper_id));
    const Variant values[] = {login_name, password};
    exam.Execute(
        "INSERT INTO Users (Users_LoginName, Users_LoginPass, Users_Name) VALUES (?, ?, "
        "'临时考生')",
        values);
  }

  // Takes the cookie as text so that a test can also send values that are not a paper id, such as
  // "abc" or "1.5".
  PageInput Input(const std::string& paper_cookie) const {
    PageInput input = site_.Input();
    input.cookies["Users_Paper"] = paper_cookie;
    return input;
  }
  PageInput Input(int paper_id) const { return Input(std::to_string(paper_id)); }

  // A form field holds a list of values, since a field can be posted more than once; a login posts
  // one value for each.
  PageInput LoginInput(const std::string& login_name, const std::string& password) const {
    PageInput input = site_.Input();
    input.form["Users_LoginName"] = {login_name};
    input.form["Users_LoginPass"] = {password};
    return input;
  }

  // Takes a new page for each drawing, so that repeated drawings do not depend on what an earlier
  // one left in the object.
  std::string Draw(int paper_id) {
    ExamPage page(Input(paper_id));
    return page.Run("GetQuestion").ToText();
  }

  testing::TestSite site_;
};

// The six lists of a drawn set, each checked for its form: ",", ids and ",".
std::vector<std::vector<int>> ListsOf(const std::string& drawn_set) {
  // A set has six lists even where types are empty, so five separators remain: a single true/false
  // question 7 gives ",7,||||||||||".
  const std::vector<std::string_view> lists = SplitText(drawn_set, kDrawnSetSeparator);
  EXPECT_EQ(lists.size(), 6u) << drawn_set;
  // Wants a comma on both sides of the ids: ",3,8," matches, "3,8" and ",," do not. It is static
  // so that the pattern is compiled once and not for each of the many drawings.
  static const std::regex list_form("(,[0-9]+)+,");
  std::vector<std::vector<int>> ids;
  for (std::string_view list : lists) {
    const std::string text(list);
    EXPECT_TRUE(text.empty() || std::regex_match(text, list_form)) << drawn_set;
    // An empty list adds an entry as well, which keeps the index in the result equal to the
    // question type. The reference is used only until the next emplace_back, which may move the
    // vectors.
    std::vector<int>& of_type = ids.emplace_back();
    for (std::string_view entry : SplitText(list, ",")) {
      // Splitting ",3,8," yields an empty piece before the first comma and after the last;
      // std::stoi would throw on those.
      if (!entry.empty()) of_type.push_back(std::stoi(std::string(entry)));
    }
  }
  return ids;
}

// --- Login --------------------------------------------------------------------------

TEST_F(ExamTest, StudentListAccountLogsInFirst) {
  AddStudent("stu", "student123");
  const int paper = AddPaper({});
  AddExamAccount(paper, "stu", "student123");  // the same name as an exam account too

  // The blanks around the name are dropped before the lookup, as the cookie "stu" below shows.
  ExamPage page(LoginInput(" stu ", "student123"));
  // A login returns nothing even when it succeeds; its outcome is in the body and the cookies.
  EXPECT_TRUE(page.Run("UsersLogin").IsEmpty());
  EXPECT_EQ(page.Output().body, "登录成功！");
  EXPECT_TRUE(page.Output().ended);
  // The comparison covers the order of the cookies too. ExamType 1 and the lack of a Users_Paper
  // cookie show that the student list answered, although the exam account has the same name and
  // password.
  EXPECT_EQ(page.Output().cookies, (Cookies{{"Users_Id", "31"},
                                            {"Users_LoginName", "stu"},
                                            {"Users_LoginPass", "ad6a280417a0f533d8b670c61667e1a0"},
                                            {"Users_Name", "张三"},
                                            {"Users_Classes", "信息学院计算机1班"},
                                            {"Users_ClassesId", "7"},
                                            {"ExamType", "1"}}));
}

TEST_F(ExamTest, ExamAccountOfTheNewestOpenPaperLogsIn) {
  // Both papers hold the same account, so nothing but the order of the search decides which one is
  // written to Users_Paper.
  const int older = AddPaper({});
  const int newer = AddPaper({});
  AddPaper({.state = 1});  // closed: its database is never opened
  AddExamAccount(older, "temp1", "temp123");
  AddExamAccount(newer, "temp1", "temp123");

  ExamPage page(LoginInput("temp1", "temp123"));
  page.Run("UsersLogin");
  EXPECT_EQ(page.Output().body, "登录成功！");
  EXPECT_TRUE(page.Output().ended);
  // Users_Id is the account's number within that paper's own database, so it has a meaning only
  // together with Users_Paper.
  EXPECT_EQ(page.Output().cookies, (Cookies{{"Users_Id", "1"},
                                            {"Users_LoginName", "temp1"},
                                            {"Users_LoginPass", "cca8dd8babd4c9996c8dfee788a49d18"},
                                            {"Users_Name", "临时考生"},
                                            {"Users_Paper", std::to_string(newer)},
                                            {"Users_Classes", "临时考试帐号"},
                                            {"ExamType", "0"}}));
  // The login left the main connection open, so no other method runs on this object.
  EXPECT_THROW(page.Run("GetQuestion"), Error);
}

TEST_F(ExamTest, LoginIsSearchedInTheOlderPaperWhenThePasswordDiffers) {
  // The newest paper has the name but with another password. That must not end the search, or the
  // candidate of the older paper could not log in.
  const int older = AddPaper({});
  const int newer = AddPaper({});
  AddExamAccount(older, "temp1", "right");
  AddExamAccount(newer, "temp1", "other");
  ExamPage page(LoginInput("temp1", "right"));
  page.Run("UsersLogin");
  // Guards the index below. For an exam account Users_Paper is the fifth cookie, as in the full
  // list of the test above.
  ASSERT_EQ(page.Output().cookies.size(), 7u);
  EXPECT_EQ(page.Output().cookies[4],
            std::make_pair(std::string("Users_Paper"), std::to_string(older)));
}

TEST_F(ExamTest, LoginRefusals) {
  const int paper = AddPaper({});
  AddExamAccount(paper, "temp1", "temp123");
  // Each of these characters counts as two, so 25 of them are 50 wide and still pass, though they
  // take 75 bytes in UTF-8. One more makes 52 and is refused.
  std::string chinese25;
  for (int i = 0; i < 25; ++i) chinese25 += "考";
  // Input refused by its form ends the page, while a search without a match leaves it running,
  // hence the two values of ended. Lengths are measured after HTML encoding, where one "<" becomes
  // the four characters "&lt;", so a password can be too long although few characters were typed.
  const struct {
    std::string name;
    std::string password;
    const char* body;
    bool ended;
  } cases[] = {
      {"   ", "temp123", "请输入用户名！", true},
      {chinese25 + "考", "temp123", "用户名不能大于50个字符！", true},
      {"temp1", "", "请输入密码！", true},
      {"temp1", std::string(51, 'a'), "密码不能大于50个字符！", true},
      {"temp1", "<<<<<<<<<<<<<", "密码不能大于50个字符！", true},  // measured encoded
      {"temp1", "TEMP123", "未找到您的考试项目！", false},         // exact, letter case too
      {"nobody", "temp123", "未找到您的考试项目！", false},
      {chinese25, "temp123", "未找到您的考试项目！", false},  // width 50 passes
      {"temp1' OR '1'='1", "x' OR '1'='1", "未找到您的考试项目！", false},
  };
  for (const auto& c : cases) {
    ExamPage page(LoginInput(c.name, c.password));
    page.Run("UsersLogin");
    EXPECT_EQ(page.Output().body, c.body) << c.name << " / " << c.password;
    EXPECT_EQ(page.Output().ended, c.ended) << c.name;
    // The cookies are what marks a candidate as logged in, so a refusal must not leave even some
    // of them behind.
    EXPECT_TRUE(page.Output().cookies.empty()) << c.name;
  }
}

TEST_F(ExamTest, LoginLooksUpTheEncodedForm) {
  // The table holds the encoded text, in which an apostrophe is "&#39;". The form posts a plain
  // apostrophe and still matches, because name and password are encoded before the lookup, and the
  // cookie carries the encoded name on.
  AddStudent("o&#39;neil", "p&#39;w");
  ExamPage page(LoginInput("o'neil", "p'w"));
  page.Run("UsersLogin");
  EXPECT_EQ(page.Output().body, "登录成功！");
  ASSERT_EQ(page.Output().cookies.size(), 7u);
  EXPECT_EQ(page.Output().cookies[1].second, "o&#39;neil");
  EXPECT_EQ(page.Output().cookies[2].second, "4b3f7ddd478c392d1df9899f9218094e");
}

TEST_F(ExamTest, LoginWithoutAnOpenPaper) {
  // A closed paper counts as none. The answer differs from that for an unknown name, so the
  // candidate learns that waiting helps.
  AddPaper({.state = 1});
  ExamPage page(LoginInput("temp1", "temp123"));
  page.Run("UsersLogin");
  EXPECT_EQ(page.Output().body, "暂无考试项目，请等待考试开始后再登录！");
  EXPECT_FALSE(page.Output().ended);
}

// The newest open paper's own database is missing or damaged: the search goes on to
// the other open papers, and a name found nowhere gets the usual answer.
TEST_F(ExamTest, AnUnusableExamDatabaseIsSkippedAtLogin) {
  const struct {
    const char* what;
    std::string content;  // of the newest paper's file; none: no file
  } cases[] = {
      {"missing", ""},
      {"damaged", "not a database file, only some text that SQLite cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site_.db().Execute("UPDATE Paper SET Paper_State=1");  // the cases before are closed
    const int older = AddPaper({});
    AddExamAccount(older, "temp1", "temp123");
    const int newer = AddPaper({});
    // An empty content leaves the file out altogether, which is the "missing" case.
    if (!c.content.empty()) {
      // The stream is a temporary, so the text is written and the file closed at the end of this
      // statement, before the login looks at it.
      std::ofstream(site_.root() / "papers" / ("Paper" + std::to_string(newer) + ".mdb"))
          << c.content;
    }
    // The account exists in the older paper alone, so the login can succeed only by going on past
    // the newest paper's file.
    ExamPage found(LoginInput("temp1", "temp123"));
    found.Run("UsersLogin");
    EXPECT_EQ(found.Output().body, "登录成功！");
    ASSERT_FALSE(found.Output().cookies.empty());
    EXPECT_EQ(found.Output().cookies[4],
              std::make_pair(std::string("Users_Paper"), std::to_string(older)));
    // A name that exists nowhere makes the search run through all open papers, the unusable one
    // included, and must still end in the ordinary answer and not in an Error.
    ExamPage unknown(LoginInput("nobody", "x"));
    unknown.Run("UsersLogin");
    EXPECT_EQ(unknown.Output().body, "未找到您的考试项目！");
  }
}

TEST_F(ExamTest, OpenPeriodIsTodayBetweenStartAndEnd) {
  // Both bounds are compared with today's midnight and are inclusive. A start today at 08:00 lies
  // after that midnight, so the paper stays closed for the whole day, while an end at today's
  // midnight equals it and keeps the paper open.
  const struct {
    const char* what;
    Date start;
    Date end;
    int state;
    bool open;
  } cases[] = {
      {"yesterday to tomorrow", DaysFromToday(-1), DaysFromToday(1), 0, true},
      {"starts today at midnight", DaysFromToday(0), DaysFromToday(1), 0, true},
      {"starts today at 08:00", DaysFromToday(0, 8 * 3600), DaysFromToday(1), 0, false},
      {"ends today at midnight", DaysFromToday(-1), DaysFromToday(0), 0, true},
      {"ends today at 23:59", DaysFromToday(-1), DaysFromToday(0, kDay - 60), 0, true},
      {"ended yesterday at 23:59:59", DaysFromToday(-3), DaysFromToday(0, -1), 0, false},
      {"starts tomorrow", DaysFromToday(1), DaysFromToday(3), 0, false},
      {"closed", DaysFromToday(-1), DaysFromToday(1), 1, false},
  };
  // Each paper below asks for one true/false question, so that an open paper can be drawn and a
  // refusal must come from the period.
  AddQuestions(1, 0, 1);
  for (const auto& c : cases) {
    site_.db().Execute("UPDATE Paper SET Paper_State=1");  // the cases before are closed
    PaperRow row;
    row.start = c.start;
    row.end = c.end;
    row.state = c.state;
    const int paper = AddByTypePaper({1, 0, 0, 0, 0, 0}, row);
    AddExamAccount(paper, "temp1", "temp123");

    ExamPage login(LoginInput("temp1", "temp123"));
    login.Run("UsersLogin");
    EXPECT_EQ(login.Output().body, c.open ? "登录成功！" : "暂无考试项目，请等待考试开始后再登录！")
        << c.what;

    // Drawing checks the period for itself and does not rely on the login, so both must agree in
    // each case.
    ExamPage drawing(Input(paper));
    const Variant drawn = drawing.Run("GetQuestion");
    EXPECT_EQ(drawing.Output().body, c.open ? "" : "考试项目未找到！") << c.what;
    EXPECT_EQ(drawn.IsEmpty(), !c.open) << c.what;
  }
}

TEST_F(ExamTest, StoredDatesInOtherTextFormsCompareAsDates) {
  // Texts as another tool writes them: a date alone, slashes, no leading zeros.
  const auto text = [](Date date, bool slashes, bool with_time) {
    // The first 10 characters are the date and the first 19 the date with its time. Hyphens occur
    // only in the date part, so the replacement below stops there.
    std::string t = FormatDate(date).substr(0, with_time ? 19 : 10);
    if (slashes) std::replace(t.begin(), t.begin() + 10, '-', '/');
    return t;
  };
  // These cases tell a comparison of dates from one of texts. As text, a date alone sorts before
  // the same date followed by a time, so a paper ending today would seem over; and "/" sorts after
  // "-", so a start yesterday with slashes would seem to lie ahead. An end that cannot be read as
  // a date leaves the paper closed.
  const struct {
    std::string what, start, end;
    bool open;
  } cases[] = {
      {"ends today, written without a time", text(DaysFromToday(-1), false, false),
       text(DaysFromToday(0), false, false), true},
      {"started yesterday at 08:00, slashes", text(DaysFromToday(-1, 8 * 3600), true, true),
       text(DaysFromToday(1), true, true), true},
      {"starts today at 08:00, slashes", text(DaysFromToday(0, 8 * 3600), true, true),
       text(DaysFromToday(1), true, true), false},
      {"ended the day before yesterday, slashes", text(DaysFromToday(-9), true, false),
       text(DaysFromToday(-2), true, false), false},
      {"an end that is no date", text(DaysFromToday(-1), false, true), "soon", false},
  };
  AddQuestions(1, 0, 1);
  for (const auto& c : cases) {
    // A date column of PostgreSQL refuses a text that is no date; SQLite keeps it.
    if (testing::OnPostgres() && !ParseDate(c.end)) continue;
    site_.db().Execute("UPDATE Paper SET Paper_State=1");  // the cases before are closed
    const int paper = AddByTypePaper({1, 0, 0, 0, 0, 0});
    // The period is written afterwards as plain text, because PaperRow holds Date values and could
    // not carry these forms.
    const Variant period[] = {c.start, c.end, paper};
    site_.db().Execute("UPDATE Paper SET Paper_StartTime=?, Paper_EndTime=? WHERE Paper_Id=?",
                       period);
    AddExamAccount(paper, "temp1", "temp123");

    ExamPage login(LoginInput("temp1", "temp123"));
    login.Run("UsersLogin");
    EXPECT_EQ(login.Output().body, c.open ? "登录成功！" : "暂无考试项目，请等待考试开始后再登录！")
        << c.what << ": " << c.start << " to " << c.end;

    ExamPage drawing(Input(paper));
    drawing.Run("GetQuestion");
    EXPECT_EQ(drawing.Output().body, c.open ? "" : "考试项目未找到！") << c.what;
  }
}

// --- Drawing ------------------------------------------------------------------------

TEST_F(ExamTest, ByTypeDrawingListsEachTypeApart) {
  const std::vector<int> true_false = AddQuestions(5, 0, 1);
  // Of this type the paper asks for none, so its list must stay empty although the bank has
  // questions to offer.
  AddQuestions(3, 1, 1);
  const std::vector<int> multiple = AddQuestions(4, 2, 2);
  const int paper = AddByTypePaper({2, 0, 1, 0, 0, 0});
  // One drawing could meet the conditions by chance, so the random choice is repeated.
  for (int run = 0; run < 20; ++run) {
    const std::vector<std::vector<int>> lists = ListsOf(Draw(paper));
    ASSERT_EQ(lists.size(), 6u);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_NE(lists[0][0], lists[0][1]);
    for (int id : lists[0]) EXPECT_THAT(true_false, ::testing::Contains(id));
    ASSERT_EQ(lists[2].size(), 1u);
    EXPECT_THAT(multiple, ::testing::Contains(lists[2][0]));
    for (int t : {1, 3, 4, 5}) EXPECT_TRUE(lists[t].empty());
  }
}

TEST_F(ExamTest, ByCategoryDrawingJoinsTheSegmentsInOrder) {
  const std::vector<int> first = AddQuestions(3, 0, 1);
  const std::vector<int> second = AddQuestions(3, 0, 2);
  const std::vector<int> single = AddQuestions(2, 1, 3);
  PaperRow row;
  row.type = 1;
  // Read in order: two true/false questions of category 2, two of category 1, nothing from
  // category 3, then two single choices from category 0. The six counts before "&||&" are not used
  // for a paper of this type.
  row.content =
      "0||0||0||0||0||0&||&2|AA|2||0||0||0||0||0&--&1|AA|2||0||0||0||0||0&--&"
      "3|AA|0||0||0||0||0||0&--&0|AA|0||2||0||0||0||0&--&";
  // Sums over the segments: 2 + 2 true/false questions and 2 single choices.
  row.totals = {4, 2, 0, 0, 0, 0};
  const int paper = AddPaper(row);
  for (int run = 0; run < 20; ++run) {
    const std::string drawn = Draw(paper);
    const std::vector<std::vector<int>> lists = ListsOf(drawn);
    ASSERT_EQ(lists[0].size(), 4u) << drawn;
    // The segment of category 2 stands first, as stored.
    EXPECT_THAT(second, ::testing::Contains(lists[0][0]));
    EXPECT_THAT(second, ::testing::Contains(lists[0][1]));
    EXPECT_THAT(first, ::testing::Contains(lists[0][2]));
    EXPECT_THAT(first, ::testing::Contains(lists[0][3]));
    // Four different ids in a list of four: no question is taken twice across the two segments.
    EXPECT_EQ(std::set<int>(lists[0].begin(), lists[0].end()).size(), 4u);
    // Category 0 draws from the whole bank: here every single-choice question.
    EXPECT_THAT(lists[1], ::testing::UnorderedElementsAreArray(single));
  }
}

TEST_F(ExamTest, CountOfTheWholeBankDrawsEveryQuestionInRandomOrder) {
  const std::vector<int> multiple = AddQuestions(4, 2, 1);
  const int paper = AddByTypePaper({0, 0, 4, 0, 0, 0});
  // Holds the lists as sequences, so the same four ids in another order are another element. If
  // the 24 orders are equally likely, 30 equal drawings have a probability of (1/24)^29.
  std::set<std::vector<int>> orders;
  for (int run = 0; run < 30; ++run) {
    const std::vector<std::vector<int>> lists = ListsOf(Draw(paper));
    EXPECT_THAT(lists[2], ::testing::UnorderedElementsAreArray(multiple));
    orders.insert(lists[2]);
  }
  EXPECT_GT(orders.size(), 1u);  // 30 times the same of 24 orders would be no shuffle
}

TEST_F(ExamTest, TheNextDrawingSeesTheBankAsChangedMeanwhile) {
  // The paper asks for as many questions as the bank has of this type, so one deletion or one
  // retyped question must change the outcome of the next drawing.
  const std::vector<int> before = AddQuestions(3, 0, 1);
  const int paper = AddByTypePaper({3, 0, 0, 0, 0, 0});
  EXPECT_THAT(ListsOf(Draw(paper))[0], ::testing::UnorderedElementsAreArray(before));
  site_.db().Execute("DELETE FROM Question WHERE Question_Id = " + std::to_string(before[0]));
  // The new question is in category 2; a by-type drawing takes it all the same, as it looks at the
  // type alone.
  const int added = AddQuestion(0, 2);
  EXPECT_THAT(ListsOf(Draw(paper))[0],
              ::testing::UnorderedElementsAre(before[1], before[2], added));
  // Moves the added question out of type 0, which leaves two where the paper asks for three.
  site_.db().Execute("UPDATE Question SET Question_Type = 1 WHERE Question_Id = " +
                     std::to_string(added));
  ExamPage page(Input(paper));
  EXPECT_TRUE(page.Run("GetQuestion").IsEmpty());  // two are left: too few
  EXPECT_THAT(page.Output().body, HasSubstr("考题设置溢出"));
}

TEST_F(ExamTest, TooFewQuestionsRefuseTheWholeDrawing) {
  // By type, three of five true/false questions could be drawn, but six of five single choices
  // could not. By category, five single choices exist, yet in category 2 and not in category 1.
  // One shortage refuses the whole set, so no partial set is returned.
  AddQuestions(5, 0, 1);
  AddQuestions(5, 1, 2);
  const struct {
    const char* what;
    int type;
    const char* content;
  } cases[] = {
      {"by type", 0, "3||6||0||0||0||0&||&"},
      {"by category", 1,
       "0||0||0||0||0||0&||&1|AA|5||0||0||0||0||0&--&2|AA|0||0||0||0||0||0&--&"
       "1|AA|0||1||0||0||0||0&--&"},  // no single choice in category 1
  };
  for (const auto& c : cases) {
    PaperRow row;
    row.name = "期末考试";
    row.type = c.type;
    row.content = c.content;
    row.totals = {3, 6, 0, 0, 0, 0};
    ExamPage page(Input(AddPaper(row)));
    EXPECT_TRUE(page.Run("GetQuestion").IsEmpty()) << c.what;
    // The message names the paper, then the script sends the browser back to the main page.
    EXPECT_EQ(
        page.Output().body,
        "<Script>alert('期末考试考题设置溢出，请与管理员联系解决！');location.href='Main.asp';"
        "</Script>")
        << c.what;
    EXPECT_TRUE(page.Output().ended);
    // A second call on the same object would throw if the refusal had kept its connection.
    EXPECT_NO_THROW(page.Run("GetQuestion")) << c.what << ": the connection was left open";
  }
}

TEST_F(ExamTest, ASegmentOfZerosMayNameACategoryBeyondSixteenBits) {
  const std::vector<int> ids = AddQuestions(2, 0, 1);
  PaperRow row;
  row.type = 1;
  // 40000 is above 32767, the largest signed 16-bit number. As a category it does no harm in a
  // segment that draws nothing, whereas the same number as a question count is an error in the
  // damaged composition test.
  row.content = "0||0||0||0||0||0&||&1|AA|2||0||0||0||0||0&--&40000|AA|0||0||0||0||0||0&--&";
  row.totals = {2, 0, 0, 0, 0, 0};
  const std::vector<std::vector<int>> lists = ListsOf(Draw(AddPaper(row)));
  EXPECT_THAT(lists[0], ::testing::UnorderedElementsAreArray(ids));
}

TEST_F(ExamTest, AnIdSentBackTwiceIsShownAndGradedOnce) {
  const int task = AddQuestion(4, 1, "简述");
  PaperRow row;
  row.totals = {0, 0, 0, 0, 1, 0};
  const int paper = AddPaper(row);
  const std::string id = std::to_string(task);
  // The same id three times, as a browser could send it back.
  const std::string list = "," + id + "," + id + "," + id + ",";
  {
    ExamPage page(Input(paper));
    page.Run("WriteQuestion", "", "", "", "", list, "");
    const std::string& body = page.Output().body;
    // The first and the last occurrence are the same place, so the answer field is not repeated.
    EXPECT_EQ(body.find("<textarea"), body.rfind("<textarea")) << body;
  }
  PageInput input = Input(paper);
  // So long an answer makes each additional copy of it visible in the length of the record.
  input.form["QuestionA" + id] = {std::string(100000, 'x')};
  ExamPage page(input);
  // The last argument says whether the time ran out; 0 is a sheet handed in on time.
  const std::string record =
      page.Run("GetFraction", "", "", "", "", list, "", std::int16_t{0}).ToText();
  // The eight fields are the graded sheet, four counts of correct answers and three lists of
  // answers. Field 6 is the list for the short answers, with entries of the form id|aaabbb|answer.
  const std::vector<std::string_view> fields = SplitText(record, "-^123AA456^-");
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[6], id + "|aaabbb|" + std::string(100000, 'x'));
  // Two copies make 200000 characters plus the markup; a third would pass 300000 and break the
  // limit.
  EXPECT_LT(record.size(), 250000u);  // the answer stands once in the list, once in the sheet
}

TEST_F(ExamTest, DrawingIsFair) {
  const std::vector<int> ids = AddQuestions(10, 0, 1);
  const int paper = AddByTypePaper({3, 0, 0, 0, 0, 0});
  // Enough runs for narrow bounds. For 3/10, 450 are expected with a deviation of about 17.7, so
  // counts from 362 to 538 pass; for 1/10, 150 with about 11.6, so 92 to 208 pass.
  constexpr int kRuns = 1500;
  // Counts per id, of being in the set and of standing first. An id that was not drawn reads as 0
  // below and fails the check.
  std::map<int, int> drawn, first;
  for (int run = 0; run < kRuns; ++run) {
    const std::vector<std::vector<int>> lists = ListsOf(Draw(paper));
    ASSERT_EQ(lists[0].size(), 3u);
    ASSERT_EQ(std::set<int>(lists[0].begin(), lists[0].end()).size(), 3u);
    for (int id : lists[0]) ++drawn[id];
    ++first[lists[0][0]];
  }
  // Each id is drawn with probability 3/10 and stands first with probability 1/10;
  // the counts stay within 5 standard deviations of that.
  const auto within = [](int count, double p) {
    // Mean and standard deviation of a binomial count: n * p and the root of n * p * (1 - p).
    const double expected = kRuns * p, deviation = std::sqrt(kRuns * p * (1 - p));
    return std::abs(count - expected) < 5 * deviation;
  };
  for (int id : ids) {
    EXPECT_TRUE(within(drawn[id], 0.3)) << id << " drawn " << drawn[id];
    EXPECT_TRUE(within(first[id], 0.1)) << id << " first " << first[id];
  }
}

TEST_F(ExamTest, ExamNotFound) {
  const int closed = AddByTypePaper({1, 0, 0, 0, 0, 0}, PaperRow{.state = 1});
  AddQuestions(1, 0, 1);
  // Texts that are no whole number, numbers without a paper, one beyond 64 bits, the largest
  // signed 64-bit number, and the id of a closed paper. All of them must end in the same answer,
  // not in an Error.
  const std::vector<std::string> cookies = {"",
                                            "abc",
                                            "-1",
                                            "0",
                                            "1.5",
                                            "1 OR 1=1",
                                            "99999999999999999999",
                                            "9223372036854775807",
                                            std::to_string(closed)};
  // The methods take different arguments, so each call is wrapped to let one loop try the cookies
  // on all three.
  const struct {
    const char* method;
    std::function<Variant(ExamPage&)> call;
  } methods[] = {
      {"GetQuestion", [](ExamPage& page) { return page.Run("GetQuestion"); }},
      {"WriteQuestion",
       [](ExamPage& page) { return page.Run("WriteQuestion", ",1,", "", "", "", "", ""); }},
      {"GetFraction",
       [](ExamPage& page) {
         return page.Run("GetFraction", ",1,", "", "", "", "", "", std::int16_t{0});
       }},
  };
  for (const std::string& cookie : cookies) {
    for (const auto& m : methods) {
      ExamPage page(Input(cookie));
      EXPECT_TRUE(m.call(page).IsEmpty()) << cookie << " " << m.method;
      EXPECT_EQ(page.Output().body, "考试项目未找到！") << cookie << " " << m.method;
      EXPECT_TRUE(page.Output().ended);
      // GetQuestion and GetFraction close the connection on this path, so another
      // method may follow on the object; WriteQuestion leaves it open.
      if (std::string_view(m.method) == "WriteQuestion") {
        EXPECT_THROW(m.call(page), Error) << cookie;
      } else {
        EXPECT_NO_THROW(m.call(page)) << cookie << " " << m.method;
      }
    }
  }
}

TEST_F(ExamTest, DamagedCompositionIsAnErrorNamingTheColumn) {
  AddQuestions(2, 0, 1);
  const struct {
    const char* num;
    const char* content;
    const char* column;
    bool unreadable;  // so that the sheet cannot be written either
  } cases[] = {
      {"1||2||3||4||5||6", "1||x||0||0||0||0&||&", "Paper_Content", true},
      {"1||2||3||4||5||6", "garbage", "Paper_Content", true},
      {"1||2||3", "1||0||0||0||0||0&||&", "Paper_Num", true},
      {"1||2||3||4||5||6", "40000||0||0||0||0||0&||&", "Paper_Content", false},  // > 16 bits
  };
  for (const auto& c : cases) {
    PaperRow row;
    row.num = c.num;
    row.content = c.content;
    row.totals = {1, 0, 0, 0, 0, 0};
    ExamPage page(Input(AddPaper(row)));
    // On the second attempt the message must name the column again; a connection still open from
    // the first would bring a different error.
    for (int attempt = 0; attempt < 2; ++attempt) {  // the connection is released each time
      // Caught by hand because the text of the error matters: it has to tell the maintainer which
      // column of the paper is damaged.
      try {
        page.Run("GetQuestion");
        ADD_FAILURE() << "no error for " << c.content;
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.column)) << c.content;
      }
    }
    // The sheet reads the same columns, so it fails on text that cannot be parsed. A count of
    // 40000 can be parsed and is refused only by the drawing, so nothing is asserted about the
    // sheet there.
    if (c.unreadable) {
      EXPECT_THROW(page.Run("WriteQuestion", "", "", "", "", "", ""), Error);
    }
  }
}

TEST_F(ExamTest, GetQuestionMayBeFollowedByTheSheet) {
  const int question = AddQuestion(0, 1, "地球绕太阳公转（&nbsp;&nbsp;）", "", "对");
  const int paper = AddByTypePaper({1, 0, 0, 0, 0, 0});
  ExamPage page(Input(paper));
  const std::string drawn = page.Run("GetQuestion").ToText();
  EXPECT_EQ(drawn, "," + std::to_string(question) + ",||||||||||");
  // The pieces are views into drawn, which therefore has to outlive the call that passes them on.
  const std::vector<std::string_view> lists = SplitText(drawn, "||");
  page.Run("WriteQuestion", lists[0], lists[1], lists[2], lists[3], lists[4], lists[5]);
  EXPECT_THAT(page.Output().body, HasSubstr("name=\"QuestionA" + std::to_string(question) + "\""));
  // The sheet leaves its connection open: grading needs an object of its own.
  EXPECT_THROW(page.Run("GetFraction", lists[0], "", "", "", "", "", std::int16_t{0}), Error);
}

// --- Sheet and grading on the bank --------------------------------------------------

TEST_F(ExamTest, SheetSectionsAndNumbering) {
  const int t1 = AddQuestion(0, 1, "甲（&nbsp;&nbsp;）");
  const int t2 = AddQuestion(0, 1, "乙（&nbsp;&nbsp;）");
  const int single = AddQuestion(1, 1, "单", "A.x");
  const int multiple = AddQuestion(2, 1, "多", "A.x<br />B.y");
  const int task = AddQuestion(5, 1, "操作");
  PaperRow row;
  // The total decides about a section: single choice has 0 here although an id is passed for it
  // below, and fill-in has 3 although its list is empty.
  row.totals = {2, 0, 1, 3, 0, 1};  // three fill-ins asked, none in the list
  const int paper = AddPaper(row);
  ExamPage page(Input(paper));
  // Between the two real ids stand a word, an id the bank does not have and a negative number;
  // they must be passed over without an error.
  const std::string ids0 = "," + std::to_string(t1) + ",abc,999999,-4," + std::to_string(t2) + ",";
  page.Run("WriteQuestion", ids0, "," + std::to_string(single) + ",",
           "," + std::to_string(multiple) + ",", "", "", "," + std::to_string(task) + ",");
  const std::string& body = page.Output().body;
  EXPECT_FALSE(page.Output().ended);
  // The Chinese section numbers count the sections shown, not the types, so multiple choice is the
  // second here. The points come from the default num, with 3 taken from "3-50", and the number of
  // questions from the totals.
  const std::string h1 = R"html(<div class="MainLine">一、判断题（每题1分，共2题）</div>)html";
  const std::string h2 = R"html(<div class="MainLine">二、多选题（每题3分，共1题）</div>)html";
  const std::string h3 = R"html(<div class="MainLine">三、填空题（每题4分，共3题）</div>)html";
  const std::string h4 = R"html(<div class="MainLine">四、操作题（每题6分，共1题）</div>)html";
  const std::string line1 = R"html(<p style="margin-top:5px;">1.甲（&nbsp;&nbsp;）</p>)html";
  // Three entries without a question use up the numbers 2 to 4.
  const std::string line5 = R"html(<p style="margin-top:5px;">5.乙（&nbsp;&nbsp;）</p>)html";
  const std::size_t at1 = body.find(h1), at_line1 = body.find(line1), at_line5 = body.find(line5),
                    at2 = body.find(h2), at3 = body.find(h3), at4 = body.find(h4);
  // Nothing is written before the first heading.
  ASSERT_EQ(at1, 0u) << body;
  EXPECT_LT(at1, at_line1);
  EXPECT_LT(at_line1, at_line5);
  EXPECT_LT(at_line5, at2);
  EXPECT_LT(at2, at3);
  EXPECT_LT(at3, at4);
  // A text that is not found has the largest position and would satisfy the last comparison. With
  // this check the ascending chain proves that the earlier pieces were found as well.
  EXPECT_NE(at4, std::string::npos);
  // The fill-in heading stands alone and the single choice (total 0) gets no section.
  EXPECT_EQ(body.substr(at3, h3.size() + h4.size()), h3 + h4);
  EXPECT_EQ(body.find("单选题"), std::string::npos);
  EXPECT_EQ(body.find("QuestionA" + std::to_string(single)), std::string::npos);
  EXPECT_THAT(body, HasSubstr(R"html(<span style="color:#F00">操作题第1题)html"));
}

TEST_F(ExamTest, PaperSettingShufflesTheOptions) {
  const int question = AddQuestion(1, 1, "Q", "A.x<br />B.y<br />C.z<br />D.w");
  for (int change_option : {0, 1}) {
    PaperRow row;
    row.change_option = change_option;
    row.totals = {0, 1, 0, 0, 0, 0};
    const int paper = AddPaper(row);
    // Collects the different sheets of 20 runs for the same question: without the setting they
    // must be identical, with it at least two must differ.
    std::set<std::string> sheets;
    for (int run = 0; run < 20; ++run) {
      ExamPage page(Input(paper));
      page.Run("WriteQuestion", "", "," + std::to_string(question) + ",", "", "", "", "");
      sheets.insert(page.Output().body);
    }
    EXPECT_EQ(sheets.size() > 1, change_option != 0) << change_option;
  }
}

// One question of each type in the bank, each with a posted answer whose result is known. The ids
// stay in members so that lists, form fields and expected records are built from the same numbers.
class GradingOnTheBank : public ExamTest {
 protected:
  void SetUp() override {
    true_false_ = AddQuestion(0, 1, "地球绕太阳公转（&nbsp;&nbsp;）", "", "对");
    single_ = AddQuestion(1, 1, "首都是（&nbsp;&nbsp;）", "A、上海<br />B、北京", "B");
    // The stored letters are joined by "、", while the form posts them apart. Grading has to match
    // the two forms.
    multiple_ =
        AddQuestion(2, 1, "水果是（&nbsp;&nbsp;）", "A、苹果<br />B、白菜<br />C、香蕉", "A、C");
    fill_in_ = AddQuestion(3, 1, "中国的首都是（&nbsp;&nbsp;）。", "", "北京");
    // The last two types are stored without an answer; grading does not judge them but lists what
    // was posted.
    short_ = AddQuestion(4, 1, "简述。", "参考");
    task_ = AddQuestion(5, 1, "上传。", "说明");
  }

  int Paper(int check, int practise) {
    PaperRow row;
    row.check = check;
    row.practise = practise;
    row.totals = {1, 1, 1, 1, 1, 1};
    return AddPaper(row);
  }

  // Passes the lists in the order of the types. For time_out_do 1 means that the time ran out; the
  // completeness test shows that 2 does not count as that.
  Variant Grade(ExamPage& page, std::int16_t time_out_do) {
    const auto list = [](int id) { return "," + std::to_string(id) + ","; };
    return page.Run("GetFraction", list(true_false_), list(single_), list(multiple_),
                    list(fill_in_), list(short_), list(task_), time_out_do);
  }

  // With all set to false the true/false answer is left out, the one gap that the completeness
  // rules are tried on. The single choice is answered "A" where "B" is right, so that a wrong
  // answer occurs as well.
  PageInput Answers(int paper, bool all) const {
    PageInput input = Input(paper);
    const auto field = [](int id) { return "QuestionA" + std::to_string(id); };
    if (all) input.form[field(true_false_)] = {"对"};
    input.form[field(single_)] = {"A"};
    input.form[field(multiple_)] = {"A", "C"};
    input.form[field(fill_in_)] = {"北京"};
    input.form[field(short_)] = {"光合"};
    input.form[field(task_)] = {"up/a.doc"};
    return input;
  }

  int true_false_ = 0, single_ = 0, multiple_ = 0, fill_in_ = 0, short_ = 0, task_ = 0;
};

TEST_F(GradingOnTheBank, PostedSheetGivesTheRecord) {
  // Check 1 demands a complete sheet, which this one is, so it is graded although the time has not
  // run out.
  ExamPage page(Answers(Paper(1, 0), true));
  const std::string record = Grade(page, 0).ToText();
  const auto fields = SplitGradingRecord(record);
  EXPECT_THAT(
      std::string(fields[kGradedSheetField]),
      HasSubstr(
          R"html(<div class="MainLine">一、判断题（每题1分，共1题）</div>    <p style="margin-top:5px;">1.地球绕太阳公转（&nbsp;对&nbsp;）&nbsp;&nbsp;<span style="color:green">正确</span></p>)html"));
  EXPECT_EQ(fields[kTrueFalseCorrectField], "1");
  // "A" was posted where "B" is the answer.
  EXPECT_EQ(fields[kSingleChoiceCorrectField], "0");
  EXPECT_EQ(fields[kMultipleChoiceCorrectField], "1");
  EXPECT_EQ(fields[kFillInCorrectField], "1");
  // Fill-in answers are listed with their question ids although they have been counted already;
  // the short answers and tasks have a list but no count.
  EXPECT_EQ(fields[kFillInAnswersField], std::to_string(fill_in_) + "|aaabbb|北京");
  EXPECT_EQ(fields[kShortAnswerAnswersField], std::to_string(short_) + "|aaabbb|光合");
  EXPECT_EQ(fields[kPracticalTaskAnswersField], std::to_string(task_) + "|aaabbb|up/a.doc");
  EXPECT_FALSE(page.Output().ended);
  // The record is only returned. Nothing goes to the page, so the caller can store or show it.
  EXPECT_EQ(page.Output().body, "");
  // A successful grading keeps its connection until the page ends.
  EXPECT_THROW(page.Run("GetQuestion"), Error);
}

TEST_F(GradingOnTheBank, CompletenessDemandedInExamAndPractice) {
  const std::string exam_message = "判断题“地球绕太阳公转”未作答！";
  // A refusal needs a nonzero check and a time_out_do other than 1. An exam then gets the plain
  // message; a practice gets it in a script that leads back to the sheet. The message quotes the
  // title without its blank.
  const struct {
    int check;
    int practise;
    std::int16_t time_out_do;
    const char* refusal;  // nullptr: graded with the answer 未填
  } cases[] = {
      {1, 0, 0, "判断题“地球绕太阳公转”未作答！"},
      {1, 0, 2, "判断题“地球绕太阳公转”未作答！"},
      {1, 1, 0,
       "<Script>alert('判断题“地球绕太阳公转”未作答！');location.href='javascript:history.go(-1)';"
       "</Script>"},
      {2, 0, 0, "判断题“地球绕太阳公转”未作答！"},
      {1, 0, 1, nullptr},  // the time ran out
      {1, 1, 1, nullptr},
      {0, 0, 0, nullptr},
      {0, 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    ExamPage page(Answers(Paper(c.check, c.practise), false));
    const Variant result = Grade(page, c.time_out_do);
    const std::string what = "check " + std::to_string(c.check) + " practise " +
                             std::to_string(c.practise) + " timeout " +
                             std::to_string(c.time_out_do);
    if (c.refusal) {
      EXPECT_TRUE(result.IsEmpty()) << what;
      EXPECT_EQ(page.Output().body, c.refusal) << what;
      EXPECT_TRUE(page.Output().ended) << what;
      // The refusal closed and dropped the connection: the object can draw again.
      EXPECT_NO_THROW(page.Run("GetQuestion")) << what;
    } else {
      const std::string record = result.ToText();
      EXPECT_THAT(record,
                  HasSubstr("1.地球绕太阳公转（&nbsp;未填&nbsp;）&nbsp;&nbsp;"
                            "<span style=\"color:red\">错误&nbsp;&nbsp;正确答案：对</span>"))
          << what;
      // The four counts in type order: the missing true/false answer and the wrong single choice
      // give 0, multiple choice and fill-in give 1.
      EXPECT_THAT(record, HasSubstr("-^123AA456^-0-^123AA456^-0-^123AA456^-1-^123AA456^-1-^"))
          << what;
      EXPECT_EQ(page.Output().body, "") << what;
    }
  }
}

}  // namespace
// The grading that pages run without a page of the library: the same record as
// GetFraction, with what each question earned and the entries the bank no longer holds.
TEST_F(GradingOnTheBank, GradeSheetIsGetFractionWithWhatEachQuestionEarned) {
  // Deleting the question leaves an id that was drawn once but has no row any more, as when the
  // bank changes between drawing and grading.
  const int gone = AddQuestion(1, 1, "已删除（&nbsp;&nbsp;）", "A、甲<br />B、乙", "A");
  site_.db().Execute("DELETE FROM Question WHERE Question_Id = " + std::to_string(gone));
  const auto list = [](std::initializer_list<int> ids) {
    std::string text = ",";
    for (int id : ids) text += std::to_string(id) + ",";
    return text;
  };
  // Eight entries in all: one true/false id is repeated and one single choice no longer exists,
  // which leaves six questions to judge.
  const std::array<std::string, kQuestionTypes> lists = {list({true_false_, true_false_}),
                                                         list({single_, gone}),
                                                         list({multiple_}),
                                                         list({fill_in_}),
                                                         list({short_}),
                                                         list({task_})};
  // A share is the part of the points earned, from 0.0 to 1.0. "A" is half of the answer "A、C" and
  // earns the 50% of the default num. In the last case the time ran out, so the missing true/false
  // answer counts as wrong and does not refuse the sheet.
  const struct {
    int check;
    bool timed_out;
    bool all;
    const char* multiple;                                    // the posted letters
    std::optional<double> true_false_share, multiple_share;  // none: refused
  } cases[] = {
      {0, false, true, "A, C", 1.0, 1.0},
      {0, false, true, "A", 1.0, 0.5},  // part of the answer, at the paper's 50%
      {1, false, false, "A, C", std::nullopt, std::nullopt},
      {1, true, false, "B", 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const int paper = Paper(c.check, 0);
    PageInput input = Answers(paper, c.all);
    // Replaces the two separate values by a single text, because the lookup given to GradeSheet
    // below returns just the first value of a field.
    input.form["QuestionA" + std::to_string(multiple_)] = {c.multiple};
    ExamPage page(input);
    // The reference result: page object and library function get the same lists, the same posted
    // form and the same paper.
    const Variant expected =
        page.Run("GetFraction", lists[0], lists[1], lists[2], lists[3], lists[4], lists[5],
                 static_cast<std::int16_t>(c.timed_out ? 1 : 0));

    Recordset rs;
    const Variant params[] = {paper};
    rs.Open("Select * From [Paper] Where Paper_Id=?", site_.db(), params);
    // The lookup hands out references to the fields of the open record, so the settings have to be
    // read before rs is closed.
    const GradingSettings settings = ReadGradingSettings(
        [&rs](std::string_view column) -> const Variant& { return rs.Field(column); });
    rs.Close();
    const SheetGrading graded = GradeSheet(
        site_.db(), settings, c.timed_out, lists,
        [&input](std::string_view field) {
          // A field that was not posted is an empty answer and not an error; the timed-out case
          // reaches this for the true/false question.
          const auto found = input.form.find(std::string(field));
          return found == input.form.end() ? std::string() : found->second.front();
        },
        [](const std::string& text) { return HtmlEncoded(text); });
    const std::string what = "check " + std::to_string(c.check) + " answer " + c.multiple;

    if (!c.true_false_share) {
      // Stops the test here if there is no refusal, since the next line dereferences it.
      ASSERT_TRUE(graded.refusal) << what;
      EXPECT_EQ(*graded.refusal, page.Output().body) << what;
      EXPECT_EQ(graded.record, "") << what;
      EXPECT_TRUE(graded.verdicts.empty()) << what;
      EXPECT_TRUE(graded.missing.empty()) << what;
      // A refused sheet has no verdicts, so the checks by index below would not apply.
      continue;
    }
    EXPECT_FALSE(graded.refusal) << what;
    EXPECT_EQ(graded.record, expected.ToText()) << what;
    // Also protects the indexing below. One judged question remains for each type, so a verdict's
    // index is its type here.
    ASSERT_EQ(graded.verdicts.size(), 6u) << what;  // the id drawn twice counts once
    const auto share = [&](int i) { return graded.verdicts[i].share; };
    EXPECT_EQ(graded.verdicts[0].id, true_false_);
    EXPECT_EQ(share(0), c.true_false_share) << what;
    EXPECT_EQ(share(1), 0.0) << what;  // "A" is not the answer "B"
    EXPECT_EQ(share(2), c.multiple_share) << what;
    EXPECT_EQ(share(3), 1.0) << what;
    // A short answer has no share at all, which is different from a share of 0.0 for a wrong
    // answer.
    EXPECT_FALSE(share(4)) << what;
    EXPECT_EQ(graded.verdicts[4].listed_answer, "光合") << what;
    EXPECT_EQ(graded.verdicts[5].type, kPracticalTask) << what;
    EXPECT_EQ(graded.verdicts[5].listed_answer, "up/a.doc") << what;
    // The deleted question is reported apart from the verdicts, so that the caller can tell a lost
    // question from a wrong answer.
    ASSERT_EQ(graded.missing.size(), 1u) << what;
    EXPECT_EQ(graded.missing[0].id, std::to_string(gone)) << what;
    EXPECT_EQ(graded.missing[0].type, kSingleChoice) << what;
    EXPECT_EQ(graded.missing[0].section, 1) << what;
    // Second in its list, after the existing single choice: an entry without a question keeps its
    // number, as on the written sheet.
    EXPECT_EQ(graded.missing[0].number, 2) << what;
  }
}

}  // namespace quorix
