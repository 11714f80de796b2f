/*
 * Derives the outcomes of questions by two routes that end in the same kind of list. OutcomesOf
 * converts the grading's verdicts: a share that is present becomes points at once, and a missing
 * one leaves the question to a person. HandOutcomesOf rebuilds only the hand-graded part from a
 * result's stored answer lists, which ParseAnswerList cuts into ids and answers.
 */
#include "pages/question_outcome.h"

#include "quorix/database.h"
#include "quorix/error.h"
#include "quorix/exam_formats.h"
#include "quorix/library_text.h"
#include "quorix/question_grading.h"
#include "quorix/text.h"

namespace quorix::site {
std::vector<QuestionOutcome> OutcomesOf(std::vector<QuestionVerdict> verdicts,
                                        const PaperComposition& composition) {
  std::vector<QuestionOutcome> outcomes;
  outcomes.reserve(verdicts.size());
  // Taken by non-const reference so that the listed answer can be moved out instead of copied.
  for (QuestionVerdict& verdict : verdicts) {
    QuestionOutcome outcome;
    outcome.question_id = verdict.id;
    outcome.type = verdict.type;
    outcome.position = static_cast<int>(outcomes.size());
    outcome.max_points = PointsOf(composition, verdict.type);
    outcome.by_hand = !verdict.share;
    if (verdict.share) {
      // The share is a fraction of the question's points: 0.5 of a question worth 4 earns 2.
      outcome.points = *verdict.share * outcome.max_points;
    } else {
      outcome.answer = std::move(verdict.listed_answer);
      if (outcome.max_points == 0) outcome.points = 0.0;
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::vector<QuestionOutcome> HandOutcomesOf(const Record& paper, const Record& result) {
  const PaperComposition composition = CompositionOf(paper);
  const std::pair<int, std::string_view> lists[] = {
      {3, "SiteResult_FillInAnswers"},
      {4, "SiteResult_ShortAnswers"},
      {5, "SiteResult_PracticalAnswers"},
  };
  std::vector<QuestionOutcome> outcomes;
  for (const auto& [type, column] : lists) {
    if (type == 3 && paper.Whole("Paper_Vacancy") == 0) continue;
    for (ListedAnswer& listed : ParseAnswerList(result.Text(column))) {
      QuestionOutcome outcome;
      outcome.question_id = listed.question_id;
      outcome.type = type;
      // Counts only the hand-graded answers rebuilt here, as the questions graded by the library
      // are not in these lists.
      outcome.position = static_cast<int>(outcomes.size());
      outcome.max_points = PointsOf(composition, type);
      outcome.by_hand = true;
      if (outcome.max_points == 0) outcome.points = 0.0;
      outcome.answer = std::move(listed.answer);
      outcomes.push_back(std::move(outcome));
    }
  }
  return outcomes;
}

std::vector<ListedAnswer> ParseAnswerList(std::string_view list) {
  std::vector<ListedAnswer> answers;
  if (list.empty()) return answers;
  for (std::string_view entry : SplitText(list, kEntrySeparator)) {
    // Only the first separator divides the entry, so an answer that contains the separator again
    // is kept whole. An entry without one, or without a numeric id before it, is skipped and the
    // rest are still read.
    const std::size_t at = entry.find(kAnswerSeparator);
    if (at == std::string_view::npos) continue;
    const auto id = ParseWholeNumber(entry.substr(0, at));
    if (!id) continue;
    answers.push_back({*id, std::string(entry.substr(at + kAnswerSeparator.size()))});
  }
  return answers;
}

}  // namespace quorix::site
