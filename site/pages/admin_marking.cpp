// The marking of the hand-graded answers: a paper's queue by question and by
// examinee, the answers of one question across the examinees or of one examinee
// across the questions with a mark and a comment each, the post that stores them
// with the results' totals, and the download of a practical task's file.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "pages/admin_forms.h"
#include "pages/admin_page.h"
#include "pages/admin_reports.h"
#include "pages/grading.h"
#include "pages/mark_input.h"
#include "pages/pages.h"
#include "pages/site_page.h"
#include "quorix/text.h"

namespace quorix::site {
namespace {

constexpr std::int64_t kAnswersPerPage = 20;
constexpr std::size_t kMostCommentBytes = 1500;  // about 500 Chinese characters
// A posted field's name is one of these prefixes and a key, so Mark_12_7 and Comment_12_7 belong
// to result 12 and question 7. WriteAnswers builds the key and ReadMarks takes it apart, so its
// layout must stay the same in both.
constexpr std::string_view kMarkField = "Mark_";
constexpr std::string_view kCommentField = "Comment_";
constexpr std::string_view kNotAnswered = "未填";

// The question's title from the bank, without its markup; a deleted one says so.
std::string TitleOf(AdminPage& admin, StoredText& stored, std::int64_t question_id) {
  const auto question = admin.data.bank.Question(question_id);
  if (!question) return "（该试题已从题库删除）";
  // PlainTitle gets the title in its stored form and decoding comes last, so characters that only
  // the decoding brings out are not taken for markup.
  return stored(PlainTitle(question->Text("Question_Title")));
}

void WriteQueue(AdminPage& admin, StoredText& stored, const Record& paper);
// A question_id or result_id of 0 means that the request named none. The page_now passed in may
// lie outside the list; it is clamped once the number of answers is known.
void WriteAnswers(AdminPage& admin, StoredText& stored, const Record& paper,
                  std::int64_t question_id, std::int64_t result_id, bool all,
                  std::int64_t page_now);

void MarkingPage(host::Page& page) {
  AdminPage admin(page);
  const auto paper = ReportPaper(admin);
  if (!paper) return;
  StoredText stored(page);
  const std::int64_t question = KeyOf(page.QueryString("Question")).value_or(0);
  const std::int64_t result = KeyOf(page.QueryString("Result")).value_or(0);
  // A missing or unreadable key has become 0 above, so an address with nothing but the paper lands
  // on the queue. One key is enough for the answers, and when both are given both go into the
  // query.
  if (question == 0 && result == 0) return WriteQueue(admin, stored, *paper);
  WriteAnswers(admin, stored, *paper, question, result, page.QueryString("All") == "1",
               KeyOf(page.QueryString("Page")).value_or(1));
}

// Builds two tables that lead back to the same address: the links of the first add Question, those
// of the second add Result. MarkingPage chooses by these keys, so the names in the links must
// match the ones it reads.
void WriteQueue(AdminPage& admin, StoredText& stored, const Record& paper) {
  const std::int64_t paper_id = paper.Whole("Paper_Id");
  const std::string base = "/admin/Marking.asp?Paper=" + std::to_string(paper_id);
  Html html(Raw("<section class=\"Fragment\" id=\"Marking\">\n<h2>评分："));
  html << stored(paper.Text("Paper_Name")) << Raw("</h2>\n") << ReportLinks(paper_id)
       << Raw("<h3>按试题评分</h3>\n<table class=\"List\" id=\"MarkQueue\"><thead><tr><th>题型"
              "</th><th>试题</th><th>分值</th><th>答卷</th><th>待评分</th><th></th></tr></thead>"
              "<tbody>\n");
  const std::vector<MarkQueue> queue = admin.data.marks.Queue(paper_id);
  for (const MarkQueue& item : queue) {
    const std::string url = base + "&Question=" + std::to_string(item.question_id);
    (html << Raw("<tr")).Attribute("data-question", std::to_string(item.question_id))
        << Raw("><td>") << TypeName(item.type) << Raw("</td><td class=\"Title\">")
        << TitleOf(admin, stored, item.question_id) << Raw("</td><td>")
        << FormatNumber(item.max_points) << Raw("</td><td>") << item.answers
        << Raw("</td><td class=\"Waiting\">") << item.waiting << Raw("</td><td>")
        << LoadLink(url, item.waiting > 0 ? "评分" : "查看") << Raw(" ")
        << LoadLink(url + "&All=1", "全部答案") << Raw("</td></tr>\n");
  }
  if (queue.empty()) {
    html << Raw("<tr><td colspan=\"6\" class=\"Empty\">这场考试没有需要人工评分的答案</td></tr>\n");
  }
  html << Raw(
      "</tbody></table>\n<h3>按考生评分</h3>\n<table class=\"List\" id=\"MarkExaminees\">"
      "<thead><tr><th>成绩编号</th><th>考生</th><th>待评分</th><th></th></tr></thead>"
      "<tbody>\n");
  // Lists the examinees that still have answers waiting. Their link carries no Question, and
  // WriteAnswers then shows the marked answers of that examinee too, not just the waiting ones.
  const std::vector<Record> waiting = admin.data.marks.WaitingResults(paper_id);
  for (const Record& result : waiting) {
    const std::int64_t id = result.Whole("SiteResult_Id");
    html << Raw("<tr><td>") << id << Raw("</td><td>") << result.Text("Users_Name")
         << Raw("</td><td>") << result.Whole("Waiting") << Raw("</td><td>")
         << LoadLink(base + "&Result=" + std::to_string(id), "评分") << Raw("</td></tr>\n");
  }
  if (waiting.empty()) {
    html << Raw("<tr><td colspan=\"4\" class=\"Empty\">没有等待评分的考生</td></tr>\n");
  }
  html << Raw("</tbody></table>\n</section>\n");
  Write(admin.page, html);
}

// The answer as the examinee gave it: a text as typed (the grading keeps it
// HTML-encoded), a practical task's file as its download link.
Html AnswerOf(AdminPage& admin, StoredText& stored, const Record& mark) {
  const std::string answer = mark.Text("SiteMark_Answer");
  // Tested before the type, so a practical task without a file reads as not answered instead of
  // being looked up as an upload that cannot be found.
  if (answer == kNotAnswered) return Html(Raw("<p class=\"Muted\">（未作答）</p>"));
  if (mark.Whole("Question_Type") != 5) {
    // The grading writes "^" as its character reference, which HTMLDncode leaves.
    return Html(Raw("<div class=\"Answer\">"))
           << ReplaceAll(stored(answer), "&#94;", "^") << Raw("</div>");
  }
  // For a practical task the stored answer is the name of the uploaded file, which is the key to
  // its upload record. The link below carries the id of the answer instead of that name, and
  // UploadPage finds the name again from the id.
  const auto upload = admin.data.uploads.Find(answer);
  if (!upload) return Html(Raw("<p class=\"Muted\">（未找到上传的文件）</p>"));
  return (Html(Raw("<p class=\"Answer\"><a"))
              .Attribute("href",
                         "/admin/Upload.asp?Id=" + std::to_string(mark.Whole("SiteMark_Id"))))
         << Raw(" download>") << upload->Text("SiteUpload_Original") << Raw("</a></p>");
}

// Fetches the chosen answers, cuts out one page of them and writes a form with a mark and a
// comment for each. Only the answers of the current page are in the form, so one save covers at
// most kAnswersPerPage of them.
void WriteAnswers(AdminPage& admin, StoredText& stored, const Record& paper,
                  std::int64_t question_id, std::int64_t result_id, bool all,
                  std::int64_t page_now) {
  const std::int64_t paper_id = paper.Whole("Paper_Id");
  // One examinee's answers are all shown; one question's wait in a queue.
  const bool waiting_only = result_id == 0 && !all;
  const std::vector<Record> answers =
      admin.data.marks.Answers(paper_id, question_id, result_id, waiting_only);
  const auto total = static_cast<std::int64_t>(answers.size());
  // Rounds up, and an empty list still counts as one page: 41 answers give (41 + 19) / 20 = 3
  // pages, 0 answers give 0 and are raised to 1. Without that, the clamp below would get an upper
  // bound under its lower one, which std::clamp does not allow.
  const std::int64_t pages =
      std::max<std::int64_t>(1, (total + kAnswersPerPage - 1) / kAnswersPerPage);
  // Needed because a list of waiting answers gets shorter as marks are saved: a request for page 3
  // when only two pages are left shows page 2.
  const std::int64_t now = std::clamp<std::int64_t>(page_now, 1, pages);
  std::string url = "/admin/Marking.asp?Paper=" + std::to_string(paper_id);
  if (question_id != 0) url += "&Question=" + std::to_string(question_id);
  if (result_id != 0) url += "&Result=" + std::to_string(result_id);
  if (all) url += "&All=1";

  Html html(Raw("<section class=\"Fragment\" id=\"MarkAnswers\""));
  // The address holds the clamped page, not the requested one, so loading it again shows the same
  // place in the list. The page links further down get the address without a page number.
  html.Attribute("data-url", url + "&Page=" + std::to_string(now))
      << Raw(">\n<h2>评分：") << stored(paper.Text("Paper_Name")) << Raw("</h2>\n")
      << ReportLinks(paper_id);
  // With a question chosen, its title heads the list and each item names its examinee; otherwise
  // the examinee heads the list and each item names its question. That name comes from the first
  // answer, hence the test for an empty list, on which front() is undefined.
  if (question_id != 0) {
    html << Raw("<p class=\"Question\">") << TitleOf(admin, stored, question_id)
         << Raw("</p>\n<p class=\"Muted\">")
         << (waiting_only ? "待评分的答案，保存后继续下一批。" : "全部答案。") << Raw("</p>\n");
  } else if (!answers.empty()) {
    html << Raw("<p class=\"Question\">考生：") << answers.front().Text("Users_Name")
         << Raw("</p>\n");
  }
  html << Raw("<form class=\"MarkForm\" data-post data-reload action=\"/admin/MarkSave.asp\">")
       << TokenField(admin.login);
  (html << Raw("<input type=\"hidden\" name=\"Paper\""))
          .Attribute("value", std::to_string(paper_id))
      << Raw(">\n");
  // The paper's composition sets how many decimals a mark may have, and MarkSavePage derives the
  // same number when it reads the post. The step follows from it: 2 decimals give 0.01, 1 gives
  // 0.1 and 0 gives 1.
  const int decimals = MarkDecimals(CompositionOf(paper));
  const std::string step =
      decimals > 0 ? "0." + std::string(static_cast<std::size_t>(decimals - 1), '0') + "1" : "1";
  // The page is a pair of iterators into the full list. With 41 answers, page 3 starts at offset
  // 40 and ends after min(20, 1) = 1 answer, so neither iterator passes the end.
  const auto first = std::next(answers.begin(), std::min(total, (now - 1) * kAnswersPerPage));
  const auto last = std::next(
      first, std::min<std::int64_t>(kAnswersPerPage, std::distance(first, answers.end())));
  for (auto it = first; it != last; ++it) {
    const Record& mark = *it;
    const std::string key = std::to_string(mark.Whole("SiteResult_Id")) + "_" +
                            std::to_string(mark.Whole("Question_Id"));
    // An empty text means that no mark was given yet, which differs from a mark of 0. Reading the
    // column as a number first would lose that difference.
    const bool marked = !mark.Text("SiteMark_Points").empty();
    (html << Raw("<article class=\"Panel MarkItem") << Raw(marked ? " Marked" : "") << Raw("\""))
            .Attribute("data-key", key)
        << Raw("><p class=\"Who\">");
    if (result_id == 0) {
      html << mark.Text("Users_Name") << Raw(" <span class=\"Muted\">成绩编号 ")
           << mark.Whole("SiteResult_Id") << Raw("</span>");
    } else {
      html << TypeName(mark.Whole("Question_Type")) << Raw("：")
           << TitleOf(admin, stored, mark.Whole("Question_Id"));
    }
    html << Raw("</p>\n") << AnswerOf(admin, stored, mark)
         << Raw("\n<p class=\"Row\"><label>得分 ");
    (html << Raw("<input class=\"Mark\" inputmode=\"decimal\" size=\"5\""))
            .Attribute("name", std::string(kMarkField) + key)
            .Attribute("value", marked ? FormatNumber(mark.Number("SiteMark_Points")) : "")
            .Attribute("data-step", step)
        << Raw("> / ") << FormatNumber(mark.Number("SiteMark_MaxPoints"))
        << Raw(" 分</label><label class=\"Grow\">评语 ");
    (html << Raw("<input class=\"Comment\" maxlength=\"500\""))
            .Attribute("name", std::string(kCommentField) + key)
            .Attribute("value", mark.Text("SiteMark_Comment"))
        << Raw("></label>") << Raw(marked ? "<span class=\"State Done\">已评分</span>" : "")
        << Raw("</p>\n</article>\n");
  }
  if (answers.empty()) html << Raw("<p class=\"Empty\">没有待评分的答案。</p>\n");
  html << Raw(
      "<p><button class=\"Button\" type=\"submit\">保存评分</button></p>\n"
      "<p class=\"Message\" data-message role=\"status\"></p>\n</form>\n"
      "<div class=\"PageCode\">");
  // What is built so far, with the PageCode box still open, has to go out before ShowPageCode is
  // called. The call's result is not used here, so its output can stand inside the box only if the
  // response is written in this order.
  Write(admin.page, html);
  admin.page.Call(admin.fun, "ShowPageCode", url + "&Page=", Clamp16(now), Clamp16(total),
                  Clamp16(kAnswersPerPage), Clamp16(pages));
  admin.page.Write("</div>\n</section>\n");
}

// The posted marks: "Mark_<result>_<question>" with its "Comment_..." beside it; a
// mark left empty is not given.
struct PostedMarks {
  std::vector<MarkInput> marks;
  std::string refusal;  // empty when every posted mark reads
};

// Reads the form field by field and stops at the first one it refuses. The marks collected before
// that stay in the list, so the caller must look at refusal before it uses marks.
PostedMarks ReadMarks(host::Page& page, int decimals) {
  PostedMarks posted;
  for (const auto& [name, value] : page.request().data().form) {
    if (!name.starts_with(kMarkField)) continue;
    const std::string key = name.substr(kMarkField.size());
    // Splits a key such as 12_7 into result 12 and question 7. Without an underscore find gives
    // npos; that case is tested before cut + 1, which would wrap round to 0 and read the whole key
    // as the question.
    const std::size_t cut = key.find('_');
    const auto result = KeyOf(key.substr(0, cut));
    const auto question = cut == std::string::npos ? std::nullopt : KeyOf(key.substr(cut + 1));
    if (!result || !question) {
      posted.refusal = "评分表单有误，请刷新页面后重试！";
      return posted;
    }
    const std::string comment = page.Form(std::string(kCommentField) + key);
    // The size is in bytes: 500 characters of three UTF-8 bytes make exactly 1500 and pass, one
    // more is refused. The form's maxlength counts characters and binds only the browser.
    if (comment.size() > kMostCommentBytes) {
      posted.refusal = "评语不能超过500个字！";
      return posted;
    }
    // Spaces alone count as no mark, and such an answer is skipped, so a page can be saved half
    // done. A comment without a mark is refused, because skipping it would drop the text without a
    // word.
    if (value.find_first_not_of(' ') == std::string::npos) {
      if (comment.find_first_not_of(' ') != std::string::npos) {
        posted.refusal = "写了评语的答案请同时给出分数！";
        return posted;
      }
      continue;
    }
    // Checks how the number is written and its decimals; the full mark of the answer is not passed
    // in here.
    const std::optional<double> points = ParseMark(value, decimals);
    if (!points) {
      posted.refusal =
          "分数“" + value + "”不是有效的数字（最多" + std::to_string(decimals) + "位小数）！";
      return posted;
    }
    posted.marks.push_back({*result, *question, *points, comment});
  }
  return posted;
}

// Works through the checks in order: login, method, paper, ownership, then the fields. Save is
// reached only when every posted mark could be read, and each refusal ends with a plain text,
// which the form shows as its message.
void MarkSavePage(host::Page& page) {
  AdminPage admin(page);  // a post without the login's token stops here
  page.SetContentType("text/plain");
  if (!page.IsPost()) return page.Write("请通过管理页面提交！");
  const auto paper_id = KeyOf(page.Form("Paper"));
  const auto paper = paper_id ? admin.data.papers.Find(*paper_id) : std::nullopt;
  if (!paper) {
    page.Status(404);
    return page.Write("考试不存在！");
  }
  admin.RequireOwnPaper(*paper);
  const PostedMarks posted = ReadMarks(page, MarkDecimals(CompositionOf(*paper)));
  if (!posted.refusal.empty()) {
    page.Status(400);
    return page.Write(posted.refusal);
  }
  if (posted.marks.empty()) {
    page.Status(400);
    return page.Write("请先填写分数！");
  }
  // Save gets the paper's id with the marks, as the result and question ids come from the browser,
  // and the administrator's id with them. A refusal brings its own status and message, which are
  // answered unchanged.
  const auto refusal = admin.data.marks.Save(*paper_id, posted.marks, admin.login.account.id);
  if (refusal) {
    page.Status(refusal->status);
    return page.Write(refusal->message);
  }
  page.Write("评分保存成功！");
}

// A stored name as the upload page makes it: "Paper12/<hex>.<letters and digits>".
bool IsStoredName(const std::string& name) {
  // The pattern has to match the whole name and allows one slash and one dot, so Paper12/0af3.pdf
  // passes while a name with a parent folder in it does not. UploadPage joins the name to a folder
  // path and relies on this.
  static const std::regex kStored("Paper[0-9]+/[0-9a-f]+\\.[0-9a-z]+");
  return std::regex_match(name, kStored);
}

// The file of a practical task, to an administrator only: by the id of the answer,
// for the file that this examinee uploaded to this paper.
void UploadPage(host::Page& page) {
  AdminPage admin(page);
  const auto id = KeyOf(page.QueryString("Id"));
  const auto mark = id ? admin.data.marks.Answer(*id) : std::nullopt;
  if (mark) admin.RequireOwnPaper(mark->Whole("Paper_Id"));
  const std::string stored = mark ? mark->Text("SiteMark_Answer") : "";
  const auto upload = mark && mark->Whole("Question_Type") == 5 && IsStoredName(stored)
                          ? admin.data.uploads.Find(stored)
                          : std::nullopt;
  // The upload record must agree with the answer in user, exam type and paper. An answer that
  // merely holds the name of another examinee's file fails here. The comparison may use mark
  // freely, since an upload is looked up only when there is a mark.
  const bool same_owner = upload && upload->Whole("Users_Id") == mark->Whole("Users_Id") &&
                          upload->Whole("ExamType") == mark->Whole("ExamType") &&
                          upload->Whole("Paper_Id") == mark->Whole("Paper_Id");
  const std::filesystem::path file =
      DataFolder(page.application().Value("ConnStr")) / "uploads" / stored;
  std::ifstream in;
  // The stream is opened only after all checks have passed. A bad id, another type of question, a
  // foreign file and a file gone from the disk therefore end in the same 404.
  if (same_owner) in.open(file, std::ios::binary);
  if (!in.is_open() || !in) {
    page.Status(404);
    page.SetContentType("text/plain");
    return page.Write("文件不存在！");
  }
  // Reads the whole file into memory before anything is sent. The parentheses around the first
  // argument keep the line from being parsed as a function declaration.
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These headers make the browser save the file rather than display or guess at it, because its
  // content comes from an examinee. The upload record exists here, as no stream is open without
  // it.
  page.SetContentType("application/octet-stream");
  page.Header("Content-Disposition", AttachmentDisposition(upload->Text("SiteUpload_Original")));
  page.Header("X-Content-Type-Options", "nosniff");
  page.Write(content);
}

}  // namespace

// The same paths are written out in the links and the form action above, so a renamed page has to
// be changed there as well.
void RegisterAdminMarkingPages(host::PageRegistry& pages) {
  pages.Add("/admin/Marking.asp", &MarkingPage);
  pages.Add("/admin/MarkSave.asp", &MarkSavePage);
  pages.Add("/admin/Upload.asp", &UploadPage);
}

}  // namespace quorix::site
