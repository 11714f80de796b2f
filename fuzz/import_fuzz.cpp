// The question import as ImporDo reads it (trimmed, HTML-encoded, planned block by
// block): any pasted text plans without a fault of its own, and every planned
// question, written back as a block of a new import, plans as the same row.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/cls_fun.h"
#include "fuzz_check.h"
#include "quorix/question_import.h"
#include "quorix/text.h"

namespace {

using quorix::question::MarkedQuestion;

constexpr std::string_view kBlock = "<p></p>";

// The title as it was typed: the answer back between the brackets of the blank.
std::string TypedTitle(const MarkedQuestion& question) {
  std::string title = question.title;
  const std::size_t at = title.find(quorix::question::kBlankMarker);
  if (question.answer && at != std::string::npos) {
    title.replace(at, quorix::question::kBlankMarker.size(),
                  std::string(quorix::question::kAnswerOpen) + *question.answer +
                      std::string(quorix::question::kAnswerClose));
  }
  return title;
}

// The block that stores the question: its typed title, then its lines.
std::string BlockOf(const MarkedQuestion& question) {
  return TypedTitle(question) + std::string(quorix::question::kLineBreak) + question.content;
}

// A row comes back from its block unless the block cannot say it: a title whose
// closing bracket came first is stored without the blank (the answer has no place to
// go back to), and lines that hold the title line itself are read as the title again.
bool Rewritable(const MarkedQuestion& question) {
  if (question.answer && question.title.find(quorix::question::kBlankMarker) == std::string::npos) {
    return false;
  }
  return question.content.find(TypedTitle(question) + std::string(quorix::question::kLineBreak)) ==
         std::string::npos;
}

bool SameRow(const MarkedQuestion& a, const MarkedQuestion& b) {
  return a.title == b.title && a.content == b.content && a.answer == b.answer && a.type == b.type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  static const auto fun = std::make_shared<quorix::Cls_Fun>();
  FuzzedDataProvider input(data, size);
  const std::string type = std::to_string(input.ConsumeIntegralInRange(0, 5));
  const std::string pasted = input.ConsumeRemainingBytesAsString();

  const std::string encoded = fun->HTMLEncode(std::string(quorix::TrimSpaces(pasted)));
  const quorix::question::ImportPlan plan = quorix::question::PlanImport(encoded, type);
  for (const MarkedQuestion& question : plan.questions) {
    Check(question.title.find(quorix::question::kLineBreak) == std::string::npos &&
              question.content.find(kBlock) == std::string::npos,
          "a title is one line and a block one question", question.title);
    if (!Rewritable(question)) continue;
    const quorix::question::ImportPlan again =
        quorix::question::PlanImport(BlockOf(question), type);
    Check(again.fault.empty() && again.questions.size() == 1 &&
              SameRow(again.questions.front(), question),
          "a stored block re-imports to the same row", BlockOf(question));
  }
  return 0;
}
