// The exam itself: the start of an attempt (its drawing and its answer sheet, written
// once and kept on the server, so that a reload, a second tab or another browser shows
// the same sheet with the answers saved so far), the hand-in that grades it and stores
// the result, and the result page.
#include <algorithm>
#include <string>

#include "pages/attempt_finish.h"
#include "pages/exam_sheet.h"
#include "pages/final_score.h"
#include "pages/grading.h"
#include "pages/pages.h"
#include "pages/question_outcome.h"
#include "pages/site_page.h"

namespace quorix::site {
namespace {

constexpr std::string_view kNoSheet = "未找到您的答卷，请从考试列表重新进入考试！";

void WriteNotice(host::Page& page, std::string_view title, std::string_view message);
std::optional<Record> OpenExam(SiteData& data, const Examinee& examinee);
bool StartAttempt(host::Page& page, SiteData& data, const Examinee& examinee, const Record& paper,
                  const std::optional<Attempt>& last);
void WriteStartForm(host::Page& page, const Record& paper);
void WriteSheet(host::Page& page, SiteData& data, const Examinee& examinee, const Attempt& attempt);

// A GET shows the attempt under way, or a button that starts one; only that POST starts
// the drawing and its clock, so that a link from another site cannot. An attempt keeps
// its sheet even when the paper is closed meanwhile, until its own time runs out.
void ExamPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  const Examinee examinee = RequireExaminee(page, data);
  if (!examinee.paper) page.Redirect("/Main.asp");
  const ExamKey key = examinee.KeyFor(*examinee.paper);
  std::optional<Attempt> attempt = data.attempts.Newest(key);
  // An attempt whose time ran out while no browser looked is finished now.
  if (const auto finished = FinishIfOverdue(data, StringsOf(page), attempt)) {
    page.Redirect("/Result.asp?Id=" + std::to_string(*finished));
  }
  if (attempt && !attempt->submitted) {
    if (page.IsPost()) page.Redirect("/Exam.asp");  // a reload of the sheet posts nothing again
    return WriteSheet(page, data, examinee, *attempt);
  }
  const std::optional<Record> paper = OpenExam(data, examinee);
  if (!paper) return WriteNotice(page, "考试", "考试项目未找到！");
  if (paper->Whole("Paper_ReDo") == 0 && data.results.Has(key)) {
    return WriteNotice(page, "考试", "您已参加过该考试，不能重考！");
  }
  if (!page.IsPost()) return WriteStartForm(page, *paper);
  if (!StartAttempt(page, data, examinee, *paper, attempt)) {
    return WriteNotice(page, "考试", "您已参加过该考试，不能重考！");
  }
  page.Redirect("/Exam.asp");
}

// The examinee's chosen exam, when it is open today and this examinee may take it.
std::optional<Record> OpenExam(SiteData& data, const Examinee& examinee) {
  std::optional<Record> paper = data.papers.OpenPaper(*examinee.paper);
  if (!paper || !MayTake(examinee, *paper)) return std::nullopt;
  return paper;
}

void WriteNotice(host::Page& page, std::string_view title, std::string_view message) {
  WriteTop(page, title);
  Write(page, Html(Raw("<main class=\"Narrow\"><p class=\"Message\" id=\"Notice\">"))
                  << message
                  << Raw("</p><p><a class=\"Button\" href=\"/Main.asp\">返回考试列表</a></p>"
                         "</main>\n"));
  WriteBottom(page);
}

// A new attempt after the examinee's `last` one: a new drawing, except that a paper with
// fixed questions gives the examinee the same questions again; its sheet written now,
// once. The test of a retake and the new row are one write transaction, so that starts
// and hand-ins racing each other cannot give a second attempt of a paper without
// retake.
bool StartAttempt(host::Page& page, SiteData& data, const Examinee& examinee, const Record& paper,
                  const std::optional<Attempt>& last) {
  const ExamKey key = examinee.KeyFor(*examinee.paper);
  const SiteStrings strings = StringsOf(page);
  NewAttempt made;
  if (last && paper.Whole("Paper_QuestionTrue") == 1) {
    made.questions = last->questions;
    made.sheet = StoredMarkup(data.attempts.Sheet(last->id));
  } else {
    const ObjectRef exam_object = page.CreateObject("QuorixExam.Cls_Exam");
    // On a refusal (an overflowing composition) the library has answered and the page
    // stops here.
    made.questions = page.Call(exam_object, "GetQuestion").ToText();
  }
  if (made.sheet.empty()) {
    const auto sheet = SheetOf(strings, key.paper_id, made.questions);
    if (!sheet) {
      WriteNotice(page, "考试", "考试项目未找到！");
      page.End();
    }
    made.sheet = StoredMarkup(*sheet);
  }
  made.paper = EncodeRow(paper);
  made.minutes = std::max<std::int64_t>(0, paper.Whole("Paper_ExamTime"));
  const bool retake = paper.Whole("Paper_ReDo") != 0;
  bool started = false;
  data.Write([&](SiteData& group) {
    started = group.attempts
                  .Start(key, made, NowSeconds(), [&] { return retake || !group.results.Has(key); })
                  .has_value();
  });
  return started;
}

void WriteStartForm(host::Page& page, const Record& paper) {
  const std::int64_t minutes = paper.Whole("Paper_ExamTime");
  WriteTop(page, "考试");
  Write(page,
        Html(Raw("<main class=\"Narrow Panel\"><h1>"))
            << StoredText(page)(paper.Text("Paper_Name")) << Raw("</h1>\n<p>")
            << (minutes > 0 ? "限时" + std::to_string(minutes) + "分钟，点击“开始考试”后开始计时。"
                            : std::string("不限时。"))
            << Raw("</p>\n<form method=\"post\" action=\"/Exam.asp\"><button "
                   "class=\"Button\" type=\"submit\" id=\"StartExam\">开始考试</button>"
                   "</form>\n<p><a href=\"/Main.asp\">返回考试列表</a></p>\n</main>\n"));
  WriteBottom(page);
}

void WriteSheet(host::Page& page, SiteData& data, const Examinee& examinee,
                const Attempt& attempt) {
  const Record paper = KeptPaper(data, attempt);
  const auto end = attempt.Ends();
  const std::int64_t seconds_left =
      end ? std::max<std::int64_t>(0, *end - NowSeconds()) : std::int64_t{-1};
  SheetFrame frame{StoredText(page)(paper.Text("Paper_Name")), examinee.name, attempt.id,
                   seconds_left, paper.Whole("Paper_Check") != 0};
  WriteTop(page, "答题", "ExamBody");
  Write(page, SheetTop(frame));
  if (const std::string sheet = data.attempts.Sheet(attempt.id); !sheet.empty()) {
    page.Write(sheet);
  } else {
    // An attempt kept before sheets were kept: written anew from its lists.
    const auto lists = SplitDrawnSet(attempt.questions);
    const ObjectRef exam_object = page.CreateObject("QuorixExam.Cls_Exam");
    page.Call(exam_object, "WriteQuestion", lists[0], lists[1], lists[2], lists[3], lists[4],
              lists[5]);
  }
  Write(page, SheetBottom(data.attempts.Answers(attempt.id)));
  WriteBottom(page, Raw("<script src=\"/exam.js\"></script>\n"));
}

// The attempt of the hand-in: the one it names, when it is this examinee's; else the
// examinee's newest of the chosen exam (a sheet of a page that named none).
std::optional<Attempt> HandedInAttempt(host::Page& page, SiteData& data, const Examinee& examinee) {
  if (const auto id = KeyOf(page.Form("Attempt"))) {
    auto attempt = data.attempts.ById(*id);
    if (attempt && BelongsTo(*attempt, examinee)) return attempt;
    return std::nullopt;
  }
  if (!examinee.paper) return std::nullopt;
  return data.attempts.Newest(examinee.KeyFor(*examinee.paper));
}

void SubmitPage(host::Page& page) {
  page.SetContentType("text/plain");
  if (!page.IsPost()) page.Redirect("/Exam.asp");
  SiteData data = OpenSiteData(page);
  const Examinee examinee = RequireExaminee(page, data);
  const SiteStrings strings = StringsOf(page);
  try {
    const std::optional<Attempt> attempt = HandedInAttempt(page, data, examinee);
    if (!attempt) return page.Write(kNoSheet);
    if (attempt->submitted) {
      // A retry of a hand-in that was taken: its result.
      if (!attempt->result) return page.Write(kNoSheet);
      page.Redirect("/Result.asp?Id=" + std::to_string(*attempt->result));
    }
    const SavedAnswers posted = PostedAnswers(page, *attempt);
    // The grading record joins its fields with this text; an answer holding it would
    // shift the fields.
    for (const auto& [id, value] : posted) {
      if (value.find(kRecordSeparator) != std::string::npos) {
        return page.Write("答案中不能含有“" + std::string(kRecordSeparator) + "”！");
      }
    }
    // The first try's arrival and answers count, however long the database keeps it.
    const HandInUnderWay hand_in(strings, attempt->id, NowSeconds(), posted);
    const Finished finished =
        FinishAttempt(data, strings, *attempt, hand_in.first().answers, hand_in.first().arrival);
    ForgetHandIn(strings, attempt->id);
    if (!finished.result) {
      // A practice answers a refusal with an alert script, an exam with plain text.
      if (finished.alert) page.SetContentType("text/html");
      return page.Write(finished.refusal);
    }
    if (finished.hand_in == HandIn::kTooLate) return page.Write(kTooLate);
    page.Redirect("/Result.asp?Id=" + std::to_string(*finished.result));
  } catch (const Error& error) {
    if (!IsBusy(error)) throw;
    // The hand-in is kept; the sheet tries again and the server finishes it meanwhile.
    page.Status(503);
    page.Write("服务器繁忙，答卷已收到，正在自动重试，请不要关闭页面……");
  }
}

void ResultPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  const Examinee examinee = RequireExaminee(page, data);
  const auto id = KeyOf(page.QueryString("Id"));
  const auto result = id ? data.results.Find(*id, examinee.Owner()) : std::nullopt;
  if (!result) {
    page.Status(404);
    return WriteNotice(page, "成绩", "成绩不存在！");
  }
  const auto attempt = data.attempts.OfResult(*id);
  const std::size_t removed = attempt ? static_cast<std::size_t>(std::count(
                                            attempt->removed.begin(), attempt->removed.end(), ','))
                                      : 0;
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
                  : "");
  if (removed > 1) {
    html << Raw("<span class=\"Muted\" id=\"RemovedCount\">（")
         << static_cast<std::int64_t>(removed - 1) << Raw("题已从题库删除，不计分）</span>");
  }
  html << Raw("</p>\n");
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
       << Raw(GradedSheetOf(*result)) << Raw("\n</div>\n</main>\n");
  Write(page, html);
  WriteBottom(page);
}

}  // namespace

void RegisterExamPages(host::PageRegistry& pages) {
  pages.Add("/Exam.asp", &ExamPage);
  pages.Add("/Submit.asp", &SubmitPage);
  pages.Add("/Result.asp", &ResultPage);
  pages.Add("/Save.asp", &SavePage);
}

}  // namespace quorix::site
