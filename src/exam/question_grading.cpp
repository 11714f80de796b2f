#include "quorix/question_grading.h"

#include "exam/grading.h"
#include "exam/sheet_markup.h"
#include "quorix/exam_formats.h"
#include "quorix/text.h"

namespace quorix {
namespace {

bool LeftToAPerson(int type, const GradingSettings& settings) {
  return type >= kShortAnswer || (type == kFillIn && settings.vacancy != 0);
}

// The answer of the one entry of a grading record's answer list.
std::string ListedAnswer(std::string_view list) {
  const std::size_t at = list.find(kAnswerSeparator);
  return at == std::string_view::npos ? std::string()
                                      : std::string(list.substr(at + kAnswerSeparator.size()));
}

}  // namespace

std::vector<QuestionVerdict> GradeEachQuestion(Connection& main_db, const GradingSettings& settings,
                                               const std::array<std::string, kQuestionTypes>& lists,
                                               const PostedValue& posted,
                                               const TextEncoder& encode) {
  exam::ExamPaper paper;
  paper.composition = settings.composition;
  paper.practise = settings.practise;
  paper.vacancy = settings.vacancy;
  exam::SheetLists views;
  for (int t = 0; t < kQuestionTypes; ++t) views[t] = lists[t];
  std::vector<QuestionVerdict> verdicts;
  exam::WalkSheet(
      paper.composition, views, main_db, [](std::string_view) {},
      [&](const exam::SheetQuestion& question) {
        const auto id = ParseWholeNumber(question.id);
        if (!id) return true;
        for (const QuestionVerdict& seen : verdicts) {
          if (seen.id == *id) return true;
        }
        exam::SheetGrader alone(paper, false, encode);
        alone.Grade(question, posted(std::string(exam::kAnswerField).append(question.id)));
        const std::string record = alone.Record();
        const auto fields = SplitGradingRecord(record);
        QuestionVerdict verdict;
        verdict.id = *id;
        verdict.type = question.type;
        if (LeftToAPerson(question.type, settings)) {
          verdict.listed_answer =
              ListedAnswer(fields[kFillInAnswersField + (question.type - kFillIn)]);
        } else {
          verdict.share = ParseNumber(fields[kTrueFalseCorrectField + question.type]);
        }
        verdicts.push_back(std::move(verdict));
        return true;
      });
  return verdicts;
}

}  // namespace quorix
