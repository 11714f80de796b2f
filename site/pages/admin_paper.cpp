// The papers' administration: the list, the add and edit form with every field that
// the paper methods read (the count fields with the bank's count beside each), the
// posts to PaperAdd and PaperEdit, and the links to each paper's results (whose pages
// are admin_results.cpp's). A new paper gets its own exam database, where the library
// looks for its temporary accounts.
#include <filesystem>
#include <map>
#include <string>

#include "pages/admin_forms.h"
#include "pages/admin_page.h"
#include "pages/admin_reports.h"
#include "pages/grading.h"
#include "pages/pages.h"
#include "pages/site_page.h"
#include "quorix/date.h"
#include "quorix/error.h"
#include "quorix/question_types.h"
#include "store/exam_account_store.h"

namespace quorix::site {
namespace {

struct Choice {
  std::string_view value;
  std::string_view label;
};

// The settings chosen from a list, with their choices; the first is the default.
struct Setting {
  std::string_view field;
  std::string_view label;
  std::initializer_list<Choice> choices;
};

const Setting kSettings[] = {
    {"Paper_State", "状态", {{"0", "开放"}, {"1", "关闭"}}},
    {"Paper_Practise", "用途", {{"0", "考试"}, {"1", "练习（显示参考答案）"}}},
    {"Paper_ReDo", "重考", {{"1", "允许重考"}, {"0", "不允许重考"}}},
    {"Paper_QuestionTrue", "考题", {{"0", "每次重新抽题"}, {"1", "考题固定"}}},
    {"Paper_Check", "交卷", {{"1", "须全部作答"}, {"0", "允许有未答题"}}},
    {"Paper_Vacancy", "填空题判分", {{"0", "自动判分"}, {"1", "人工判分"}}},
    {"Paper_ChangeOption", "选项顺序", {{"0", "不打乱"}, {"1", "打乱选择题选项"}}},
};

// Paper_Type, Paper_Vacancy and Paper_Practise are rewritten by PaperEdit only with
// PaperNow 1, as the points and counts are.
bool KeptWithoutPaperNow(const Setting& setting) {
  // Paper_Type is not tested because it is no entry of kSettings; Write draws it as radio buttons,
  // which stand in the locked part anyway.
  return setting.field == "Paper_Vacancy" || setting.field == "Paper_Practise";
}

// Keeps the day and drops a time behind it: 2030-01-05 08:00:00 gives 2030-01-05, the form that a
// date input takes. A shorter text comes back unchanged.
std::string DateOnly(const std::string& stored) { return stored.substr(0, 10); }

// One form for two jobs: with paper_ empty it adds a paper and shows defaults, with a paper it
// edits and shows the stored values. The part methods return pieces of markup, and Write puts them
// in order and sends them.
class PaperForm {
 public:
  PaperForm(AdminPage& admin, std::optional<Record> paper)
      : admin_(admin),
        paper_(std::move(paper)),
        paper_object_(admin.page.CreateObject("QuorixExam.Cls_Paper")) {
    // For a new paper the composition keeps its initial values, so the methods test paper_ before
    // they take anything from it.
    if (paper_) composition_ = CompositionOf(*paper_);
  }
  void Write();

 private:
  std::string Value(std::string_view column, std::string_view fallback) const;
  // `extra`: the input's further attributes, the page's own markup.
  Html Input(std::string_view field, std::string_view label, std::string_view type,
             const std::string& value, std::string_view extra = "");
  Html SettingSelect(const Setting& setting);
  Html ClassChoice();
  Html Points();
  Html DrawByType();
  Html DrawByCategory();
  Html BankCount(std::int64_t category, int type);

