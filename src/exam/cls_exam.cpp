/*
 * Serves the exam pages: it logs examinees in, draws their questions, writes the answer sheet and
 * grades it. OnStartPage has to run first and OnEndPage last, since the methods between them share
 * its helper object and the connection slots. Drawing, writing and grading each open the main
 * database and find the paper through the Users_Paper cookie, giving up with a message when no
 * open paper matches. Results come back as a Variant, while messages and markup go to the response
 * and leave the Variant empty.
 */
#include "exam/cls_exam.h"

#include <array>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

#include "common/cls_fun.h"
#include "exam/answer_sheet.h"
#include "exam/exam_paper.h"
#include "exam/exam_random.h"
#include "exam/exam_text.h"
#include "exam/grading.h"
#include "exam/question_ids.h"
#include "exam/sheet_markup.h"
#include "quorix/exam_formats.h"
#include "quorix/page_context.h"

namespace quorix {
namespace {

using exam::ExamPaper;
using exam::TextField;

constexpr std::string_view kStudentSql =
    "Select * From [StudentList] Where Student_LoginName=? And Student_LoginPass=?";
constexpr std::string_view kOpenPapersSql =
    "Select Paper_Id, Paper_StartTime, Paper_EndTime From [Paper] Where Paper_State=0 "
    "Order By Paper_Id Desc";
constexpr std::string_view kExamAccountSql = "Select * From [Users] Where Users_LoginName=?";

constexpr std::string_view kLoggedIn = "登录成功！";
constexpr std::string_view kNoOpenPaper = "暂无考试项目，请等待考试开始后再登录！";
constexpr std::string_view kNoExamAccount = "未找到您的考试项目！";
constexpr std::string_view kOverflow = "考题设置溢出，请与管理员联系解决！";
constexpr std::string_view kOverflowTarget = "Main.asp";
constexpr std::string_view kGoBack = "1";

std::string ConnStr() { return CurrentApplication().Value("ConnStr"); }

// Callers still have to return after this; it only writes the message and ends the response.
void AnswerPaperNotFound() {
  Response& response = CurrentResponse();
  response.Write(exam::kPaperNotFound);
  response.End();
}

// The drawing takes 16-bit counts and category ids; a composition beyond them is refused.
std::int16_t DrawArgument(std::int64_t value, std::string_view what) {
  // Without this check a count of 40000 would be cast to -25536, and DrawQuestions would take it
  // as nothing to draw instead of reporting an error.
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    throw Error("The paper's Paper_Content asks for " + std::string(what) + " " +
                std::to_string(value) + ", which the drawing cannot take (beyond 16 bits)");
  }
  return static_cast<std::int16_t>(value);
}

exam::SheetLists ListsOf(const std::string& q0, const std::string& q1, const std::string& q2,
                         const std::string& q3, const std::string& q4, const std::string& q5) {
  return {q0, q1, q2, q3, q4, q5};
}

}  // namespace

Cls_Exam::Cls_Exam() = default;
Cls_Exam::~Cls_Exam() = default;

std::span<const dispatch::Method<Cls_Exam>> Cls_Exam::Methods() {
  using dispatch::Bind;
  static constexpr dispatch::Method<Cls_Exam> kMethods[] = {
      Bind<&Cls_Exam::OnStartPage>("OnStartPage"),     Bind<&Cls_Exam::OnEndPage>("OnEndPage"),
      Bind<&Cls_Exam::UsersLogin>("UsersLogin"),       Bind<&Cls_Exam::GetQuestion>("GetQuestion"),
      Bind<&Cls_Exam::WriteQuestion>("WriteQuestion"), Bind<&Cls_Exam::GetFraction>("GetFraction"),
  };
  return kMethods;
}

// The other methods use the page context and fun_obj_, so both are set up here before any of them
// runs.
void Cls_Exam::OnStartPage(const Variant& passed_scripting_context) {
  page::Bind(passed_scripting_context);
  fun_obj_.Create();
}

// Drops the connections that a method left in place, such as the exam database after a login or
// the main one after WriteQuestion. The page binding goes last.
void Cls_Exam::OnEndPage() {
  fun_obj_.Release();
  conn_.Release();
  paper_conn_.Release();
  page::Clear();
}

