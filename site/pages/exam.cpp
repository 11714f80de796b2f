// The exam itself: the answer sheet of the examinee's drawing (kept on the server for
// this examinee and exam, so that a reload shows the same questions and the grading
// uses the lists the sheet was written from), the submission that grades it and
// stores the result, and the result page.
#include <algorithm>
#include <string>

#include "pages/final_score.h"
#include "pages/grading.h"
#include "pages/pages.h"
#include "pages/question_outcome.h"
#include "pages/site_page.h"

namespace quorix::site {
namespace {

// A timed submission that arrives this close before the end counts as timed out, so
// that a browser whose clock runs a little ahead is not refused for blank answers.
constexpr std::int64_t kEarlyTimeOutSeconds = 5;
// The sheet is still taken this long after the end: the countdown hands it in at the
// end, and the request may take a while. A later one is refused.
constexpr std::int64_t kLateGraceSeconds = 60;
constexpr std::string_view kTooLate = "考试时间已过，答卷未被接受！";

struct ExamInProgress {
  Examinee examinee;
  Record paper;
  ExamKey key;
};

std::optional<ExamInProgress> FindExam(host::Page& page, SiteData& data);
void WriteNotice(host::Page& page, std::string_view title, std::string_view message);
void StartDraw(host::Page& page, SiteData& data, const ExamInProgress& exam,
               const std::optional<KeptDraw>& kept);
void WriteStartForm(host::Page& page, const ExamInProgress& exam);
void WriteSheet(host::Page& page, const ExamInProgress& exam, const KeptDraw& draw);
std::int64_t SecondsLeft(const Record& paper, const KeptDraw& draw);
void WriteSheetTop(host::Page& page, const ExamInProgress& exam, std::int64_t seconds_left);
HandIn HandInOf(const Record& paper, const KeptDraw& draw, std::int64_t now);
bool HoldsRecordSeparator(host::Page& page);
ResultRow ResultOf(const GradedSheet& graded, const ExamInProgress& exam, HandIn hand_in);

// A GET shows the exam under way, or a button that starts it; only that POST starts
// the drawing and its clock, so that a link from another site cannot.
void ExamPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  const std::optional<ExamInProgress> exam = FindExam(page, data);
  if (!exam) return WriteNotice(page, "考试", "考试项目未找到！");
  if (exam->paper.Whole("Paper_ReDo") == 0 && data.results.Has(exam->key)) {
    return WriteNotice(page, "考试", "您已参加过该考试，不能重考！");
  }
  const std::optional<KeptDraw> kept = data.attempts.Find(exam->key);
  const bool under_way = kept && !kept->submitted;
  if (page.IsPost()) {
    if (!under_way) StartDraw(page, data, *exam, kept);
    page.Redirect("/Exam.asp");  // a reload of the sheet posts nothing again
  }
  if (!under_way) return WriteStartForm(page, *exam);
  WriteSheet(page, *exam, *kept);
}

// The examinee's chosen exam, when it is open today and this examinee may take it.
std::optional<ExamInProgress> FindExam(host::Page& page, SiteData& data) {
  const Examinee examinee = RequireExaminee(page, data);
  if (!examinee.paper) page.Redirect("/Main.asp");
  std::optional<Record> paper = data.papers.OpenPaper(*examinee.paper);
  if (!paper || !MayTake(examinee, *paper)) return std::nullopt;
  return ExamInProgress{examinee, std::move(*paper), examinee.KeyFor(*examinee.paper)};
}

void WriteNotice(host::Page& page, std::string_view title, std::string_view message) {
  WriteTop(page, title);
  Write(page, Html(Raw("<main class=\"Narrow\"><p class=\"Message\" id=\"Notice\">"))
                  << message
                  << Raw("</p><p><a class=\"Button\" href=\"/Main.asp\">返回考试列表</a></p>"
                         "</main>\n"));
  WriteBottom(page);
}

// A new drawing, except that a paper with fixed questions gives the examinee the same
// ones again.
void StartDraw(host::Page& page, SiteData& data, const ExamInProgress& exam,
               const std::optional<KeptDraw>& kept) {
  if (kept && exam.paper.Whole("Paper_QuestionTrue") == 1) {
    data.attempts.Restart(exam.key, NowSeconds());
    return;
  }
  const ObjectRef exam_object = page.CreateObject("QuorixExam.Cls_Exam");
  // On a refusal (an overflowing composition) the library has answered and the page
  // stops here.
  const Variant drawn = page.Call(exam_object, "GetQuestion");
  data.attempts.Keep(exam.key, drawn.ToText(), NowSeconds());
}

void WriteStartForm(host::Page& page, const ExamInProgress& exam) {
  const std::int64_t minutes = exam.paper.Whole("Paper_ExamTime");
  WriteTop(page, "考试");
  Write(page,
        Html(Raw("<main class=\"Narrow Panel\"><h1>"))
            << StoredText(page)(exam.paper.Text("Paper_Name")) << Raw("</h1>\n<p>")
            << (minutes > 0 ? "限时" + std::to_string(minutes) + "分钟，点击“开始考试”后开始计时。"
                            : std::string("不限时。"))
            << Raw("</p>\n<form method=\"post\" action=\"/Exam.asp\"><button "
                   "class=\"Button\" type=\"submit\" id=\"StartExam\">开始考试</button>"
                   "</form>\n<p><a href=\"/Main.asp\">返回考试列表</a></p>\n</main>\n"));
  WriteBottom(page);
}

void WriteSheet(host::Page& page, const ExamInProgress& exam, const KeptDraw& draw) {
  const auto lists = SplitDrawnSet(draw.questions);
  WriteSheetTop(page, exam, SecondsLeft(exam.paper, draw));
  const ObjectRef exam_object = page.CreateObject("QuorixExam.Cls_Exam");
  page.Call(exam_object, "WriteQuestion", lists[0], lists[1], lists[2], lists[3], lists[4],
            lists[5]);
  page.Write(
      "<div class=\"SheetEnd\"><button class=\"Button\" type=\"submit\" id=\"SubmitSheet\">交卷"
      "</button><p id=\"SubmitMessage\" class=\"Message\" role=\"status\"></p></div>\n"
      "</form>\n</main>\n");
  WriteBottom(page, Raw("<script src=\"/exam.js\"></script>\n"));
}

// -1 for an exam without a time limit.
std::int64_t SecondsLeft(const Record& paper, const KeptDraw& draw) {
  const std::int64_t minutes = paper.Whole("Paper_ExamTime");
  if (minutes <= 0) return -1;
  return std::max<std::int64_t>(0, draw.started + minutes * 60 - NowSeconds());
}

void WriteSheetTop(host::Page& page, const ExamInProgress& exam, std::int64_t seconds_left) {
  WriteTop(page, "答题", "ExamBody");
  Html html(Raw("<header class=\"TopBar ExamBar\"><h1>"));
  html << StoredText(page)(exam.paper.Text("Paper_Name")) << Raw("</h1><p>") << exam.examinee.name
       << Raw("</p>");
  if (seconds_left >= 0) {
    html << Raw("<p class=\"CountDown\">剩余时间 <strong id=\"CountDown\">--:--</strong></p>");
  }
  html << Raw("</header>\n<aside class=\"Progress\" id=\"Progress\"><p>已答 <strong "
              "id=\"AnsweredCount\">0</strong> / <span id=\"QuestionCount\">0</span></p>"
              "<ol id=\"ProgressList\"></ol></aside>\n<main class=\"Sheet\">\n<form "
              "name=\"UsersDo\" id=\"UsersDo\" method=\"post\" action=\"/Submit.asp\" "
              "data-seconds-left=\"")
       << seconds_left
       << Raw("\">\n<input type=\"hidden\" name=\"TimeOutDo\" id=\"TimeOutDo\" value=\"0\">\n");
  Write(page, html);
}

void SubmitPage(host::Page& page) {
  page.SetContentType("text/plain");
  if (!page.IsPost()) page.Redirect("/Exam.asp");
  SiteData data = OpenSiteData(page);
  const std::optional<ExamInProgress> exam = FindExam(page, data);
  if (!exam) return page.Write("考试项目未找到！");
  const std::optional<KeptDraw> draw = data.attempts.Find(exam->key);
  if (!draw || draw->submitted) return page.Write("未找到您的答卷，请从考试列表重新进入考试！");
  // The server's clock decides whether the time ran out, not the posted flag.
  const HandIn hand_in = HandInOf(exam->paper, *draw, NowSeconds());
  if (hand_in == HandIn::kTooLate) {
    // The refusal is kept as the exam's result, without answers or score: the exam was
    // taken (Paper_ReDo holds), and a retake draws anew.
    data.results.Store(exam->key, draw->started, ResultOf(GradedSheet{}, *exam, hand_in),
                       [&](std::int64_t id) { data.marks.AddGraded(id, 0, {}, draw->started); });
    return page.Write(kTooLate);
  }
  // The grading record joins its fields with this text; an answer holding it would
  // shift the fields.
  if (HoldsRecordSeparator(page)) {
    return page.Write("答案中不能含有“" + std::string(kRecordSeparator) + "”！");
  }
  // A practice answers a refusal with an alert script, an exam with plain text.
  if (exam->paper.Whole("Paper_Practise") == 1) page.SetContentType("text/html");
  const auto lists = SplitDrawnSet(draw->questions);
  const ObjectRef exam_object = page.CreateObject("QuorixExam.Cls_Exam");
  const Variant record =
      page.Call(exam_object, "GetFraction", lists[0], lists[1], lists[2], lists[3], lists[4],
                lists[5], static_cast<std::int16_t>(hand_in == HandIn::kAtTimeOut ? 1 : 0));
  const GradedSheet graded = ParseGradingRecord(record.ToText());
  const ResultRow row = ResultOf(graded, *exam, hand_in);
  const auto outcomes = GradeEachQuestion(
      page, exam->paper, lists, [&page](std::string_view field) { return page.Form(field); });
  const auto result_id = data.results.Store(exam->key, draw->started, row, [&](std::int64_t id) {
    data.marks.AddGraded(id, row.score, outcomes, draw->started);
  });
  if (!result_id) return page.Write("该答卷已经提交过了！");
  page.Redirect("/Result.asp?Id=" + std::to_string(*result_id));
}

HandIn HandInOf(const Record& paper, const KeptDraw& draw, std::int64_t now) {
  const std::int64_t minutes = paper.Whole("Paper_ExamTime");
  if (minutes <= 0) return HandIn::kInTime;
  const std::int64_t end = draw.started + minutes * 60;
  if (now > end + kLateGraceSeconds) return HandIn::kTooLate;
  if (now >= end - kEarlyTimeOutSeconds) return HandIn::kAtTimeOut;
  return HandIn::kInTime;
}

bool HoldsRecordSeparator(host::Page& page) {
  for (const auto& [name, value] : page.request().data().form) {
    if (value.find(kRecordSeparator) != std::string::npos) return true;
  }
  return false;
}

ResultRow ResultOf(const GradedSheet& graded, const ExamInProgress& exam, HandIn hand_in) {
  const PaperComposition composition = CompositionOf(exam.paper);
  ResultRow row;
  row.users_name = exam.examinee.name;
  row.score = ScoreOf(graded, composition);
  row.full_score = composition.full_score;
  row.true_false = graded.counts[0];
  row.single_choice = graded.counts[1];
  row.multiple_choice = graded.counts[2];
  row.fill_in = graded.counts[3];
  row.fill_in_answers = graded.fill_in_answers;
  row.short_answers = graded.short_answers;
  row.practical_answers = graded.practical_answers;
  row.sheet = graded.sheet;
  row.hand_in = hand_in;
  return row;
}

void ResultPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  const Examinee examinee = RequireExaminee(page, data);
  const auto id = KeyOf(page.QueryString("Id"));
  const auto result = id ? data.results.Find(*id, examinee.Owner()) : std::nullopt;
  if (!result) return WriteNotice(page, "成绩", "成绩不存在！");
  WriteTop(page, "成绩");
  const ResultScore score =
      ScoreOfResult(data, *id, result->Number("SiteResult_Score"),
                    result->Whole("SiteResult_TimedOut") == static_cast<int>(HandIn::kTooLate));
  Html html(Raw("<header class=\"TopBar\"><h1>"));
  html << StoredText(page)(result->Text("Paper_Name")) << Raw("</h1><p>") << examinee.name
       << Raw("<a class=\"Button Light\" href=\"/Main.asp\">返回考试列表</a></p></header>\n"
              "<main class=\"Sheet\">\n<section class=\"ScoreBox\"><p>得分 <strong id=\"Score\">")
       << FormatNumber(score.shown) << Raw("</strong> / 满分 <span id=\"FullScore\">")
       << FormatNumber(result->Number("SiteResult_FullScore")) << Raw("</span>")
       << Raw(score.state == ResultState::kWaiting
                  ? " <span class=\"State Waiting\" id=\"ScoreState\">待评分</span>"
                  : "")
       << Raw("</p>\n");
  const std::int64_t hand_in = result->Whole("SiteResult_TimedOut");
  if (hand_in == static_cast<int>(HandIn::kAtTimeOut)) {
    html << Raw("<p class=\"Muted\" id=\"TimedOut\">考试时间已到，答卷已自动提交。</p>\n");
  } else if (hand_in == static_cast<int>(HandIn::kTooLate)) {
    html << Raw("<p class=\"Message\" id=\"TimedOut\">") << kTooLate << Raw("</p>\n");
  }
  if (score.state == ResultState::kWaiting) {
    html << Raw("<p class=\"Muted\">简答题与操作题由老师评分，评分完成后显示最终得分。</p>\n");
  } else if (score.state == ResultState::kFinal) {
    html << TeacherComments(data, *id);
  }
  // The graded sheet is the library's markup (GetFraction), kept as it answered it.
  html << Raw("<p class=\"Muted\">交卷时间：") << result->Text("SiteResult_Time")
       << Raw("</p></section>\n<div class=\"GradedSheet\" id=\"GradedSheet\">\n")
       << Raw(result->Text("SiteResult_Sheet")) << Raw("\n</div>\n</main>\n");
  Write(page, html);
  WriteBottom(page);
}

}  // namespace

void RegisterExamPages(host::PageRegistry& pages) {
  pages.Add("/Exam.asp", &ExamPage);
  pages.Add("/Submit.asp", &SubmitPage);
  pages.Add("/Result.asp", &ResultPage);
}

}  // namespace quorix::site
