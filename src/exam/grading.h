// Grading of a submitted answer sheet: the verdict of every question, the graded
// sheet's markup, the counts of correct answers and the answers kept for a person.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exam/exam_paper.h"
#include "exam/sheet_markup.h"
#include "quorix/exam_formats.h"
#include "quorix/question_grading.h"

namespace quorix::exam {

// What an empty answer is graded as when the sheet may be incomplete.
inline constexpr std::string_view kNotAnswered = "未填";

// The page's HTMLEncode, through which every answer passes.
using HtmlEncoder = std::function<std::string(const std::string&)>;

class SheetGrader {
 public:
  SheetGrader(const ExamPaper& paper, bool completeness_demanded, HtmlEncoder encode);

  void Heading(std::string_view heading) { html_ += heading; }

  // Grades the question with the posted value of its answer field. When the answer is
  // empty and completeness is demanded, the sheet is refused: answers the message that
  // names the question, and grades nothing.
  std::optional<std::string> Grade(const SheetQuestion& question, const std::string& posted);

  // The grading record: the graded sheet, the four counts and the three answer lists.
  std::string Record() const;

  // What each question graded so far earned, in order; an id graded twice counts once.
  std::vector<QuestionVerdict> TakeVerdicts() { return std::move(verdicts_); }

 private:
  std::string Normalised(int type, const std::string& posted) const;
  std::string ChoiceVerdict(const SheetQuestion& question, const std::string& answer);
  void AddToList(int type, std::string_view id, std::string_view answer);
  void KeepVerdict(const SheetQuestion& question, double correct_before);
  // A fill-in that the paper leaves to a person (Paper_Vacancy).
  bool FillInByHand(int type) const { return type == kFillIn && paper_.vacancy != 0; }
  void GradeByMarking(const SheetQuestion& question, const std::string& answer);
  void CollectForPerson(const SheetQuestion& question, const std::string& answer);

  const ExamPaper& paper_;
  const bool completeness_demanded_;
  HtmlEncoder encode_;
  std::string html_;
  // Correct answers of the marked types 0 to 3; multiple choice adds partial credit.
  std::array<double, kFillIn + 1> correct_{};
  // The answers of fill-in, short-answer and practical questions, by type.
  std::array<std::string, kQuestionTypes> answer_lists_;
  std::string last_listed_;  // the answer that AddToList listed last
  std::vector<QuestionVerdict> verdicts_;
};

// Grades the sheet of `lists` against the questions of `bank`. A refusal (an answer
// missing where completeness is demanded) leaves the rest of the grading empty.
SheetGrading GradeSheet(const ExamPaper& paper, bool completeness_demanded, const SheetLists& lists,
                        Connection& bank, const PostedValue& posted, HtmlEncoder encode);

}  // namespace quorix::exam