// --- Login --------------------------------------------------------------------------

Variant Cls_Exam::UsersLogin() {
  conn_->Open(ConnStr());
  const std::string login_name = EncodedFormField("Users_LoginName");
  const std::string password = EncodedFormField("Users_LoginPass");
  // The limits apply to the trimmed and encoded text, so a character that HtmlEncode lengthens
  // counts as more than one.
  if (Refused(login_name, "请输入用户名！", "用户名不能大于50个字符！")) return {};
  if (Refused(password, "请输入密码！", "密码不能大于50个字符！")) return {};
  // The student list has precedence; the exam databases are tried only when it holds no match.
  if (LoginFromStudentList(login_name, password)) return {};
  LoginWithExamAccount(login_name, password);
  return {};
}

std::string Cls_Exam::EncodedFormField(std::string_view name) {
  return fun_obj_.HtmlEncode(TrimSpaces(CurrentRequest().Form(name)));
}

// Turns CheckText's result round: true means the text failed the limits of 1 to 50 and the login
// has to stop.
bool Cls_Exam::Refused(const std::string& text, std::string_view short_error,
                       std::string_view long_error) {
  return !fun_obj_.CheckText(text, 1.0, 50.0, std::int16_t{0}, short_error, long_error);
}

bool Cls_Exam::LoginFromStudentList(const std::string& login_name, const std::string& password) {
  const Variant params[] = {login_name, password};
  rs_->Open(kStudentSql, *conn_, params);
  // Closing here matters because LoginWithExamAccount opens the same record set next.
  if (rs_->Eof()) {
    rs_->Close();
    return false;
  }
  Response& response = CurrentResponse();
  // The cookies take their values from the row found, not from the form.
  response.SetCookie("Users_Id", TextField(*rs_, "Student_Id"));
  response.SetCookie("Users_LoginName", TextField(*rs_, "Student_LoginName"));
  response.SetCookie("Users_LoginPass", fun_obj_.Md5(TextField(*rs_, "Student_LoginPass")));
  response.SetCookie("Users_Name", TextField(*rs_, "Student_Name"));
  response.SetCookie("Users_Classes",
                     TextField(*rs_, "Department_Name") + TextField(*rs_, "Classes_Name"));
  response.SetCookie("Users_ClassesId", TextField(*rs_, "Student_Classes"));
  // Marks a student list login, where LoginWithExamAccount sets 0. No Users_Paper is set on this
  // path, although that cookie is what the drawing, sheet and grading methods look the paper up
  // by.
  response.SetCookie("ExamType", "1");
  response.Write(kLoggedIn);
  rs_->Close();
  response.End();
  return true;
}

// The newest open paper first; the first whose own database holds the name with the
// same password (compared exactly) logs the examinee in.
void Cls_Exam::LoginWithExamAccount(const std::string& login_name, const std::string& password) {
  Response& response = CurrentResponse();
  rs_->Open(kOpenPapersSql, *conn_);
  // The ids are gathered first so that the main record set is closed before any exam database is
  // opened.
  std::vector<std::string> open_papers;
  for (; !rs_->Eof(); rs_->MoveNext()) {
    // The query filters on Paper_State alone, so the period is checked here row by row.
    if (exam::OpenToday(*rs_)) open_papers.push_back(TextField(*rs_, "Paper_Id"));
  }
  rs_->Close();
  if (open_papers.empty()) {
    response.Write(kNoOpenPaper);
    return;
  }
  const std::string paper_folder = CurrentApplication().Value("ConnStr2") + "/Paper";
  const Variant name[] = {login_name};
  for (const std::string& paper_id : open_papers) {
    try {
      // Each paper has its own database file: id 12 gives a path ending in /Paper12.mdb.
      paper_conn_->Open(Concat({paper_folder, paper_id, ".mdb"}));
      users_rs_->Open(kExamAccountSql, *paper_conn_, name);
    } catch (const Error& e) {
      // A missing or damaged exam database keeps only its own paper's accounts out.
      std::cerr << "quorix: paper " << paper_id << " skipped at login: " << e.what() << "\n";
      // Either Open may have thrown, so both objects are closed before the next paper reuses them.
      users_rs_->Close();
      paper_conn_->Close();
      continue;
    }
    // The query selects by name only, and just its first row is compared. A wrong password is not
    // reported here; the search goes on with the next paper.
    if (!users_rs_->Eof() && TextField(*users_rs_, "Users_LoginPass") == password) {
      response.SetCookie("Users_Id", TextField(*users_rs_, "Users_Id"));
      response.SetCookie("Users_LoginName", TextField(*users_rs_, "Users_LoginName"));
      response.SetCookie("Users_LoginPass", fun_obj_.Md5(TextField(*users_rs_, "Users_LoginPass")));
      response.SetCookie("Users_Name", TextField(*users_rs_, "Users_Name"));
      response.SetCookie("Users_Paper", paper_id);
      response.SetCookie("Users_Classes", kTemporaryAccountClasses);
      response.SetCookie("ExamType", "0");
      response.Write(kLoggedIn);
      users_rs_->Close();
      response.End();
      return;  // this paper's connection stays open until the page ends
    }
    users_rs_->Close();
    paper_conn_->Close();
  }
  // Reached when no open paper accepted the account, including when their databases were all
  // skipped.
  response.Write(kNoExamAccount);
}

