// The question import: the pasted text previewed block by block (title, type, answer,
// the fault the library's import reports, whether the bank has the title), stored on
// confirmation only while no block is faulty, all blocks in one transaction, and the
// count stored reported. The page documents its format with one example per type.
#include <string>

#include "pages/admin_forms.h"
#include "pages/pages.h"
#include "pages/question_import_preview.h"
#include "pages/site_page.h"
#include "quorix/question_types.h"
#include "quorix/text.h"

namespace quorix::site {
namespace {

// One example per type, as typed into the text box.
constexpr std::string_view kExamples[] = {
    "地球绕太阳公转（对）\n解析：地球每年绕太阳转一圈。",
    "下列城市中，首都是（B）\nA、上海\nB、北京\nC、广州",
    "以下属于水果的是（A、C）\nA、苹果\nB、白菜\nC、香蕉",
    "中国的首都是（北京）。\n解析：北京是中华人民共和国的首都。",
    "简述光合作用的过程。\n参考答案：绿色植物利用光能，把二氧化碳和水合成有机物，并放出氧气。",
    "用表格软件制作一张课程表并上传。\n要求：包含星期一至星期五，每天六节课。",
};

void ImportFormPage(AdminPage& admin) {
  Html html(
      Raw("<section class=\"Fragment\" id=\"QuestionImport\">\n<h2>导入试题</h2>\n"
          "<form class=\"Panel\" data-post data-html action=\"/admin/QuestionImport.asp\">"));
  html << TokenField(admin.login)
       << Raw("\n<p class=\"Row\"><label>分类 <select name=\"Question_Category\">")
       << CategoryOptions(admin, 0, false)
       << Raw("</select></label><label>题型 <select name=\"Question_Type\">")
       << TypeOptions(admin, 0, false)
       << Raw("</select></label></p>\n<p><label>试题内容<textarea name=\"Question_Content\" "
              "rows=\"14\"></textarea></label></p>\n<p><button class=\"Button\" type=\"submit\" "
              "name=\"Step\" value=\"Preview\">预览</button> <button class=\"Button\" "
              "type=\"submit\" name=\"Step\" value=\"Store\">确认导入</button></p>\n"
              "<p class=\"Message\" data-message role=\"status\"></p>\n<div data-result></div>\n"
              "</form>\n<h3>格式</h3>\n<p "
              "class=\"Hint\">一次导入一种题型、一个分类。每题第一行是题目；"
              "判断题、选择题、填空题把答案写在中文括号（）里（判断题写“对”或“错”，多选题如"
              "（A、C），字母大小写均可）；题目中其他地方的括号请用英文括号()"
              "。其后各行是选项（每行一个，"
              "以字母开头）或参考答案。题与题之间空一行。判断题、填空题后面的各行会保存，但不给考生"
              "看到；只导入一道这样的题时，也请在题目后另起一行。已有相同题目的试题会跳过。</p>\n"
              "<div class=\"Examples\">");
  for (int t = 0; t < 6; ++t) {
    html << Raw("<div><h4>") << kQuestionTypeNames[static_cast<std::size_t>(t)] << Raw("</h4><pre>")
         << kExamples[t] << Raw("</pre></div>");
  }
  html << Raw("</div>\n</section>\n");
  Write(admin.page, html);
}

// The block texts are the library's stored HTML (HTML-encoded text, so no markup but
// its line breaks and the blank marker): shown as HTML, as the sheet shows them.
Html PreviewTable(const ImportPreview& preview) {
  Html html(
      Raw("<table class=\"List\" id=\"ImportBlocks\"><thead><tr><th>题</th><th>题目</th>"
          "<th>题型</th><th>答案</th><th>结果</th></tr></thead><tbody>\n"));
  for (const ImportBlock& block : preview.blocks) {
    html << Raw(block.fault.empty() ? "<tr><td>" : "<tr class=\"Faulty\"><td>")
         << static_cast<std::int64_t>(block.number) << Raw("</td><td class=\"Title\">")
         << Raw(block.fault.empty() ? block.title : block.fault) << Raw("</td><td>");
    if (block.fault.empty()) {
      html << (block.type >= 0 && block.type < kQuestionTypes
                   ? kQuestionTypeNames[static_cast<std::size_t>(block.type)]
                   : "其他")
           << Raw("</td><td>") << Raw(block.answer.value_or("")) << Raw("</td><td>")
           << (block.duplicate ? "已有相同题目，跳过" : "将导入");
    } else {
      html << Raw("</td><td></td><td>") << "有误";
    }
    html << Raw("</td></tr>\n");
  }
  html << Raw("</tbody></table>\n");
  return html;
}

void StoreBlocks(AdminPage& admin, const ImportPreview& preview, std::int64_t category) {
  Connection& db = admin.data.db();
  for (const ImportBlock& block : preview.blocks) {
    if (block.duplicate) continue;
    const Variant answer = block.answer ? Variant(*block.answer) : Variant::Null();
    const Variant row[] = {block.title,   answer,     block.content,
                           Key(category), block.type, Key(admin.login.account.id)};
    db.Execute(
        "INSERT INTO Question (Question_Title, Question_Answer, Question_Content, "
        "Question_Category, Question_Type, Question_Admin) VALUES (?, ?, ?, ?, ?, ?)",
        row);
  }
}

void QuestionImportPage(host::Page& page) {
  AdminPage admin(page);
  if (!page.IsPost()) return ImportFormPage(admin);
  const bool store = page.Form("Step") == "Store";
  const std::string category = page.Form("Question_Category");
  // The application lock that every writer of the Question table takes, and one
  // transaction: the blocks compared with the bank are the blocks stored.
  const ApplicationLock lock(page.application());
  Transaction transaction(admin.data.db());
  const ImportPreview preview =
      PreviewImport(page.Form("Question_Content"), category, page.Form("Question_Type"),
                    [&admin](const std::string& title) { return admin.data.bank.HasTitle(title); });
  Html html(Raw("<p class=\"Message"));
  if (!preview.refusal.empty()) {
    html << Raw("\">") << preview.refusal << Raw("</p>\n");
    return Write(page, html);
  }
  const auto skipped =
      static_cast<std::int64_t>(preview.blocks.size() - preview.faulty - preview.to_store);
  const auto count = static_cast<std::int64_t>(preview.to_store);
  if (preview.faulty > 0) {
    html << Raw("\">") << "有" << static_cast<std::int64_t>(preview.faulty)
         << "道题有误，请改正后再导入；在此之前不会保存任何试题。";
  } else if (store && preview.Storable()) {
    StoreBlocks(admin, preview, *ParseWholeNumber(TrimSpaces(category)));
    transaction.Commit();
    html << Raw(" Done\">") << "导入成功！保存了" << count << "道试题"
         << (skipped > 0 ? "，跳过" + std::to_string(skipped) + "道已有的试题。" : "。");
  } else if (count == 0) {
    html << Raw("\">") << "没有可导入的新试题（" << skipped << "道已有相同题目）。";
  } else {
    html << Raw(" Done\">") << "共" << static_cast<std::int64_t>(preview.blocks.size())
         << "道题，将导入" << count << "道"
         << (skipped > 0 ? "，跳过" + std::to_string(skipped) + "道" : "")
         << "。确认无误后请点“确认导入”。";
  }
  html << Raw("</p>\n") << PreviewTable(preview);
  Write(page, html);
}

}  // namespace

void RegisterImportPages(host::PageRegistry& pages) {
  pages.Add("/admin/QuestionImport.asp", &QuestionImportPage);
}

}  // namespace quorix::site
