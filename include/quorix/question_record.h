// The question record's stored formats: how a typed title with its answer between
// full-width brackets becomes a stored title, answer and type, and how the editor's
// paragraphs become lines. Pure text work; the database steps are Cls_Question's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/question_types.h"
#include "quorix/text.h"

namespace quorix::question {

// Takes the place of the bracketed answer in a stored title.
inline constexpr std::string_view kBlankMarker = "（&nbsp;&nbsp;）";
inline constexpr std::string_view kAnswerOpen = "（";
inline constexpr std::string_view kAnswerClose = "）";
// Separates the option lines of a choice question, and the lines of an imported block.
inline constexpr std::string_view kLineBreak = "<br />";
// Separates the letters of a multiple-choice answer.
inline constexpr std::string_view kLetterSeparator = "、";

inline constexpr std::string_view kTrueFalseMessage = "判断题答案必须是对或者错！";

// The three roads by which a question enters the bank; they differ in how the answer
// is cut out and how a choice question's type is refined.
enum class Operation { kAdd, kEdit, kImport };

// The editor's paragraphs become lines joined by "<br />"; empty paragraphs vanish.
std::string NormaliseParagraphs(std::string_view text);

// Whether the posted type (a numeric text) carries an answer in its title: 0 to 3.
// Answers that code, or nothing for types 4, 5 and any other number.
std::optional<int> AnswerCarryingType(std::string_view posted_type);

struct MarkedTitle {
  std::string answer;
  std::string stored_title;  // the title with the answer region blanked
};

// The answer cut out of a typed title, or the message that refuses the title.
struct Extraction {
  std::string_view failure;  // empty on success
  MarkedTitle marked;
  bool ok() const { return failure.empty(); }
};

// Cuts the answer out of the title of a question of type 0 to 3. Add keeps the answer
// as typed, edit trims its blanks, import trims and upper-cases it; the form (add,
// edit) and the import answer the same faults with different messages and order.
Extraction ExtractAnswer(std::string_view title, Operation operation);

// The stored type of a choice question: the letter separator decides between single
// (1) and multiple (2) choice, for the posted types that the operation refines.
bool RefinesType(Operation operation, int type);
int RefineType(Operation operation, int type, std::string_view answer);

// A true/false answer is exactly "对" or "错".
bool IsTrueFalseAnswer(std::string_view answer);

// A question ready to store, as the form or the import gives it after the marking.
struct MarkedQuestion {
  std::string title;  // blanked for types 0 to 3
  std::string content;
  std::optional<std::string> answer;  // types 0 to 3 only
  std::optional<int> type;            // types 0 to 3 after refinement; else the posted type
};

// The ids of a bulk delete: whole numbers separated by single commas, blanks anywhere
// ignored. Nothing when the list is empty or malformed. An id too large for any key
// is kept out of the list, as it names no row.
std::optional<std::vector<std::int64_t>> ParseIdList(std::string_view posted);

}  // namespace quorix::question
