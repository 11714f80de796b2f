// Each question of a drawn set graded on its own by the rules of GetFraction, for pages
// that keep what every question earned (reports, the marking of written answers).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/composition.h"
#include "quorix/database.h"
#include "quorix/question_types.h"

namespace quorix {

struct GradingSettings {
  PaperComposition composition;
  std::int64_t practise = 0;  // Paper_Practise
  std::int64_t vacancy = 0;   // Paper_Vacancy: not 0 leaves fill-ins to a person
};

struct QuestionVerdict {
  std::int64_t id = 0;
  int type = 0;
  // The share of the question's points earned, 0 to 1 (a multiple choice may earn part);
  // none for an answer left to a person.
  std::optional<double> share;
  // Left to a person: the answer as the grading record lists it.
  std::string listed_answer;
};

// The posted value of an answer field ("QuestionA" and the id).
using PostedValue = std::function<std::string(std::string_view field)>;
// The page's HTMLEncode, through which every answer passes.
using TextEncoder = std::function<std::string(const std::string&)>;

// The verdict of every question of `lists` (the six drawn lists) that the bank of
// `main_db` still holds, in the order of the sheet; an id drawn twice counts once.
// An empty answer is graded as not answered.
std::vector<QuestionVerdict> GradeEachQuestion(Connection& main_db, const GradingSettings& settings,
                                               const std::array<std::string, kQuestionTypes>& lists,
                                               const PostedValue& posted,
                                               const TextEncoder& encode);

}  // namespace quorix
