// The examinee's home: the open exams this examinee may take, the choice of one (which
// sets Users_Paper for a student of the student list), the examinee's results, and
// the logout.
#include <string>

#include "pages/attempt_finish.h"
#include "pages/final_score.h"
#include "pages/pages.h"
#include "pages/site_page.h"

namespace quorix::site {
namespace {

void WriteExamCard(Html& html, SiteData& data, StoredText& stored, const Examinee& examinee,
                   const Record& paper);
void WriteResults(Html& html, SiteData& data, StoredText& stored, const Examinee& examinee);
// Keeps the first ten characters; a shorter or empty text comes back whole.
std::string DateOnly(const std::string& stored) { return stored.substr(0, 10); }

// The automatic score with "待评分" until every mark is given, then the final one.
Html ScoreCell(SiteData& data, const Record& result) {
  const ResultScore score =
      ScoreOfResult(data, result.Whole("SiteResult_Id"), result.Number("SiteResult_Score"), false);
  Html html;
  html << FormatNumber(score.shown) << " / " << FormatNumber(result.Number("SiteResult_FullScore"));
  if (score.state == ResultState::kWaiting) {
    html << Raw(" <span class=\"State Waiting\">待评分</span>");
  }
  return html;
}

// Both methods pass RequireExaminee first. A POST handles the choice of an exam and answers with a
// redirect; a GET gathers the body in one Html and writes it between WriteTop and WriteBottom.
void MainPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  const Examinee examinee = RequireExaminee(page, data);
  if (page.IsPost()) {
    // The choice of an exam: only one that this examinee may take today.
    const auto paper_id = KeyOf(page.Form("Paper_Id"));
    // An id that KeyOf does not accept looks up no paper and ends, like an exam that is not open,
    // at the redirect to /Main.asp.
    const auto paper = paper_id ? data.papers.OpenPaper(*paper_id) : std::nullopt;
    // The posted id can be any number, so it must pass the same MayTake test that filters the list
    // below.
    if (paper && MayTake(examinee, *paper)) {
      // The cookie travels in the same answer as the redirect, so the browser already sends it
      // when it asks for /Exam.asp.
      if (examinee.exam_type == 1) page.SetCookie("Users_Paper", std::to_string(*paper_id));
      page.Redirect("/Exam.asp");
    }
    page.Redirect("/Main.asp");
  }
  // The results below include the examinee's attempts whose time ran out meanwhile.
  FinishOwnOverdue(data, StringsOf(page), examinee);
  WriteTop(page, "我的考试");
  StoredText stored(page);
  Html html(Raw("<header class=\"TopBar\"><h1>在线考试</h1><p>"));
  html << examinee.name << "（" << examinee.classes
       << Raw("）<a class=\"Button Light\" href=\"/Logout.asp\">退出</a></p></header>\n<main>\n"
              "<section><h2>可参加的考试</h2>\n<div class=\"Cards\" id=\"ExamList\">\n");
  // Set inside the loop, after the filter: when papers are open but none is for this examinee, the
  // empty message must still appear.
  bool any = false;
  for (const Record& paper : data.papers.Open()) {
    if (!MayTake(examinee, paper)) continue;
    WriteExamCard(html, data, stored, examinee, paper);
    any = true;
  }
  if (!any) html << Raw("<p class=\"Empty\">暂无考试项目，请等待考试开始。</p>\n");
  html << Raw("</div></section>\n");
  WriteResults(html, data, stored, examinee);
  html << Raw("</main>\n");
  Write(page, html);
  WriteBottom(page);
}

void WriteExamCard(Html& html, SiteData& data, StoredText& stored, const Examinee& examinee,
                   const Record& paper) {
  const std::int64_t id = paper.Whole("Paper_Id");
  const std::int64_t minutes = paper.Whole("Paper_ExamTime");
  // Looked up by examinee and paper together; it decides below between no button, a first start
  // and a retake.
  const bool done = data.results.Has(examinee.KeyFor(id));
  html << Raw("<article class=\"Card\"><h3>") << stored(paper.Text("Paper_Name"))
       << Raw("</h3>\n<p>") << (paper.Whole("Paper_Practise") == 1 ? "练习" : "考试") << " · "
       << (minutes > 0 ? "时长" + std::to_string(minutes) + "分钟" : std::string("不限时"))
       << " · 满分" << FormatNumber(paper.Number("Paper_AllNum"))
       << Raw("</p>\n<p class=\"Muted\">") << DateOnly(paper.Text("Paper_StartTime")) << " 至 "
       << DateOnly(paper.Text("Paper_EndTime")) << Raw("</p>\n");
  // A finished exam loses its button only when Paper_ReDo is 0; with another value the form stays
  // and its button reads "重新考试".
  if (done && paper.Whole("Paper_ReDo") == 0) {
    html << Raw("<p class=\"Muted\">已完成，不能重考</p>");
  } else {
    // Posts back to MainPage, which reads the field by this name, so `Paper_Id` must match on both
    // sides.
    html << Raw("<form method=\"post\" action=\"/Main.asp\"><input type=\"hidden\" "
                "name=\"Paper_Id\" value=\"")
         << id << Raw("\"><button class=\"Button\" type=\"submit\">")
         << (done ? "重新考试" : "进入考试") << Raw("</button></form>");
  }
  html << Raw("</article>\n");
}

void WriteResults(Html& html, SiteData& data, StoredText& stored, const Examinee& examinee) {
  // Asks by owner, not by paper, so the table spans the examinee's results from different exams.
  const auto results = data.results.Of(examinee.Owner());
  // Without results the whole section is left out, its heading too.
  if (results.empty()) return;
  html << Raw(
      "<section><h2>我的成绩</h2>\n<table class=\"List\"><thead><tr><th>考试</th>"
      "<th>得分</th><th>交卷时间</th><th></th></tr></thead><tbody>\n");
  for (const Record& result : results) {
    html << Raw("<tr><td>") << stored(result.Text("Paper_Name")) << Raw("</td><td>")
         << ScoreCell(data, result) << Raw("</td><td>") << result.Text("SiteResult_Time")
         << Raw("</td><td><a href=\"/Result.asp?Id=") << result.Whole("SiteResult_Id")
         << Raw("\">查看答卷</a></td></tr>\n");
  }
  html << Raw("</tbody></table></section>\n");
}

// The login cookies emptied: an empty value reads as no login.
void LogoutPage(host::Page& page) {
  // Drops the login remembered on the server; emptying the cookies changes only what the browser
  // sends.
  ForgetLogin(page);
  // Users_Paper, set by MainPage, is in the list too, so that a chosen exam does not carry over to
  // the next login in the same browser.
  for (const char* cookie : {"Users_Id", "Users_LoginName", "Users_LoginPass", "Users_Name",
                             "Users_Paper", "Users_Classes", "Users_ClassesId", "ExamType"}) {
    page.SetCookie(cookie, "");
  }
  page.Redirect("/Login.asp");
}

// The root has no content of its own and does not look at whether someone is logged in.
void HomePage(host::Page& page) { page.Redirect("/Login.asp"); }

}  // namespace

// The redirects, links and form actions above spell these paths out, so a changed path must be
// changed there as well.
void RegisterMainPages(host::PageRegistry& pages) {
  pages.Add("/", &HomePage);
  pages.Add("/Main.asp", &MainPage);
  pages.Add("/Logout.asp", &LogoutPage);
}

}  // namespace quorix::site
