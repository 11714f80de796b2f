/*
 * Runs an import of pasted questions without storing anything: the text is encoded, checked as a
 * whole and split into blocks, and PlanImport reads each block on its own. A refusal of the whole
 * text returns with no blocks, while a faulty block is only counted, so the later ones are still
 * examined.
 */
#include "pages/question_import_preview.h"

#include <set>

#include "pages/library_text.h"
#include "quorix/question_import.h"
#include "quorix/variant.h"

namespace quorix::site {
namespace {

constexpr std::string_view kBlockSeparator = "<p></p>";
constexpr int kMostWidth = 100000;

bool IsNumber(std::string_view text) {
  const std::string_view trimmed = TrimSpaces(text);
  return !trimmed.empty() && ParseWholeNumber(trimmed).has_value();
}

}  // namespace

// The blocks are split here; each is read by the library's own import reading, one
// block at a time, so that every block's fault is the one the import would report.
ImportPreview PreviewImport(std::string_view text, std::string_view category, std::string_view type,
                            const std::function<bool(const std::string&)>& title_stored) {
  ImportPreview preview;
  const std::string encoded = LibraryEncoded(TrimSpaces(text));
  const int width = LibraryWidth(encoded);
  // The first check that fails gives the message, so a text that is too long and also lacks a
  // category is refused for the category.
  if (!IsNumber(category))
    preview.refusal = "请选择试题分类！";
  else if (!IsNumber(type))
    preview.refusal = "导入试题类型获取失败！";
  else if (width < 1)
    preview.refusal = "请输入导入内容！";
  else if (width > kMostWidth)
    preview.refusal = "导入内容不能大于100000个字符！";
  else if (encoded.find("<br />") == std::string::npos)
    preview.refusal = "导入格式有误！";
  if (!preview.refusal.empty()) return preview;

  const std::string posted_type(TrimSpaces(type));
  std::set<std::string> seen;
  for (const std::string_view block : SplitText(encoded, kBlockSeparator)) {
    if (block.empty()) continue;
    ImportBlock entry;
    entry.number = preview.blocks.size() + 1;
    const question::ImportPlan plan = question::PlanImport(block, posted_type);
    if (!plan.fault.empty()) {
      entry.fault = plan.fault;
      // Without a line break in the block, find returns npos and the whole block becomes the
      // title.
      entry.title = std::string(block.substr(0, block.find("<br />")));
      ++preview.faulty;
    } else {
      const question::MarkedQuestion& marked = plan.questions.at(0);
      entry.title = marked.title;
      entry.content = marked.content;
      entry.answer = marked.answer;
      // IsNumber has already accepted the type, so the fallback parse has a value here.
      entry.type = marked.type.value_or(static_cast<int>(*ParseWholeNumber(posted_type)));
      // The insertion fails when an earlier block had the title, and title_stored is then not
      // asked.
      entry.duplicate = !seen.insert(entry.title).second || title_stored(entry.title);
      preview.to_store += !entry.duplicate;
    }
    preview.blocks.push_back(std::move(entry));
  }
  return preview;
}

}  // namespace quorix::site
