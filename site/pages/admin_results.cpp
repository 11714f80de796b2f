// The results of a paper for the teacher: the list with its filters, sorting and
// pages, an examinee's graded sheet with the marks, and the download of every result
// as CSV with what each question earned.
#include <array>
#include <map>
#include <string>

#include "pages/admin_forms.h"
#include "pages/admin_page.h"
#include "pages/admin_reports.h"
#include "pages/csv.h"
#include "pages/final_score.h"
#include "pages/grading.h"
#include "pages/mark_input.h"
#include "pages/pages.h"
#include "pages/question_outcome.h"
#include "pages/site_page.h"
#include "quorix/date.h"
#include "quorix/exam_formats.h"

namespace quorix::site {
namespace {

// Answers three requests about results: the filtered list, one examinee's sheet and the CSV
// download. The list and the download start at ReportPaper, which finds the paper, checks its
// owner and completes older results before any row is read; the sheet starts from a result id and
// makes its own checks. StateOf turns a stored row into its state for both the list and the CSV,
// so the two agree. ReportPaper, ReportLinks, PlainTitle, StampOf and WriteResultsCsv stand
// outside the unnamed namespace because admin_reports.h declares them for other pages.
constexpr std::int64_t kResultsPerPage = 20;
// The limit passed to each After call in the export. With 1,200 results the calls bring 500, 500
// and 200 rows, and a fourth, empty one ends the loop.
constexpr std::int64_t kExportBatch = 500;

// Both views point at string literals here, which live as long as the program; a view of a
// temporary string would dangle.
struct Choice {
  std::string_view value;
  std::string_view label;
};
// ResultListPage casts the chosen number straight to StateFilter, so these values must match its
// enumerators. A fifth entry also needs the limit in ChoiceOf raised, or choosing it falls back to
// 0.
constexpr Choice kStates[] = {
    {"0", "全部状态"}, {"1", "待评分"}, {"2", "已完成"}, {"3", "未被接受"}};
// Cast to ResultOrder in the same way, with the same tie to ChoiceOf.
constexpr Choice kOrders[] = {
    {"0", "最新交卷在前"}, {"1", "最早交卷在前"}, {"2", "得分从高到低"}, {"3", "得分从低到高"}};

// The caller passes the filter's parsed number as `current`, not the query's text, so State=9
// shows the first option as chosen. BeSelect's answer goes unescaped inside the option tag, where
// it serves as an attribute.
Html Select(AdminPage& admin, std::string_view name, std::string_view label,
            std::span<const Choice> choices, const std::string& current) {
  Html html;
  (html << Raw("<select")).Attribute("name", name).Attribute("aria-label", label) << Raw(">");
  for (const Choice& choice : choices) {
    (html << Raw("<option")).Attribute("value", choice.value)
        << Raw(admin.page.Call(admin.fun, "BeSelect", std::string(choice.value), current).ToText())
        << Raw(">") << choice.label << Raw("</option>");
  }
  html << Raw("</select>");
  return html;
}

// A choice of the state or order lists, 0 to 3; anything else the first.
int ChoiceOf(std::string_view value) {
  // Text that is no key counts as 0, and so does a number above the last choice: 2 stays 2, 7
  // becomes 0.
  const std::int64_t choice = KeyOf(value).value_or(0);
  return choice <= 3 ? static_cast<int>(choice) : 0;
}

// Refusal is tested first: a sheet handed in too late stays refused even when some of its answers
// still wait for marks, and so gets no marking link in the list. The row must carry both
// SiteResult_TimedOut and Waiting.
ResultState StateOf(const Record& row) {
  if (row.Whole("SiteResult_TimedOut") == static_cast<int>(HandIn::kTooLate)) {
    return ResultState::kRefused;
  }
  return row.Whole("Waiting") > 0 ? ResultState::kWaiting : ResultState::kFinal;
}

Html StateBadge(ResultState state) {
  const std::string_view kind = state == ResultState::kWaiting   ? "State Waiting"
                                : state == ResultState::kRefused ? "State Refused"
                                                                 : "State Done";
  return (Html(Raw("<span")).Attribute("class", kind) << Raw(">"))
         << StateName(state) << Raw("</span>");
}

// Sittings of ExamType 0 get one fixed text instead of a class. For the others department and
// class are joined without a separator. The CSV has its own rule and gives the class name alone.
std::string ClassOf(const Record& row) {
  if (row.Whole("ExamType") == 0) return std::string(kTemporaryAccountClasses);
  return row.Text("Department_Name") + row.Text("Classes_Name");
}

// Without a paper: the papers, each with its reports.
void WritePaperChoice(AdminPage& admin) {
  StoredText stored(admin.page);
  Html html(
      Raw("<section class=\"Fragment\">\n<h2>成绩与评分</h2>\n<table class=\"List\" "
          "id=\"ReportPapers\"><thead><tr><th>编号</th><th>考试</th><th></th></tr></thead>"
          "<tbody>\n"));
  for (const Record& paper : admin.data.papers.All()) {
    const std::int64_t id = paper.Whole("Paper_Id");
    html << Raw("<tr><td>") << id << Raw("</td><td>") << stored(paper.Text("Paper_Name"))
         << Raw("</td><td class=\"Actions\">") << ReportLinks(id) << Raw("</td></tr>\n");
  }
  html << Raw("</tbody></table>\n</section>\n");
  Write(admin.page, html);
}

void ResultListPage(host::Page& page) {
  AdminPage admin(page);
  // Only an absent or empty Paper leads to the choice of papers; a value that names no paper goes
  // on to ReportPaper and its 404.
  if (page.QueryString("Paper").empty()) return WritePaperChoice(admin);
  const auto paper = ReportPaper(admin);
  // The message is already written, so nothing may be added to the response.
  if (!paper) return;
  ResultFilter filter;
  filter.paper_id = paper->Whole("Paper_Id");
  // 0 stands for all classes, the value of the first option in the list below.
  filter.classes_id = KeyOf(page.QueryString("Classes")).value_or(0);
  filter.state = static_cast<StateFilter>(ChoiceOf(page.QueryString("State")));
  filter.order = static_cast<ResultOrder>(ChoiceOf(page.QueryString("Order")));
  filter.name = page.QueryString("Name").substr(0, 100);
  const std::int64_t total = admin.data.reports.Count(filter);
  // Rounded up: 45 results give (45 + 19) / 20 = 3 pages. No results would give 0, which is raised
  // to 1 because std::clamp below needs an upper bound no smaller than its lower one.
  const std::int64_t pages =
      std::max<std::int64_t>(1, (total + kResultsPerPage - 1) / kResultsPerPage);
  // A page past the end shows the last one: Page=9 of 3 becomes 3, whose rows start at offset 40.
  const std::int64_t now =
      std::clamp<std::int64_t>(KeyOf(page.QueryString("Page")).value_or(1), 1, pages);
  const std::string paper_id = std::to_string(filter.paper_id);
  // Built from the parsed filter rather than the request, so that the fragment's own address and
  // the navigation bar repeat exactly the filter that was applied.
  std::string query = "Paper=" + paper_id + "&Classes=" + std::to_string(filter.classes_id) +
                      "&State=" + std::to_string(static_cast<int>(filter.state)) +
                      "&Order=" + std::to_string(static_cast<int>(filter.order));
  const ObjectRef fun = admin.fun;
  const std::string name_query = filter.name.empty() ? "" : "&Name=" + PercentEncoded(filter.name);

  StoredText stored(page);
  Html html(Raw("<section class=\"Fragment\" id=\"Results\""));
  html.Attribute("data-url",
                 "/admin/ResultList.asp?" + query + name_query + "&Page=" + std::to_string(now))
      << Raw(">\n<h2>成绩：") << stored(paper->Text("Paper_Name")) << Raw("</h2>\n")
      << ReportLinks(filter.paper_id)
      << Raw("<form class=\"Toolbar\" data-load action=\"/admin/ResultList.asp\">");
  (html << Raw("<input type=\"hidden\" name=\"Paper\"")).Attribute("value", paper_id) << Raw(">");
  html << Raw("<select name=\"Classes\" aria-label=\"班级\"><option value=\"0\">全部班级</option>");
  for (const Record& classes : admin.data.accounts.Classes()) {
    const std::string id = std::to_string(classes.Whole("Classes_Id"));
    (html << Raw("<option")).Attribute("value", id)
        << Raw(page.Call(fun, "BeSelect", id, std::to_string(filter.classes_id)).ToText())
        << Raw(">") << classes.Text("Department_Name") + classes.Text("Classes_Name")
        << Raw("</option>");
  }
  html << Raw("</select>")
       << Select(admin, "State", "状态", kStates, std::to_string(static_cast<int>(filter.state)))
       << Select(admin, "Order", "排序", kOrders, std::to_string(static_cast<int>(filter.order)));
  (html << Raw(
       "<input name=\"Name\" placeholder=\"考生姓名\" aria-label=\"考生姓名\" maxlength=\"50\""))
          .Attribute("value", filter.name)
      << Raw("><button class=\"Button\" type=\"submit\">查询</button></form>\n<div "
             "class=\"TableScroll\">"
             "<table class=\"List\" id=\"ResultList\"><thead><tr><th>编号</th><th>考生</th><th>班级"
             "</th><th>得分</th><th>状态</th><th>交卷时间</th><th></th></tr></thead><tbody>\n");
  for (const Record& row :
       admin.data.reports.Results(filter, (now - 1) * kResultsPerPage, kResultsPerPage)) {
    const std::int64_t id = row.Whole("SiteResult_Id");
    const ResultState state = StateOf(row);
    (html << Raw("<tr")).Attribute("data-result", std::to_string(id))
        << Raw("><td>") << id << Raw("</td><td>") << row.Text("Users_Name") << Raw("</td><td>")
        << ClassOf(row) << Raw("</td><td class=\"Score\">") << FormatNumber(row.Number("Shown"))
        << " / " << FormatNumber(row.Number("SiteResult_FullScore")) << Raw("</td><td>")
        << StateBadge(state)
        << Raw(row.Whole("SiteResult_TimedOut") == static_cast<int>(HandIn::kAtTimeOut)
                   ? " <span class=\"Muted\">超时自动交卷</span>"
                   : "")
        << Raw("</td><td>") << StampOf(row, "SiteResult_Time") << Raw("</td><td class=\"Actions\">")
        << LoadLink("/admin/Sheet.asp?Id=" + std::to_string(id), "答卷");
    if (state == ResultState::kWaiting) {
      html << Raw(" ")
           << LoadLink("/admin/Marking.asp?Paper=" + paper_id + "&Result=" + std::to_string(id),
                       "评分");
    }
    html << Raw("</td></tr>\n");
  }
  if (total == 0)
    html << Raw("<tr><td colspan=\"7\" class=\"Empty\">没有符合条件的成绩</td></tr>\n");
  html << Raw("</tbody></table></div>\n<div class=\"PageCode\">");
  // Written out before the call below, because ShowPageCode puts its bar into the response itself;
  // markup still held in `html` would end up after it.
  Write(page, html);
  page.Call(fun, "ShowPageCode",
            "/admin/ResultList.asp?" + query + name_query + "&Page=", Clamp16(now), Clamp16(total),
            Clamp16(kResultsPerPage), Clamp16(pages));
  page.Write("</div>\n</section>\n");
}

// An examinee's graded sheet for the teacher, whoever took it, with the marks given.
void SheetPage(host::Page& page) {
  AdminPage admin(page);
  const auto id = KeyOf(page.QueryString("Id"));
  const auto result = id ? admin.data.reports.Result(*id) : std::nullopt;
  if (!result) {
    page.Status(404);
    return page.Write("<p class=\"Message\">成绩不存在！</p>");
  }
  StoredText stored(page);
  const std::int64_t paper_id = result->Whole("Paper_Id");
  // The paper is known only from the result's row, so ownership is checked after the lookup, but
  // before anything of the sheet is scored or written.
  admin.RequireOwnPaper(paper_id);
  // The shown score, the automatic score and the state on this page all come from this one
  // calculation, unlike the list, which reads the columns Shown and Waiting.
  const ResultScore score =
      ScoreOfResult(admin.data, *id, result->Number("SiteResult_Score"),
                    result->Whole("SiteResult_TimedOut") == static_cast<int>(HandIn::kTooLate));
  Html html(Raw("<section class=\"Fragment\" id=\"Sheet\">\n<h2>答卷："));
  html << result->Text("Users_Name") << " · " << stored(result->Text("Paper_Name"))
       << Raw("</h2>\n") << ReportLinks(paper_id)
       << Raw("<section class=\"ScoreBox\"><p>得分 <strong id=\"SheetScore\">")
       << FormatNumber(score.shown) << Raw("</strong> / 满分 ")
       << FormatNumber(result->Number("SiteResult_FullScore")) << Raw(" ")
       << StateBadge(score.state) << Raw("</p>\n<p class=\"Muted\">自动评分 ")
       << FormatNumber(score.automatic) << " · 交卷时间 " << StampOf(*result, "SiteResult_Time")
       << Raw("</p>\n");
  if (score.state == ResultState::kWaiting) {
    html << Raw("<p>")
         << LoadLink("/admin/Marking.asp?Paper=" + std::to_string(paper_id) +
                         "&Result=" + std::to_string(*id),
                     "为这份答卷评分")
         << Raw("</p>\n");
  }
  html << TeacherComments(admin.data, *id)
       // The graded sheet is the library's markup (GetFraction), kept as it answered it.
       << Raw("</section>\n<div class=\"GradedSheet Sheet\">\n") << Raw(GradedSheetOf(*result))
       << Raw("\n</div>\n</section>\n");
  Write(page, html);
}

// Every result of the paper, oldest first, in batches: the memory of one batch
// whatever the number of results. The host sends the body when the page ends, so
// each row is written into the response as soon as it is made.
void ResultExportPage(host::Page& page) {
  AdminPage admin(page);
  const auto paper = ReportPaper(admin);
  if (!paper) return;
  const std::int64_t paper_id = paper->Whole("Paper_Id");
  // Set only once the paper is found, so that the 404 message does not go out as a CSV download.
  page.SetContentType("text/csv");
  page.Header("Content-Disposition",
              AttachmentDisposition("成绩-" + std::to_string(paper_id) + ".csv"));
  page.Header("X-Content-Type-Options", "nosniff");
  // Must be the first bytes of the body: spreadsheet programs take the mark as the sign of UTF-8,
  // which the Chinese text needs.
  page.Write(kUtf8ByteOrderMark);
  WriteResultsCsv(admin.data, paper_id, [&page](std::string_view row) { page.Write(row); });
}

}  // namespace

void WriteResultsCsv(SiteData& data, std::int64_t paper_id, const CsvWriter::Sink& sink) {
  CsvWriter csv(sink);
  std::vector<std::string> header = {"ResultId",  "LoginName", "Name",      "Class",     "Score",
                                     "FullScore", "State",     "StartedAt", "HandedInAt"};
  std::map<std::int64_t, std::size_t> column;  // question id to its column
  for (const Record& question : data.reports.Questions(paper_id)) {
    // The size before insertion is the new question's position, so the first gets 0 and the next
    // 1. Each id has to come once: a repeat would lengthen the header but not the map, and shift
    // the points away from their headings.
    column.emplace(question.Whole("Question_Id"), column.size());
    header.push_back(std::to_string(question.Whole("Question_Id")));
  }
  csv.Row(header);
  const std::map<std::int64_t, std::string> temporary = data.reports.TemporaryLogins(paper_id);
  std::vector<std::string> earned(column.size());
  // Batches continue from the last id seen, not from a row offset, so results added or removed
  // during the export do not shift later batches. This needs After to return ids above `after` in
  // ascending order.
  std::int64_t after = 0;
  while (true) {
    const std::vector<Record> batch = data.reports.After(paper_id, after, kExportBatch);
    if (batch.empty()) break;
    const std::int64_t first = batch.front().Whole("SiteResult_Id");
    after = batch.back().Whole("SiteResult_Id");
    // One query fetches the marks of the whole batch, by its first and last result id, instead of
    // one query per result.
    const std::vector<Record> marks = data.reports.Earned(paper_id, first, after);
    auto mark = marks.begin();
    for (const Record& row : batch) {
      const std::int64_t id = row.Whole("SiteResult_Id");
      // The buffer is shared by all rows; without clearing, an unmarked question would show the
      // previous examinee's points.
      std::fill(earned.begin(), earned.end(), std::string());
      // Rows and marks are walked side by side, and `mark` never goes back. For results 5 and 8
      // with marks 5, 5, 8, the first row takes two and the second one. Marks must therefore be
      // sorted by result id like the batch, and a mark whose result is not in the batch would hold
      // up all those after it.
      for (; mark != marks.end() && mark->Whole("SiteResult_Id") == id; ++mark) {
        const auto at = column.find(mark->Whole("Question_Id"));
        // Marks for questions that have no column are passed over.
        if (at != column.end()) earned[at->second] = mark->Text("SiteMark_Points");
      }
      const bool student = row.Whole("ExamType") == 1;
      const auto login = temporary.find(row.Whole("Users_Id"));
      csv.Number(id)
          .Text(student ? row.Text("Student_LoginName")
                        : (login == temporary.end() ? "" : login->second))
          .Text(row.Text("Users_Name"))
          .Text(student ? row.Text("Classes_Name") : "")
          .Number(row.Number("Shown"))
          .Number(row.Number("SiteResult_FullScore"))
          .Text(StateName(StateOf(row)))
          .Text(StampOf(row, "Started"))
          .Text(StampOf(row, "SiteResult_Time"));
      for (const std::string& points : earned) {
        // A question without a mark stays an empty cell, distinct from a 0 that was earned.
        csv.NumberOrText(points.empty() ? points : FormatNumber(ParseNumber(points)));
      }
      csv.EndRow();
    }
  }
}

// The export is a plain download link because it answers with a file, while the other pages answer
// with fragments to load.
Html ReportLinks(std::int64_t paper_id) {
  const std::string id = std::to_string(paper_id);
  Html html(Raw("<span class=\"Toolbar ReportLinks\">"));
  html << LoadLink("/admin/Marking.asp?Paper=" + id, "评分") << Raw(" ")
       << LoadLink("/admin/ResultList.asp?Paper=" + id, "成绩") << Raw(" ")
       << LoadLink("/admin/Statistics.asp?Paper=" + id, "统计") << Raw(" ");
  (html << Raw("<a")).Attribute("href", "/admin/ResultExport.asp?Paper=" + id)
      << Raw(" download>导出CSV</a></span>\n");
  return html;
}

std::optional<Record> ReportPaper(AdminPage& admin) {
  const auto id = KeyOf(admin.page.QueryString("Paper"));
  auto paper = id ? admin.data.papers.Find(*id) : std::nullopt;
  if (!paper) {
    admin.page.Status(404);
    admin.page.Write("<p class=\"Message\">考试不存在！</p>");
    return paper;
  }
  // Ownership comes before the loop below, which writes to the store. Callers read results only
  // after this function returns, so they see the completed outcomes.
  admin.RequireOwnPaper(*paper);
  // Results kept before the outcomes were get their hand-graded answers now, so
  // that they can be marked and their score waits for it.
  for (const Record& older : admin.data.marks.WithoutOutcomes(*id)) {
    admin.data.marks.KeepOlder(older.Whole("SiteResult_Id"), older.Number("SiteResult_Score"),
                               HandOutcomesOf(*paper, older));
  }
  return paper;
}

std::string PlainTitle(std::string_view title) {
  std::string text;
  bool in_tag = false;
  for (char c : title) {
    // The order of the three tests drops both brackets: '<' sets the flag before the copy and '>'
    // clears it after. "<b>1 &lt; 2</b>" gives "1 &lt; 2". A '<' that is never closed drops the
    // rest of the title.
    if (c == '<') in_tag = true;
    if (!in_tag) text += c;
    if (c == '>') in_tag = false;
  }
  return text;
}

std::string StampOf(const Record& row, std::string_view column) {
  const Variant& value = row[column];
  // Only a true date value is formatted; a value of another type is returned as its text,
  // unchanged.
  if (value.type() == VariantType::kDate) return FormatDate(value.ToDate());
  return row.Text(column);
}

// The links built above spell out these same paths, so a renamed path must change in both places.
void RegisterAdminResultPages(host::PageRegistry& pages) {
  pages.Add("/admin/ResultList.asp", &ResultListPage);
  pages.Add("/admin/Sheet.asp", &SheetPage);
  pages.Add("/admin/ResultExport.asp", &ResultExportPage);
}

}  // namespace quorix::site
