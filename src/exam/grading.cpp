#include "exam/grading.h"

#include <utility>

#include "exam/exam_text.h"
#include "quorix/variant.h"

namespace quorix::exam {
namespace {

constexpr std::string_view kGradedLine = "    <p style=\"margin-top:5px;\">";
constexpr std::string_view kRight = "<span style=\"color:green\">正确</span>";
constexpr std::string_view kWrong = "<span style=\"color:red\">错误&nbsp;&nbsp;正确答案：";
constexpr std::string_view kPartly = "<span style=\"color:red\">部分正确，给分";
constexpr std::string_view kByHand = "<span style=\"color:red\">人工判分</span>";
constexpr std::string_view kReference = "    <p style=\"margin-top:5px;\">正确答案：";
constexpr std::string_view kPartlyRest = "%&nbsp;&nbsp;正确答案：";
constexpr std::string_view kSpanEnd = "</span>";
constexpr std::string_view kVerdictGap = "&nbsp;&nbsp;";
constexpr std::string_view kOptionLine = "    <p>";
constexpr std::string_view kShownStart = "（&nbsp;";
constexpr std::string_view kShownEnd = "&nbsp;）";
constexpr std::string_view kLetterSeparator = "、";

constexpr std::array<std::string_view, kQuestionTypes> kUnansweredPrefixes = {
    "判断题“", "单选题“", "多选题“", "填空题“", "简答题“", "操作题“"};
constexpr std::string_view kUnansweredEnd = "”未作答！";

// An answer goes into the record's fields; a "^" there could spell the record's
// separator, so it is written as its character reference, which shows the same.
std::string ForRecord(std::string_view answer) { return ReplaceAll(answer, "^", "&#94;"); }

std::string Wrong(std::string_view correct) {
  return std::string(kWrong).append(correct).append(kSpanEnd);
}

}  // namespace

SheetGrader::SheetGrader(const ExamPaper& paper, bool completeness_demanded, HtmlEncoder encode)
    : paper_(paper), completeness_demanded_(completeness_demanded), encode_(std::move(encode)) {}

std::optional<std::string> SheetGrader::Grade(const SheetQuestion& question,
                                              const std::string& posted) {
  std::string answer = Normalised(question.type, posted);
  if (answer.empty()) {
    if (completeness_demanded_) {
      const std::string title = question.type <= kFillIn
                                    ? ReplaceAll(question.row.title, kBlankMarker, "")
                                    : question.row.title;
      return std::string(kUnansweredPrefixes[question.type]) + title + std::string(kUnansweredEnd);
    }
    answer = kNotAnswered;
  }
  const double correct_before = question.type <= kFillIn ? correct_[question.type] : 0;
  if (question.type <= kFillIn) {
    GradeByMarking(question, answer);
  } else {
    CollectForPerson(question, answer);
  }
  KeepVerdict(question, correct_before);
  return std::nullopt;
}

void SheetGrader::KeepVerdict(const SheetQuestion& question, double correct_before) {
  const auto id = ParseWholeNumber(question.id);
  if (!id) return;
  for (const QuestionVerdict& seen : verdicts_) {
    if (seen.id == *id) return;
  }
  QuestionVerdict verdict;
  verdict.id = *id;
  verdict.type = question.type;
  if (question.type >= kShortAnswer || FillInByHand(question.type)) {
    verdict.listed_answer = last_listed_;
  } else {
    verdict.share = correct_[question.type] - correct_before;
  }
  verdicts_.push_back(std::move(verdict));
}

// Marked types compare without blanks and with the letter separator that the bank
// stores; a set of check boxes arrives as "A, C" and becomes A、C.
std::string SheetGrader::Normalised(int type, const std::string& posted) const {
  if (type <= kFillIn) {
    return encode_(ReplaceAll(ReplaceAll(posted, " ", ""), ",", kLetterSeparator));
  }
  return RemoveEvery(encode_(posted), {kAnswerSeparator, kEntrySeparator});
}

void SheetGrader::GradeByMarking(const SheetQuestion& question, const std::string& answer) {
  const QuestionRow& row = question.row;
  const bool right = answer == row.answer;
  std::string verdict;
  if (question.type == kMultipleChoice) {
    verdict = ChoiceVerdict(question, answer);
  } else if (FillInByHand(question.type)) {
    verdict = kByHand;
  } else {
    if (right) correct_[question.type] += 1;
    verdict = right ? std::string(kRight) : Wrong(row.answer);
  }
  if (question.type == kFillIn) AddToList(question.type, question.id, answer);

  const std::string shown = std::string(kShownStart) + ForRecord(answer) + std::string(kShownEnd);
  html_.append(kGradedLine).append(std::to_string(question.number)).append(".");
  html_.append(ReplaceAll(row.title, kBlankMarker, shown)).append(kVerdictGap).append(verdict);
  html_.append(kParagraphEnd);
  if (question.type == kSingleChoice || question.type == kMultipleChoice) {
    const std::vector<std::string_view> options = OptionsOf(row.content);
    for (std::size_t p = 0; p < options.size(); ++p) {
      html_.append(kOptionLine);
      if (options[p].find(kImageTag) != std::string_view::npos) {
        html_.append(LetterOf(p)).append(".");
      }
      html_.append(options[p]).append(kParagraphEnd);
    }
  }
}

// Partial credit needs one chosen letter of the correct answer; an empty piece (a
// stray separator) chooses nothing.
std::string SheetGrader::ChoiceVerdict(const SheetQuestion& question, const std::string& answer) {
  const std::string& correct = question.row.answer;
  if (answer == correct) {
    correct_[kMultipleChoice] += 1;
    return std::string(kRight);
  }
  const std::int64_t percent = paper_.composition.partial_percent;
  if (percent > 0) {
    for (std::string_view piece : SplitText(answer, kLetterSeparator)) {
      if (piece.empty() || correct.find(piece) == std::string::npos) continue;
      correct_[kMultipleChoice] += static_cast<double>(percent) / 100;
      return std::string(kPartly) + std::to_string(percent) + std::string(kPartlyRest) + correct +
             std::string(kSpanEnd);
    }
  }
  return Wrong(correct);
}

void SheetGrader::CollectForPerson(const SheetQuestion& question, const std::string& answer) {
  AddToList(question.type, question.id, answer);
  html_.append(kGradedLine).append(std::to_string(question.number)).append(".");
  html_.append(question.row.title).append(kParagraphEnd);
  html_.append(kGradedLine).append(ForRecord(answer)).append(kParagraphEnd);
  if (paper_.practise == 1)
    html_.append(kReference).append(question.row.content).append(kParagraphEnd);
}

// A list entry is id, separator, answer; the list's own separators are taken out of
// the answer so that the list reads back as it was written. A "|" left in the answer
// could still spell a separator together with the one beside it ("cccddd|x" after
// "|aaabbb|"), so it is written as its character reference, which shows the same; so
// is the first letter of an answer that is the entry separator without its "|"s,
// which the two separators around it would complete.
void SheetGrader::AddToList(int type, std::string_view id, std::string_view answer) {
  std::string& list = answer_lists_[type];
  if (!list.empty()) list += kEntrySeparator;
  list.append(id).append(kAnswerSeparator);
  std::string listed = ReplaceAll(
      ForRecord(RemoveEvery(answer, {kAnswerSeparator, kEntrySeparator})), "|", "&#124;");
  if (listed == kEntrySeparator.substr(1, kEntrySeparator.size() - 2)) {
    listed.replace(0, 1, "&#" + std::to_string(static_cast<int>(listed[0])) + ";");
  }
  list += listed;
  last_listed_ = std::move(listed);
}

std::string SheetGrader::Record() const {
  std::string record = html_;
  for (int type = kTrueFalse; type <= kFillIn; ++type) {
    record.append(kRecordSeparator).append(FormatNumber(correct_[type]));
  }
  for (int type = kFillIn; type <= kPracticalTask; ++type) {
    record.append(kRecordSeparator).append(answer_lists_[type]);
  }
  return record;
}

SheetGrading GradeSheet(const ExamPaper& paper, bool completeness_demanded, const SheetLists& lists,
                        Connection& bank, const PostedValue& posted, HtmlEncoder encode) {
  SheetGrader sheet(paper, completeness_demanded, std::move(encode));
  SheetGrading graded;
  std::string field(kAnswerField);
  WalkSheet(
      paper.composition, lists, bank, [&](std::string_view heading) { sheet.Heading(heading); },
      [&](const SheetQuestion& question) {
        field.resize(kAnswerField.size());
        field.append(question.id);
        graded.refusal = sheet.Grade(question, posted(field));
        return !graded.refusal;
      },
      [&](const MissingEntry& entry) {
        graded.missing.push_back(
            {entry.type, static_cast<int>(entry.section), entry.number, std::string(entry.id)});
      });
  if (graded.refusal) {
    graded.missing.clear();
    return graded;
  }
  graded.record = sheet.Record();
  graded.verdicts = sheet.TakeVerdicts();
  return graded;
}

}  // namespace quorix::exam
