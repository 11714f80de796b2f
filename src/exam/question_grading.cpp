/*
 * Adapts the public grading interface to the exam code: a paper's columns are reduced to settings,
 * from which a sheet can later be graded without the columns.
 */
#include "quorix/question_grading.h"

#include "exam/exam_paper.h"
#include "exam/grading.h"
#include "exam/sheet_markup.h"

namespace quorix {

GradingSettings ReadGradingSettings(const PaperColumn& column) {
  const exam::ExamPaper paper = exam::ReadPaper(column);
  GradingSettings settings;
  settings.composition = paper.composition;
  settings.check = paper.check;
  settings.practise = paper.practise;
  settings.vacancy = paper.vacancy;
  return settings;
}

SheetGrading GradeSheet(Connection& bank, const GradingSettings& settings, bool timed_out,
                        const std::array<std::string, kQuestionTypes>& lists,
                        const PostedValue& posted, const TextEncoder& encode) {
  // The name and change_option keep their defaults, since grading reads neither.
  exam::ExamPaper paper;
  paper.composition = settings.composition;
  paper.check = settings.check;
  paper.practise = settings.practise;
  paper.vacancy = settings.vacancy;
  exam::SheetLists views;
  for (int t = 0; t < kQuestionTypes; ++t) views[t] = lists[t];
  // With check 1, an empty answer refuses the sheet, but once timed_out is true it is graded as
  // kNotAnswered instead.
  return exam::GradeSheet(paper, paper.check != 0 && !timed_out, views, bank, posted, encode);
}

}  // namespace quorix
