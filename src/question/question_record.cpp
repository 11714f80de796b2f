#include "quorix/question_record.h"

#include <algorithm>
#include <iterator>

#include "quorix/error.h"
#include "quorix/variant.h"

namespace quorix::question {
namespace {

std::size_t Occurrences(std::string_view text, std::string_view mark) {
  std::size_t count = 0;
  for (std::size_t at = text.find(mark); at != std::string_view::npos;
       at = text.find(mark, at + mark.size())) {
    ++count;
  }
  return count;
}

// The messages of one way of marking. The form reports an empty answer before a second
// bracket pair, the import the other way round.
struct MarkingRules {
  std::string_view no_brackets;
  std::string_view empty_answer;
  bool two_regions_first;
  bool trim;
  bool upper_case;
};

constexpr std::string_view kTwoRegions =
    "试题标题中有两个用中文括号扩起的区域，请将非答案区域的中文括号改为英文括号！";

const MarkingRules& RulesOf(Operation operation) {
  static constexpr MarkingRules kAdd{"未找到答案标识，请按格式填写！",
                                     "未找到试题答案，请按规则填写试题标题！", false, false, false};
  static constexpr MarkingRules kEdit{"未找到答案标识，请按格式填写！",
                                      "未找到试题答案，请按规则填写试题标题！", false, true, false};
  static constexpr MarkingRules kImport{"未找到试题答案，请按格式填写！",
                                        "未找到试题答案，请按格式填写！", true, true, true};
  switch (operation) {
    case Operation::kAdd:
      return kAdd;
    case Operation::kEdit:
      return kEdit;
    case Operation::kImport:
      break;
  }
  return kImport;
}

bool HasTwoRegions(std::string_view title) {
  return Occurrences(title, kAnswerOpen) > 1 || Occurrences(title, kAnswerClose) > 1;
}

// The text after the first opening bracket, up to the first closing bracket after it
// (to the end of the title when none follows).
std::string_view RawRegion(std::string_view title) {
  const std::size_t open = title.find(kAnswerOpen);
  const std::size_t start = open + kAnswerOpen.size();
  const std::size_t close = title.find(kAnswerClose, start);
  return title.substr(start,
                      close == std::string_view::npos ? std::string_view::npos : close - start);
}

// The entities that HTMLEncode writes; upper-casing keeps their names, so that an
// encoded answer stays one that an encoded post can equal.
constexpr std::string_view kEncodedEntities[] = {"&lt;", "&gt;", "&quot;", "&#39;", "&nbsp;"};

std::string UpperCaseLetters(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  while (!text.empty()) {
    const auto entity = std::find_if(std::begin(kEncodedEntities), std::end(kEncodedEntities),
                                     [&](std::string_view e) { return text.starts_with(e); });
    const std::size_t kept = entity == std::end(kEncodedEntities) ? 1 : entity->size();
    if (kept == 1 && text[0] >= 'a' && text[0] <= 'z') {
      upper += static_cast<char>(text[0] - 'a' + 'A');
    } else {
      upper.append(text.substr(0, kept));
    }
    text.remove_prefix(kept);
  }
  return upper;
}

}  // namespace

std::string NormaliseParagraphs(std::string_view text) {
  std::string result(text);
  result = ReplaceAll(result, "<p></p>", "");
  result = ReplaceAll(result, "</p>\r\n<p>", kLineBreak);
  result = ReplaceAll(result, "<p>", "");
  result = ReplaceAll(result, "</p>", "");
  return result;
}

std::optional<int> AnswerCarryingType(std::string_view posted_type) {
  if (!IsNumericText(posted_type)) return std::nullopt;
  // Judged as the whole-number column will hold it, so that "2.5" is stored as the
  // multiple-choice question (type 2) that it is then treated as. A number beyond
  // any type is left to the store, whose error names the column.
  double value;
  try {
    value = RoundHalfEven(ParseNumber(posted_type));
  } catch (const Error&) {
    return std::nullopt;
  }
  for (int type = kTrueFalse; type <= kFillIn; ++type) {
    if (value == type) return type;
  }
  return std::nullopt;
}

Extraction ExtractAnswer(std::string_view title, Operation operation) {
  const MarkingRules& rules = RulesOf(operation);
  if (title.find(kAnswerOpen) == std::string_view::npos ||
      title.find(kAnswerClose) == std::string_view::npos) {
    return {rules.no_brackets, {}};
  }
  if (rules.two_regions_first && HasTwoRegions(title)) return {kTwoRegions, {}};
  const std::string_view raw = RawRegion(title);
  std::string answer(rules.trim ? TrimSpaces(raw) : raw);
  if (rules.upper_case) answer = UpperCaseLetters(answer);
  if (answer.empty()) return {rules.empty_answer, {}};
  if (!rules.two_regions_first && HasTwoRegions(title)) return {kTwoRegions, {}};

  std::string stored_title(title);
  stored_title = ReplaceAll(stored_title, Concat({kAnswerOpen, raw, kAnswerClose}), kBlankMarker);
  return {{}, {std::move(answer), std::move(stored_title)}};
}

bool RefinesType(Operation operation, int type) {
  return type == kSingleChoice || (type == kMultipleChoice && operation == Operation::kEdit);
}

int RefineType(Operation operation, int type, std::string_view answer) {
  if (!RefinesType(operation, type)) return type;
  return answer.find(kLetterSeparator) != std::string_view::npos ? kMultipleChoice : kSingleChoice;
}

bool IsTrueFalseAnswer(std::string_view answer) { return answer == "对" || answer == "错"; }

std::optional<std::vector<std::int64_t>> ParseIdList(std::string_view posted) {
  std::string list;
  for (char c : posted) {
    if (c != ' ') list += c;
  }
  if (list.empty()) return std::nullopt;
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view item = std::string_view(list).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    if (std::optional<std::int64_t> id = ParseWholeNumber(item)) ids.push_back(*id);
    if (comma == std::string::npos) return ids;
    start = comma + 1;
  }
}

}  // namespace quorix::question
