// The question bank's administration: the list by category and type, paged with the
// library's navigation bar; the add and edit form; delete, bulk delete and import.
// Lists and forms are fragments for the region MainRight; the posts answer the
// library's plain-text messages, which the administration script shows.
#include <algorithm>
#include <cstdio>
#include <string>

#include "pages/admin_forms.h"
#include "pages/admin_page.h"
#include "pages/admin_reports.h"
#include "pages/pages.h"
#include "pages/paper_statistics.h"
#include "pages/question_checks.h"
#include "pages/question_preview.h"
#include "pages/site_page.h"
#include "quorix/text.h"

namespace quorix::site {
namespace {

constexpr std::int64_t kPageSize = 20;
constexpr std::string_view kBlankMarker = "（&nbsp;&nbsp;）";

Html ListRow(AdminPage& admin, const Record& question, const QuestionStatistics* statistics);
std::string ShortTitle(std::string_view title);

void QuestionListPage(host::Page& page) {
  AdminPage admin(page);
  QuestionFilter filter;
  filter.category = KeyOf(page.QueryString("Category")).value_or(0);
  const auto type = KeyOf(page.QueryString("Type"));
  filter.type = type && *type <= 5 ? static_cast<int>(*type) : -1;
  filter.title = std::string(TrimSpaces(page.QueryString("Search")));
  // An administrator of type 3 keeps only the questions of his own.
  if (admin.login.account.type == 3) filter.admin = admin.login.account.id;
  const std::int64_t total = admin.data.bank.CountQuestions(filter);
  const std::int64_t pages = (total + kPageSize - 1) / kPageSize;
  const std::int64_t now =
      std::max<std::int64_t>(1, std::min(KeyOf(page.QueryString("Page")).value_or(1), pages));
  const std::string filter_query = "Category=" + std::to_string(filter.category) +
                                   "&Type=" + std::to_string(filter.type) +
                                   "&Search=" + PercentEncoded(filter.title);
  Html html(Raw("<section class=\"Fragment\" id=\"QuestionList\""));
  html.Attribute("data-url",
                 "/admin/QuestionList.asp?" + filter_query + "&Page=" + std::to_string(now))
      << Raw(">\n<h2>试题列表</h2>\n<form class=\"Toolbar\" data-load "
             "action=\"/admin/QuestionList.asp\"><select name=\"Category\">")
      << CategoryOptions(admin, filter.category, true) << Raw("</select><select name=\"Type\">")
      << TypeOptions(admin, filter.type, true)
      << Raw("</select><input name=\"Search\" placeholder=\"题目文字\" aria-label=\"搜索题目\"");
  html.Attribute("value", filter.title)
      << Raw("><button class=\"Button\" type=\"submit\">筛选</button></form>\n"
             "<p class=\"Message\" data-message role=\"status\"></p>\n"
             "<form data-post data-reload data-confirm=\"确定删除所选试题吗？\" "
             "action=\"/admin/QuestionListDel.asp\">")
      << TokenField(admin.login)
      << Raw("\n<table class=\"List\"><thead><tr><th><input type=\"checkbox\" data-check-all "
             "aria-label=\"全选\"></th><th>编号</th><th>试题</th><th>题型</th><th>分类</th>"
             "<th title=\"所有已完成成绩的得分率\">难度</th><th title=\"本题得分与其余各题得分的"
             "相关系数\">区分度</th><th>操作</th></tr></thead><tbody>\n");
  const std::vector<Record> questions =
      admin.data.bank.Questions(filter, (now - 1) * kPageSize, kPageSize);
  std::vector<std::int64_t> ids;
  for (const Record& question : questions) ids.push_back(question.Whole("Question_Id"));
  const auto statistics = BankStatistics(admin.data, ids);
  for (const Record& question : questions) {
    const auto found = statistics.find(question.Whole("Question_Id"));
    html << ListRow(admin, question, found == statistics.end() ? nullptr : &found->second);
  }
  if (total == 0) html << Raw("<tr><td colspan=\"8\" class=\"Empty\">没有试题</td></tr>\n");
  html << Raw(
      "</tbody></table>\n<p><button class=\"Button Danger\" type=\"submit\">删除所选"
      "</button></p>\n</form>\n<div class=\"PageCode\">");
  Write(page, html);
  // The navigation bar is the library's markup, written by it.
  page.Call(admin.fun, "ShowPageCode",
            "/admin/QuestionList.asp?" + filter_query + "&Page=", Clamp16(now), Clamp16(total),
            Clamp16(kPageSize), Clamp16(pages));
  page.Write("</div>\n</section>\n");
}

// Facility and discrimination from every final result so far; a weak discrimination
// is marked so that it is seen when the next paper is composed.
Html ItemCells(const QuestionStatistics* statistics) {
  char facility[32] = "—", discrimination[32] = "—";
  if (statistics && statistics->facility) {
    std::snprintf(facility, sizeof facility, "%.1f%%", *statistics->facility);
  }
  if (statistics && statistics->discrimination) {
    std::snprintf(discrimination, sizeof discrimination, "%.2f", *statistics->discrimination);
  }
  const bool weak = statistics && statistics->weak;
  Html html(Raw("<td class=\"Facility\">"));
  html << std::string_view(facility)
       << Raw(weak ? "</td><td class=\"Discrimination Weak\" "
                     "title=\"区分度低\">"
                   : "</td><td class=\"Discrimination\">")
       << std::string_view(discrimination) << Raw("</td>");
  return html;
}

Html ListRow(AdminPage& admin, const Record& question, const QuestionStatistics* statistics) {
  const std::int64_t id = question.Whole("Question_Id");
  const auto type = static_cast<std::int16_t>(question.Whole("Question_Type"));
  // The title is the stored HTML of the question, shortened (ShortTitle).
  return Html(Raw("<tr><td><input type=\"checkbox\" name=\"QuestionId\" value=\""))
         << id << Raw("\" aria-label=\"") << "选择试题" << id << Raw("\"></td><td>") << id
         << Raw("</td><td class=\"Title\">") << Raw(ShortTitle(question.Text("Question_Title")))
         << Raw("</td><td>") << Raw(admin.page.Call(admin.fun, "SelectCategory", type).ToText())
         << Raw("</td><td>") << question.Text("QuestionCategory_Name") << Raw("</td>")
         << ItemCells(statistics)
         << Raw("<td class=\"Actions\"><a href=\"javascript:void(0);\" "
                "onclick=\"SetRContent('MainRight','/admin/QuestionForm.asp?Id=")
         << id << Raw("');\">编辑</a> ")
         << LoadLink("/admin/QuestionPreview.asp?Id=" + std::to_string(id), "预览")
         << Raw(" <button type=\"button\" class=\"Link\" "
                "data-delete=\"/admin/QuestionDel.asp?Id=")
         << id << Raw("\">删除</button></td></tr>\n");
}

// The stored title is HTML: its tags are left out of the list, its entities kept, and
// a long one is cut at a character boundary.
std::string ShortTitle(std::string_view title) {
  constexpr std::size_t kMostBytes = 150;
  std::string text = PlainTitle(title);
  if (text.size() <= kMostBytes) return text;
  std::size_t cut = kMostBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::size_t amp = text.rfind('&', cut);
  if (amp != std::string::npos && text.find(';', amp) >= cut) cut = amp;
  return text.substr(0, cut) + "…";
}

// The title as the administrator typed it: the answer back between the brackets.
std::string MarkedTitle(const Record& question) {
  std::string title = question.Text("Question_Title");
  const std::int64_t type = question.Whole("Question_Type");
  const std::size_t marker = title.find(kBlankMarker);
  if (type >= 0 && type <= 3 && marker != std::string::npos) {
    title.replace(marker, kBlankMarker.size(), "（" + question.Text("Question_Answer") + "）");
  }
  return title;
}

// The stored HTML as the text of a text box; the form's script turns lines back into
// the paragraphs that the library expects.
std::string EditableText(AdminPage& admin, const std::string& html) {
  return admin.page.Call(admin.fun, "HTMLDncode", html).ToText();
}

void QuestionFormPage(host::Page& page) {
  AdminPage admin(page);
  const auto id = KeyOf(page.QueryString("Id"));
  std::optional<Record> question;
  if (id) {
    question = admin.data.bank.Question(*id);
    if (!question) return AnswerMissing(page, "试题不存在！");
    admin.RequireOwnQuestions({{*id}});
  }
  const std::int64_t category = question ? question->Whole("Question_Category") : 0;
  const int type = question ? static_cast<int>(question->Whole("Question_Type")) : 0;
  Html html(Raw("<section class=\"Fragment\">\n<h2>"));
  html << (question ? "修改试题" : "添加试题")
       << Raw("</h2>\n<form class=\"Panel\" data-post data-paragraphs=\"Question_Title "
              "Question_Content\" action=\"/admin/")
       << Raw(question ? "QuestionEdit.asp" : "QuestionAdd.asp") << Raw("\">")
       << TokenField(admin.login);
  if (question) html << Raw("<input type=\"hidden\" name=\"Id\" value=\"") << *id << Raw("\">");
  html << Raw("\n<p class=\"Row\"><label>分类 <select name=\"Question_Category\">")
       << CategoryOptions(admin, category, false)
       << Raw("</select></label><label>题型 <select name=\"Question_Type\">")
       << TypeOptions(admin, type, false)
       << Raw("</select></label></p>\n<p><label>试题<textarea name=\"Question_Title\" "
              "rows=\"3\">")
       << (question ? EditableText(admin, MarkedTitle(*question)) : std::string())
       << Raw("</textarea></label></p>\n<p class=\"Hint\">判断题、选择题、填空题把答案写在中文括号"
              "（）里，如：中国的首都是（北京）。判断题答案为“对”或“错”，多选题答案如（A、C）。"
              "</p>\n<p><label>选项或参考答案<textarea name=\"Question_Content\" rows=\"6\">")
       << (question ? EditableText(admin, question->Text("Question_Content")) : std::string())
       << Raw("</textarea></label></p>\n<p class=\"Hint\">选择题每行一个选项，以字母开头，如：A、"
              "上海</p>\n<p><button class=\"Button\" type=\"submit\">保存</button></p>\n"
              "<p class=\"Message\" data-message role=\"status\"></p>\n</form>\n</section>\n");
  Write(page, html);
}

void QuestionPreviewPage(host::Page& page) {
  AdminPage admin(page);
  const auto id = KeyOf(page.QueryString("Id"));
  const auto question = id ? admin.data.bank.Question(*id) : std::nullopt;
  if (!question) return AnswerMissing(page, "试题不存在！");
  const std::int64_t type = question->Whole("Question_Type");
  Html html(
      Raw("<section class=\"Fragment\" id=\"QuestionPreview\">\n<h2>试题预览</h2>\n"
          "<p class=\"Hint\">考生看到的样子（选项按保存的顺序）：</p>\n"
          "<form class=\"Sheet Panel\" onsubmit=\"return false;\">\n"));
  Write(page, html);
  // The sheet's markup is the library's.
  page.Write(SheetMarkupOf(*question));
  Html after(Raw("</form>\n<p>"));
  if (type >= 0 && type <= 3) {
    after << "答案：" << EditableText(admin, question->Text("Question_Answer")) << " ";
  }
  after << LoadLink("/admin/QuestionForm.asp?Id=" + std::to_string(*id), "编辑") << Raw(" ")
        << LoadLink("/admin/QuestionList.asp", "返回列表") << Raw("</p>\n</section>\n");
  Write(page, after);
}

// The ids of the post that the library will change; an id it will refuse is no one's.
void RequireOwnQuestions(host::Page& page, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  AdminPage admin(page);
  admin.RequireOwnQuestions(ids);
}
void RequireOwnQuestions(host::Page& page, std::optional<std::int64_t> id) {
  if (id) RequireOwnQuestions(page, std::vector<std::int64_t>{*id});
}

// "1, 2,3" as the bulk delete posts it; the parts that are no ids are left out.
std::vector<std::int64_t> IdList(std::string_view posted) {
  std::vector<std::int64_t> ids;
  for (std::size_t start = 0; start <= posted.size();) {
    const std::size_t comma = std::min(posted.find(',', start), posted.size());
    if (const auto id = KeyOf(TrimSpaces(posted.substr(start, comma - start)))) ids.push_back(*id);
    start = comma + 1;
  }
  return ids;
}

// A choice answer that names no option, or a letter count that the library would
// turn into the other choice type, is refused before the library sees the post.
void AnswerWithChoiceChecks(host::Page& page, std::string_view method, bool edit) {
  if (!AcceptAdminPost(page)) return;
  if (edit) RequireOwnQuestions(page, KeyOf(page.Form("Id")));
  const std::string fault = ChoiceAnswerFault(
      page.Form("Question_Title"), page.Form("Question_Content"), page.Form("Question_Type"), edit);
  if (!fault.empty()) return page.Write(fault);
  const ObjectRef question = page.CreateObject("QuorixExam.Cls_Question");
  page.Call(question, method);
  StatusOfMissingRow(page);
}

void QuestionAddPage(host::Page& page) { AnswerWithChoiceChecks(page, "QuestionAdd", false); }
void QuestionEditPage(host::Page& page) { AnswerWithChoiceChecks(page, "QuestionEdit", true); }
void QuestionDelPage(host::Page& page) {
  RequireOwnQuestions(page, KeyOf(page.QueryString("Id")));
  AnswerWithMethod(page, "QuorixExam.Cls_Question", "QuestionDel");
  StatusOfMissingRow(page);
}
void QuestionListDelPage(host::Page& page) {
  RequireOwnQuestions(page, IdList(page.Form("QuestionId")));
  AnswerWithMethod(page, "QuorixExam.Cls_Question", "QuestionListDel");
}

}  // namespace

void RegisterAdminQuestionPages(host::PageRegistry& pages) {
  pages.Add("/admin/QuestionList.asp", &QuestionListPage);
  pages.Add("/admin/QuestionForm.asp", &QuestionFormPage);
  pages.Add("/admin/QuestionPreview.asp", &QuestionPreviewPage);
  pages.Add("/admin/QuestionAdd.asp", &QuestionAddPage);
  pages.Add("/admin/QuestionEdit.asp", &QuestionEditPage);
  pages.Add("/admin/QuestionDel.asp", &QuestionDelPage);
  pages.Add("/admin/QuestionListDel.asp", &QuestionListDelPage);
}

}  // namespace quorix::site