// --- Drawing ------------------------------------------------------------------------

Variant Cls_Exam::GetQuestion() {
  conn_->Open(ConnStr());
  // Every way out, an error's too, leaves the main connection closed and dropped.
  struct MainConnectionRelease {
    Cls_Exam& exam;
    ~MainConnectionRelease() { exam.ReleaseMainConnection(); }
  } release{*this};

  const std::optional<ExamPaper> paper =
      exam::FindOpenPaper(*rs_, *conn_, CurrentRequest().Cookies("Users_Paper"));
  if (!paper) {
    // Released ahead of the guard, so that the connection is gone before the response is ended.
    ReleaseMainConnection();
    AnswerPaperNotFound();
    return {};
  }
  // The flag is a member that DrawQuestions only ever sets, so a shortage from an earlier call
  // must be cleared.
  draw_overflow_ = 0;
  std::array<std::string, kQuestionTypes> lists;
  const PaperComposition& composition = paper->composition;
  // Draw type 0 takes each type from the whole bank, passing 0 as the category. Otherwise each
  // category segment adds its own draw to the list of the type.
  if (composition.draw_type == 0) {
    for (std::int16_t type = 0; type < kQuestionTypes; ++type) {
      const std::int64_t count = composition.type_counts[type];
      // A type with no questions keeps an empty list, not the "," that DrawQuestions would return.
      if (count > 0) lists[type] = DrawQuestions(DrawArgument(count, "the count"), 0, type);
    }
  } else {
    for (const CategoryCounts& segment : composition.category_counts) {
      for (std::int16_t type = 0; type < kQuestionTypes; ++type) {
        const std::int64_t count = segment.counts[type];
        // The category is converted only for a draw: a segment of zeros for a category
        // beyond 16 bits does not stop the paper.
        if (count > 0) {
          lists[type] += DrawQuestions(DrawArgument(count, "the count"),
                                       DrawArgument(segment.category_id, "the category"), type);
        }
      }
    }
  }
  ReleaseMainConnection();

  // Tested once after all draws: a single shortage refuses the whole paper, and the lists already
  // drawn are discarded.
  if (draw_overflow_ == 1) {
    fun_obj_.Alert(paper->name + std::string(kOverflow), kOverflowTarget);
    return {};
  }
  std::string drawn_set;
  for (int type = 0; type < kQuestionTypes; ++type) {
    if (type > 0) drawn_set += kDrawnSetSeparator;
    // Segments ",3,8," and ",5," were appended as ",3,8,,5,", which becomes ",3,8,5,".
    drawn_set += ReplaceAll(lists[type], ",,", ",");  // joins the segments' lists
  }
  return Variant(std::move(drawn_set));
}