  AdminPage& admin_;
  std::optional<Record> paper_;
  ObjectRef paper_object_;  // QuorixExam.Cls_Paper, for the bank counts
  PaperComposition composition_;
};

void PaperForm::Write() {
  const Date today = quorix::Today();
  const std::string start = DateOnly(FormatDate(today));
  // The default end is 30 days on, in seconds: 30 * 86400 = 2592000. Both default dates are used
  // only for a new paper.
  const std::string end = DateOnly(FormatDate(Date{today.seconds + 30 * 86400}));
  Html html(Raw("<section class=\"Fragment\">\n<h2>"));
  html << (paper_ ? "修改考试" : "添加考试")
       << Raw("</h2>\n<form class=\"Panel PaperForm\" data-post action=\"/admin/")
       << Raw(paper_ ? "PaperEdit.asp" : "PaperAdd.asp") << Raw("\">") << TokenField(admin_.login);
  // The id travels in the form itself, since the address of PaperEdit carries none; PaperEditPage
  // reads it back for the check of ownership.
  if (paper_) {
    (html << Raw("<input type=\"hidden\" name=\"Id\""))
            .Attribute("value", std::to_string(paper_->Whole("Paper_Id")))
        << Raw(">");
  }
  html << Raw("\n<fieldset><legend>基本设置</legend>\n")
       << Input("Paper_Name", "考试名称", "text", Value("Paper_Name", ""), " maxlength=\"255\"")
       << Input("Paper_StartTime", "开始日期", "date",
                paper_ ? DateOnly(paper_->Text("Paper_StartTime")) : start)
       << Input("Paper_EndTime", "结束日期", "date",
                paper_ ? DateOnly(paper_->Text("Paper_EndTime")) : end)
       << Input("Paper_ExamTime", "考试时长（分钟，0为不限时）", "number",
                Value("Paper_ExamTime", "60"), " min=\"0\"");
  // On edit, the settings PaperEdit keeps unless PaperNow is 1 stand with the points.
  for (const Setting& setting : kSettings) {
    // A new paper gets all settings here. On an edit the two that depend on PaperNow are left out
    // and follow in the locked part, so each setting stands in the form exactly once.
    if (!paper_ || !KeptWithoutPaperNow(setting)) html << SettingSelect(setting);
  }
  html << Input("Paper_FileType", "操作题可上传的文件类型（用/分隔）", "text",
                Value("Paper_FileType", "doc/docx/xls/xlsx/ppt/pptx/txt/pdf/zip/rar/jpg/png"))
       << ClassChoice() << Raw("</fieldset>\n");
  // A browser does not post the fields of a disabled fieldset, so without the tick none of the
  // locked values reach the server. The checkbox stands before the fieldset because inside it
  // would be disabled too. The fieldset stays open across the points and the drawing tables and is
  // closed after them.
  if (paper_) {
    // Disabled until the box is ticked, so nothing typed there is dropped unseen.
    html << Raw(
        "<p><label class=\"Inline\"><input type=\"checkbox\" name=\"PaperNow\" value=\"1\" "
        "data-unlock> 同时修改分值、抽题方式与题量</label></p>\n<fieldset class=\"Locked\" "
        "data-locked disabled><legend>分值、抽题方式与题量（勾选上面的选项后才能修改）</legend>\n");
    for (const Setting& setting : kSettings) {
      if (KeptWithoutPaperNow(setting)) html << SettingSelect(setting);
    }
  }
  html << Points() << Raw("<fieldset><legend>抽题</legend>\n");
  // A new paper starts with drawing by type. The value decides which radio button is checked.
  const int draw_type = paper_ ? composition_.draw_type : 0;
  for (const auto& [value, label] : {std::pair{0, "按题型从全部题库抽题"}, {1, "按分类抽题"}}) {
    html << Raw("<label class=\"Inline\"><input type=\"radio\" name=\"Paper_Type\" value=\"")
         << value << Raw(value == draw_type ? "\" checked> " : "\"> ") << label << Raw("</label> ");
  }
  // Both tables are written whatever the draw type is, each marked with its data-draw number.
  // Their fields have different names, so they do not clash in the post.
  html << DrawByType() << DrawByCategory() << Raw("</fieldset>\n");
  if (paper_) html << Raw("</fieldset>\n");
  html << Raw(
      "<p><button class=\"Button\" type=\"submit\">保存</button></p>\n"
      "<p class=\"Message\" data-message role=\"status\"></p>\n</form>\n</section>\n");
  // The qualifier is needed: inside the class, Write finds the member without parameters and hides
  // the function of the namespace.
  site::Write(admin_.page, html);
}

// The stored value for an edit, as the administrator typed it (the free texts are
// stored HTML-encoded); the default for a new paper.
std::string PaperForm::Value(std::string_view column, std::string_view fallback) const {
  // The fallback is returned as it is, because only stored texts are encoded and need the decoding
  // below.
  if (!paper_) return std::string(fallback);
  return admin_.page.Call(admin_.fun, "HTMLDncode", paper_->Text(column)).ToText();
}

Html PaperForm::Input(std::string_view field, std::string_view label, std::string_view type,
                      const std::string& value, std::string_view extra) {
  Html html(Raw("<label>"));
  (html << label << Raw("<input")).Attribute("type", type).Attribute("name", field);
  html.Attribute("value", value) << Raw(extra) << Raw("></label>\n");
  return html;
}

// The current value is the stored one or, for a new paper, the first choice, so the order of the
// choices in kSettings sets the default. Reordering them there changes what new papers start with.
Html PaperForm::SettingSelect(const Setting& setting) {
  const std::string current =
      paper_ ? paper_->Text(setting.field) : std::string(setting.choices.begin()->value);
  Html html(Raw("<label>"));
  (html << setting.label << Raw("<select")).Attribute("name", setting.field) << Raw(">");
  for (const Choice& choice : setting.choices) {
    (html << Raw("<option")).Attribute("value", choice.value)
        << Raw(admin_.page.Call(admin_.fun, "BeSelect", std::string(choice.value), current)
                   .ToText())
        << Raw(">") << choice.label << Raw("</option>");
  }
  html << Raw("</select></label>\n");
  return html;
}

// Who may take the exam: set when the paper is added, not changed afterwards.
Html PaperForm::ClassChoice() {
  // On an edit the range of examinees is shown as text with no input, so the form posts nothing
  // for it.
  if (paper_) {
    return Html(Raw("<p class=\"Hint\">考生范围："))
           << (paper_->Whole("Paper_ExamType") == 1
                   ? "指定班级 " + paper_->Text("Paper_ExamClasses")
                   : std::string("所有考生"))
           << "（添加后不能修改）" << Raw("</p>\n");
  }
  Html html(
      Raw("<label>考生范围<select name=\"Paper_ExamType\"><option value=\"0\">所有考生</option>"
          "<option value=\"1\">指定班级</option></select></label>\n<div class=\"Classes\" "
          "data-classes>"));
  // All the checkboxes share one name, so the ticked classes arrive as several values of a single
  // field.
  for (const Record& classes : admin_.data.accounts.Classes()) {
    (html << Raw("<label class=\"Inline\"><input type=\"checkbox\" name=\"Paper_ExamClasses\""))
            .Attribute("value", std::to_string(classes.Whole("Classes_Id")))
        << Raw("> ") << classes.Text("Department_Name") + classes.Text("Classes_Name")
        << Raw("</label> ");
  }
  html << Raw("</div>\n");
  return html;
}

Html PaperForm::Points() {
  Html html(Raw("<fieldset><legend>每题分值</legend>\n<div class=\"Grid\">"));
  for (int t = 0; t < kQuestionTypes; ++t) {
    // The points are shown as the composition's text and not formatted from a number, so they
    // appear just as they were read. The fields are called Num0, Num1 and so on, by the type's
    // index.
    const std::string value = paper_ ? composition_.points_text[t] : "";
    html << Input("Num" + std::to_string(t), kQuestionTypeNames[t], "text", value,
                  " inputmode=\"decimal\" size=\"5\"");
  }
  // A percentage of 0 leaves the box empty, the same as for a new paper.
  const std::string percent = paper_ && composition_.partial_percent > 0
                                  ? std::to_string(composition_.partial_percent)
                                  : "";
  html << Input("Paper_Multiselect", "多选题部分正确给分（%）", "text", percent,
                " inputmode=\"numeric\" size=\"5\"")
       << Raw("</div></fieldset>\n");
  return html;
}

Html PaperForm::DrawByType() {
  Html html(
      Raw("<div data-draw=\"0\"><table class=\"List\"><thead><tr><th>题型</th><th>抽题数</th>"
          "<th>题库</th></tr></thead><tbody>"));
  for (int t = 0; t < kQuestionTypes; ++t) {
    // The counts are taken over only when the paper draws by type; for one that draws by category
    // this table stays blank. A count of 0 is also shown as an empty box.
    const std::int64_t count =
        paper_ && composition_.draw_type == 0 ? composition_.type_counts[t] : 0;
    (html << Raw("<tr><td>") << kQuestionTypeNames[t] << Raw("</td><td><input"))
            .Attribute("name", "All" + std::to_string(t))
            .Attribute("value", count > 0 ? std::to_string(count) : "")
            .Attribute("aria-label", std::string(kQuestionTypeNames[t]) + "抽题数")
        << Raw(" inputmode=\"numeric\" size=\"5\"></td><td>") << BankCount(0, t)
        << Raw("</td></tr>");
  }
  html << Raw("</tbody></table></div>\n");
  return html;
}

Html PaperForm::DrawByCategory() {
  // Sorts the stored counts by category id so that each row below can look up its own. Should a
  // category occur twice in the composition, the later counts replace the earlier ones.
  std::map<std::int64_t, std::array<std::int64_t, kQuestionTypes>> stored;
  if (paper_ && composition_.draw_type == 1) {
    for (const CategoryCounts& segment : composition_.category_counts) {
      stored[segment.category_id] = segment.counts;
    }
  }
  Html html(Raw("<div data-draw=\"1\"><table class=\"List Counts\"><thead><tr><th>分类</th>"));
  for (std::string_view name : kQuestionTypeNames) html << Raw("<th>") << name << Raw("</th>");
  html << Raw("</tr></thead><tbody>");
  // The rows come from the bank's categories and not from the paper, so a new category appears
  // with empty boxes, and a stored one that the bank no longer has gets no row.
  for (const Record& category : admin_.data.bank.Categories()) {
    const std::int64_t id = category.Whole("QuestionCategory_Id");
    const std::string name = category.Text("QuestionCategory_Name");
    html << Raw("<tr><td>") << name << Raw("</td>");
    for (int t = 0; t < kQuestionTypes; ++t) {
      // The contains test comes first because operator[] would add an empty entry for each missing
      // category. The field name joins both numbers, with the A keeping them apart: category 12
      // and type 3 give Category12A3.
      const std::int64_t count = stored.contains(id) ? stored[id][t] : 0;
      (html << Raw("<td><input"))
              .Attribute("name", "Category" + std::to_string(id) + "A" + std::to_string(t))
              .Attribute("value", count > 0 ? std::to_string(count) : "")
              .Attribute("aria-label", name + std::string(kQuestionTypeNames[t]) + "抽题数")
          << Raw(" inputmode=\"numeric\" size=\"3\"> ") << BankCount(id, t) << Raw("</td>");
    }
    html << Raw("</tr>");
  }
  html << Raw("</tbody></table></div>\n");
  return html;
}

// Makes one library call for each cell of both tables. With six types and ten categories that is 6
// + 60 = 66 calls for one form, so anything slow added here is multiplied. DrawByType passes
// category 0, as its table draws from the whole bank.
Html PaperForm::BankCount(std::int64_t category, int type) {
  Variant category_id = Variant::FromInt64(category);
  Variant question_type = static_cast<std::int32_t>(type);
  const Variant count =
      admin_.page.Call(paper_object_, "GetCategoryCount", category_id, question_type);
  return Html(Raw("<span class=\"Bank\" data-bank=\""))
         << category << "-" << type << Raw("\">共") << count.ToText() << Raw("题</span>");
}

void PaperFormPage(host::Page& page) {
  AdminPage admin(page);
  const auto id = KeyOf(page.QueryString("Id"));
  std::optional<Record> paper;
  // Without a readable Id this is the form for a new paper. With one, the paper must exist before
  // its ownership is checked, so a missing paper gets its own answer and not a refusal.
  if (id) {
    paper = admin.data.papers.Find(*id);
    if (!paper) return AnswerMissing(page, "考试不存在！");
    admin.RequireOwnPaper(*paper);
  }
  PaperForm(admin, std::move(paper)).Write();
}

void PaperListPage(host::Page& page) {
  AdminPage admin(page);
  StoredText stored(page);
  Html html(
      Raw("<section class=\"Fragment\" id=\"PaperListPage\" data-url=\"/admin/PaperList.asp\">\n"
          "<h2>考试列表</h2>\n<p class=\"Message\" data-message role=\"status\"></p>\n"
          "<div class=\"Scroll\"><table class=\"List\" id=\"PaperList\">"
          "<thead><tr><th>编号</th><th>名称</th><th>开放日期</th><th>状态</th><th>抽题</th>"
          "<th>题量</th><th>满分</th><th>时长</th><th>操作</th></tr></thead><tbody>\n"));
  // The list holds every paper, whoever added it; PaperFormPage refuses the ones that a type 3
  // administrator may not edit. The question about deleting names the number of results, which is
  // counted anew for each row.
  for (const Record& paper : admin.data.papers.All()) {
    std::int64_t questions = 0;
    for (int t = 0; t < kQuestionTypes; ++t) {
      questions += paper.Whole(kQuestionCountColumns[t]);
    }
    const std::int64_t id = paper.Whole("Paper_Id");
    const std::int64_t minutes = paper.Whole("Paper_ExamTime");
    // Decoded once, since the name is used both in the table cell and in the questions that the
    // copy and delete buttons ask.
    const std::string name = stored(paper.Text("Paper_Name"));
    html << Raw("<tr><td>") << id << Raw("</td><td>") << name << Raw("</td><td>")
         << DateOnly(paper.Text("Paper_StartTime")) << " 至 "
         << DateOnly(paper.Text("Paper_EndTime")) << Raw("</td><td>")
         << (paper.Whole("Paper_State") == 0 ? "开放" : "关闭") << Raw("</td><td>")
         << (paper.Whole("Paper_Type") == 1 ? "按分类" : "按题型") << Raw("</td><td>") << questions
         << Raw("</td><td>") << FormatNumber(paper.Number("Paper_AllNum")) << Raw("</td><td>")
         << (minutes > 0 ? std::to_string(minutes) + "分钟" : std::string("不限时"))
         << Raw("</td><td class=\"Actions\"><a href=\"javascript:void(0);\" "
                "onclick=\"SetRContent('MainRight','/admin/PaperForm.asp?Id=")
         << id << Raw("');\">编辑</a> ") << ReportLinks(id) << Raw(" ")
         << LoadLink("/admin/PaperAccounts.asp?Id=" + std::to_string(id), "临时帐号") << Raw(" ")
         << DeleteButton("/admin/PaperCopy.asp?Id=" + std::to_string(id),
                         "复制考试“" + name + "”吗？", "复制")
         << Raw(" ")
         << DeleteButton("/admin/PaperDel.asp?Id=" + std::to_string(id),
                         "确定删除考试“" + name + "”吗？它的考试数据库、临时帐号和" +
                             std::to_string(admin.data.paper_upkeep.CountResults(id)) +
                             "份成绩将一并删除，且无法恢复。")
         << Raw("</td></tr>\n");
  }
  html << Raw("</tbody></table></div>\n</section>\n");
  Write(page, html);
}

// The exam database is made before PaperAdd writes the row and put in place once the
// row has its id: a database that cannot be made leaves no paper without one. Should
// the placing fail, the row goes again.
void PaperAddPage(host::Page& page) {
  if (!AcceptAdminPost(page)) return;
  NewExamDatabase database(page.application().Value("ConnStr2"));
  const ObjectRef paper = page.CreateObject("QuorixExam.Cls_Paper");
  const Variant added = page.Call(paper, "PaperAdd");
  // Only a positive number is the id of a new row. With any other result no paper was added, and
  // the prepared database is not put in place.
  if (!added.IsNumber() || added.ToInt64() <= 0) return;
  try {
    database.Place(added.ToInt64());
  } catch (const Error&) {
    // AcceptAdminPost keeps its site data to itself, so the data is opened here, and only when the
    // placing has failed. The lock is taken before the row is removed and lasts to the end of the
    // block. The bare throw then passes the same error on, so the failure still shows.
    SiteData data = OpenSiteData(page);
    const ApplicationLock lock(page.application());
    data.paper_upkeep.Remove(added.ToInt64());
    throw;
  }
}

void PaperEditPage(host::Page& page) {
  // This check has to come before PaperEdit writes anything. An unreadable id or a missing paper
  // passes it, and the call of StatusOfMissingRow at the end is there for a row that was not
  // found.
  AdminPage(page).RequireOwnPaper(KeyOf(page.Form("Id")));
  // An unticked checkbox is not posted at all, so its absence reads as 0 and the method leaves the
  // points, the counts and the draw type as they are.
  const std::int16_t paper_now = page.Form("PaperNow") == "1" ? 1 : 0;
  AnswerWithMethod(page, "QuorixExam.Cls_Paper", "PaperEdit", paper_now);
  StatusOfMissingRow(page);
}

}  // namespace

// These paths also appear in the form's action, the edit link and the list's data-url, so they
// have to be changed together.
void RegisterAdminPaperPages(host::PageRegistry& pages) {
  pages.Add("/admin/PaperList.asp", &PaperListPage);
  pages.Add("/admin/PaperForm.asp", &PaperFormPage);
  pages.Add("/admin/PaperAdd.asp", &PaperAddPage);
  pages.Add("/admin/PaperEdit.asp", &PaperEditPage);
}

}  // namespace quorix::site
