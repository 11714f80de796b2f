#include "quorix/question_import.h"

#include "quorix/question_record.h"

namespace quorix::question {
namespace {

constexpr std::string_view kBlockSeparator = "<p></p>";

// The block without its title line: the lines after the first break, as they are
// (a later line equal to the title stays an option).
std::string_view ContentOf(std::string_view block) {
  const std::size_t line_end = block.find(kLineBreak);
  if (line_end == std::string_view::npos) return {};
  return block.substr(line_end + kLineBreak.size());
}

// One block as a question, or the message that stops the import at it.
struct BlockReading {
  MarkedQuestion question;
  std::string fault;
};

BlockReading ReadBlock(std::string_view block, std::optional<int> answer_type) {
  BlockReading reading;
  MarkedQuestion& question = reading.question;
  const std::string_view title = block.substr(0, block.find(kLineBreak));
  question.title = title;
  question.content = ContentOf(block);
  if (!answer_type) return reading;

  Extraction extraction = ExtractAnswer(title, Operation::kImport);
  if (!extraction.ok()) {
    reading.fault = std::string(title) + std::string(extraction.failure);
    return reading;
  }
  question.title = std::move(extraction.marked.stored_title);
  question.type = RefineType(Operation::kImport, *answer_type, extraction.marked.answer);
  if (*question.type == kTrueFalse && !IsTrueFalseAnswer(extraction.marked.answer)) {
    reading.fault = question.title + std::string(kTrueFalseMessage);
    return reading;
  }
  question.answer = std::move(extraction.marked.answer);
  return reading;
}

}  // namespace

ImportPlan PlanImport(std::string_view encoded_text, std::string_view posted_type) {
  const std::optional<int> answer_type = AnswerCarryingType(posted_type);
  ImportPlan plan;
  for (std::string_view block : SplitText(encoded_text, kBlockSeparator)) {
    if (block.empty()) continue;
    BlockReading reading = ReadBlock(block, answer_type);
    if (!reading.fault.empty()) {
      plan.fault = std::move(reading.fault);
      break;
    }
    plan.questions.push_back(std::move(reading.question));
  }
  return plan;
}

}  // namespace quorix::question
