/*
 * Refuses a choice question whose answer letters do not fit its options or its type: the answer is
 * cut from the title, the content is split into options, each letter is checked in turn, and the
 * number of letters comes last.
 */
#include "pages/question_checks.h"

#include <vector>

#include "quorix/question_record.h"

namespace quorix::site {

std::string ChoiceAnswerFault(std::string_view title, std::string_view content,
                              std::string_view type, bool edit) {
  using namespace question;
  const std::string_view trimmed_type = TrimSpaces(type);
  if (trimmed_type != "1" && trimmed_type != "2") return "";
  const Extraction extraction =
      ExtractAnswer(NormaliseParagraphs(title), edit ? Operation::kEdit : Operation::kAdd);
  if (!extraction.ok()) return "";
  const std::string options_text = NormaliseParagraphs(TrimSpaces(content));
  // Blank lines at the end are dropped below and do not count as options; blank ones in between
  // still do.
  std::vector<std::string_view> options = SplitText(options_text, kLineBreak);
  while (!options.empty() && TrimSpaces(options.back()).empty()) options.pop_back();

  const std::vector<std::string_view> letters =
      SplitText(extraction.marked.answer, kLetterSeparator);
  char previous = 0;
  for (const std::string_view letter : letters) {
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z') {
      return "选择题的答案须是大写的选项字母，如（B）或（A、C）！";
    }
    // With four options, D gives 3 and passes, while E gives 4 and is refused.
    const auto place = static_cast<std::size_t>(letter[0] - 'A');
    if (place >= options.size()) {
      return "答案" + std::string(letter) + "不是已有的选项（共" + std::to_string(options.size()) +
             "个选项）！";
    }
    // Each letter must be greater than the one before, so A after A and A after C are both
    // refused.
    if (letter[0] <= previous) return "多选题答案的字母须按顺序且不重复，如（A、C）！";
    previous = letter[0];
  }
  if (trimmed_type == "1" && letters.size() > 1) {
    return "单选题只能有一个答案；有多个答案请选择“多选题”！";
  }
  if (trimmed_type == "2" && letters.size() < 2) {
    return "多选题至少要有两个答案；只有一个答案请选择“单选题”！";
  }
  return "";
}

}  // namespace quorix::site
