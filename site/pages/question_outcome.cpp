#include "pages/question_outcome.h"

#include "exam/exam_paper.h"
#include "exam/grading.h"
#include "exam/sheet_markup.h"
#include "quorix/database.h"
#include "quorix/error.h"

namespace quorix::site {
namespace {

// Fill-ins are graded by the library unless the paper leaves them to a person.
bool ByHand(int type, const exam::ExamPaper& paper) {
  return type >= 4 || (type == 3 && paper.vacancy != 0);
}

std::string AnswerOfRecord(const GradedSheet& one, int type) {
  const std::string& list = type == 3   ? one.fill_in_answers
                            : type == 4 ? one.short_answers
                                        : one.practical_answers;
  const std::vector<ListedAnswer> answers = ParseAnswerList(list);
  return answers.empty() ? std::string() : answers.front().answer;
}

}  // namespace

std::vector<QuestionOutcome> GradeEachQuestion(host::Page& page, const Record& paper_row,
                                               const std::array<std::string, kQuestionTypes>& lists,
                                               const PostedAnswer& posted) {
  exam::ExamPaper paper;
  paper.composition = CompositionOf(paper_row);
  paper.practise = paper_row.Whole("Paper_Practise");
  paper.vacancy = paper_row.Whole("Paper_Vacancy");
  const ObjectRef fun = page.CreateObject("QuorixExam.Cls_Fun");
  const exam::HtmlEncoder encode = [&page, &fun](const std::string& text) {
    return page.Call(fun, "HTMLEncode", text).ToText();
  };
  exam::SheetLists views;
  for (int t = 0; t < kQuestionTypes; ++t) views[t] = lists[t];

  Connection db;
  db.Open(page.application().Value("ConnStr"));
  Recordset rs;
  std::vector<QuestionOutcome> outcomes;
  exam::WalkSheet(
      paper.composition, views, rs, db, [](std::string_view) {},
      [&](const exam::SheetQuestion& question) {
        const auto id = ParseWholeNumber(question.id);
        if (!id) return true;
        for (const QuestionOutcome& seen : outcomes) {
          if (seen.question_id == *id) return true;  // drawn twice: counted once
        }
        exam::GradedSheet alone(paper, false, encode);
        alone.Grade(question, posted(std::string(exam::kAnswerField).append(question.id)));
        const GradedSheet graded = ParseGradingRecord(alone.Record());
        QuestionOutcome outcome;
        outcome.question_id = *id;
        outcome.type = question.type;
        outcome.position = static_cast<int>(outcomes.size());
        outcome.max_points = PointsOf(paper.composition, question.type);
        outcome.by_hand = ByHand(question.type, paper);
        if (!outcome.by_hand) {
          outcome.points =
              graded.counts[static_cast<std::size_t>(question.type)] * outcome.max_points;
        } else {
          outcome.answer = AnswerOfRecord(graded, question.type);
          if (outcome.max_points == 0) outcome.points = 0.0;
        }
        outcomes.push_back(std::move(outcome));
        return true;
      });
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
  for (std::string_view entry : SplitText(list, exam::kEntrySeparator)) {
    const std::size_t at = entry.find(exam::kAnswerSeparator);
    if (at == std::string_view::npos) continue;
    const auto id = ParseWholeNumber(entry.substr(0, at));
    if (!id) continue;
    answers.push_back({*id, std::string(entry.substr(at + exam::kAnswerSeparator.size()))});
  }
  return answers;
}

}  // namespace quorix::site