// The matching ids come from the process's cache (read from the bank only when it
// changed); a fair sample of them, in random order, is drawn without copying them.
std::string Cls_Exam::DrawQuestions(std::int16_t count, std::int16_t category, std::int16_t type) {
  // The leading comma gives every id a comma on both sides: drawing 12 and 7 returns ",12,7,".
  std::string drawn = ",";
  if (count <= 0) return drawn;
  // Holding the shared pointer keeps this list alive through the sampling, even if the cache
  // replaces it meanwhile.
  const std::shared_ptr<const exam::QuestionIds> ids =
      exam::QuestionIdCache::Shared().Matching(*conn_, ConnStr(), type, category);
  // A shortage draws nothing at all instead of a partial list; GetQuestion sees the flag and
  // refuses the paper.
  if (ids->size() < static_cast<std::size_t>(count)) {
    draw_overflow_ = 1;
    return drawn;
  }
  for (std::int64_t id :
       exam::DrawSample(*ids, static_cast<std::size_t>(count), exam::ThreadRandom())) {
    drawn += std::to_string(id);
    drawn += ',';
  }
  return drawn;
}

// --- Answer sheet -------------------------------------------------------------------

Variant Cls_Exam::WriteQuestion(const std::string& question0, const std::string& question1,
                                const std::string& question2, const std::string& question3,
                                const std::string& question4, const std::string& question5) {
  // The connection stays open when this method returns and is dropped in OnEndPage.
  conn_->Open(ConnStr());
  const std::optional<ExamPaper> paper =
      exam::FindOpenPaper(*rs_, *conn_, CurrentRequest().Cookies("Users_Paper"));
  if (!paper) {
    AnswerPaperNotFound();
    return {};
  }
  Response& response = CurrentResponse();
  const bool shuffle_options = paper->change_option != 0;
  // The callbacks write headings and questions to the response as the walk reaches them, so the
  // page follows the walk's order.
  exam::WalkSheet(
      paper->composition, ListsOf(question0, question1, question2, question3, question4, question5),
      *conn_, [&](std::string_view heading) { response.Write(heading); },
      [&](const exam::SheetQuestion& question) {
        response.Write(exam::AnswerSheetBlock(question, shuffle_options, exam::ThreadRandom()));
        return true;
      });
  return {};
}

// --- Grading ------------------------------------------------------------------------

Variant Cls_Exam::GetFraction(const std::string& question0, const std::string& question1,
                              const std::string& question2, const std::string& question3,
                              const std::string& question4, const std::string& question5,
                              std::int16_t time_out_do) {
  conn_->Open(ConnStr());
  const std::optional<ExamPaper> paper =
      exam::FindOpenPaper(*rs_, *conn_, CurrentRequest().Cookies("Users_Paper"));
  if (!paper) {
    ReleaseMainConnection();
    AnswerPaperNotFound();
    return {};
  }
  // A time_out_do of 1 lifts the demand for complete answers: with check 1, a call passing 0 must
  // be complete and a call passing 1 need not be.
  const bool completeness_demanded = paper->check != 0 && time_out_do != 1;
  const Request& request = CurrentRequest();
  // The form and the encoder are handed in as functions, so the grading reads answers without
  // touching the page objects itself.
  SheetGrading graded = exam::GradeSheet(
      *paper, completeness_demanded,
      ListsOf(question0, question1, question2, question3, question4, question5), *conn_,
      [&request](std::string_view field) { return request.Form(field); },
      [this](const std::string& text) { return fun_obj_.HtmlEncode(text); });
  const std::optional<std::string>& refusal = graded.refusal;
  // A refusal means no record is returned. With practise 0 the message is written as plain
  // response text; otherwise it goes through Alert with kGoBack as the target.
  if (refusal) {
    ReleaseMainConnection();
    if (paper->practise == 0) {
      Response& response = CurrentResponse();
      response.Write(*refusal);
      response.End();
    } else {
      fun_obj_.Alert(*refusal, kGoBack);
    }
    return {};
  }
  return Variant(std::move(graded.record));
}

// --- Shared steps -------------------------------------------------------------------

void Cls_Exam::ReleaseMainConnection() {
  // GetQuestion can get here twice, once by its own call and once through its guard. The second
  // time the slot is already empty, and the test skips the Close.
  if (conn_.Holds()) conn_->Close();
  conn_.Release();
  rs_.Release();
}

}  // namespace quorix
