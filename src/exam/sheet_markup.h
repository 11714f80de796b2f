// What the answer sheet and the graded sheet share: the fixed markup of a section
// heading, the option letters, the marks of a stored question, and the road through a
// sheet's sections and questions.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exam/question_lookup.h"
#include "quorix/composition.h"
#include "quorix/database.h"
#include "quorix/question_record.h"
#include "quorix/question_types.h"

namespace quorix::exam {

inline constexpr std::string_view kSectionStart = "<div class=\"MainLine\">";
inline constexpr std::array<std::string_view, kQuestionTypes> kSectionNumerals = {"一", "二", "三",
                                                                                  "四", "五", "六"};
inline constexpr std::array<std::string_view, kQuestionTypes> kSectionTexts = {
    "、判断题（每题", "、单选题（每题", "、多选题（每题",
    "、填空题（每题", "、简答题（每题", "、操作题（每题"};
inline constexpr std::string_view kHeadingMiddle = "分，共";
inline constexpr std::string_view kHeadingEnd = "题）</div>";

// Where the answer stood in a stored title of types 0 to 3: the question record's mark.
using question::kBlankMarker;
inline constexpr std::string_view kOptionSeparator = "<br />";
// An option with an image is stored without its letter, so the sheet writes it.
inline constexpr std::string_view kImageTag = "<img ";
// Every answer control of a question is named this followed by the question's id.
inline constexpr std::string_view kAnswerField = "QuestionA";
inline constexpr std::string_view kParagraphEnd = "</p>";

// The letters of the options; a choice question shows at most this many options.
inline constexpr std::string_view kOptionLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline std::string_view LetterOf(std::size_t position) {
  return kOptionLetters.substr(position, 1);
}

// The option lines of a choice question in stored order: none for empty content, and
// no more than there are letters.
std::vector<std::string_view> OptionsOf(std::string_view content);

// The heading of a section: numeral, type, points per question and the paper's total.
std::string SectionHeading(std::size_t section, int type, const PaperComposition& composition);

using SheetLists = std::array<std::string_view, kQuestionTypes>;

struct SheetQuestion {
  int type = 0;
  int number = 0;       // from 1 within its section
  std::string_view id;  // as the list writes it
  const QuestionRow& row;
};

// An entry of a walked section that names no question: no whole number, or a question
// that the bank no longer holds (not an id repeated, which counts once).
struct MissingEntry {
  int type = 0;
  std::size_t section = 0;  // from 0, counting the sections walked
  int number = 0;           // the number it uses up, from 1 within its section
  std::string_view id;      // as the list writes it
};

// Visits every section whose total is above 0, in type order: its heading, then each
// entry of its list that names a question; an entry without one goes to `missing` and
// uses up its number. Stops as soon as `visit` answers false, and then answers false
// itself.
template <class Heading, class Visit, class Missing>
bool WalkSheet(const PaperComposition& composition, const SheetLists& lists, Connection& conn,
               Heading&& heading, Visit&& visit, Missing&& missing) {
  // The lists of the sections walked, looked up together.
  SheetLists walked{};
  for (int type = 0; type < kQuestionTypes; ++type) {
    if (composition.totals[type] > 0) walked[type] = lists[type];
  }
  const QuestionList questions(walked, conn);
  std::size_t section = 0;
  for (int type = 0; type < kQuestionTypes; ++type) {
    if (composition.totals[type] <= 0) continue;
    heading(SectionHeading(section, type, composition));
    int number = 1;
    for (const ListEntry& entry : questions.entries(static_cast<std::size_t>(type))) {
      if (!entry.question) {
        if (!entry.repeat) missing(MissingEntry{type, section, number, entry.id});
      } else if (!visit(SheetQuestion{type, number, entry.id, *entry.question})) {
        return false;
      }
      ++number;
    }
    ++section;
  }
  return true;
}

template <class Heading, class Visit>
bool WalkSheet(const PaperComposition& composition, const SheetLists& lists, Connection& conn,
               Heading&& heading, Visit&& visit) {
  return WalkSheet(composition, lists, conn, std::forward<Heading>(heading),
                   std::forward<Visit>(visit), [](const MissingEntry&) {});
}

}  // namespace quorix::exam
