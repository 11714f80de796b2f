// The grading of a posted sheet against a random question set: whatever the examinee
// posts, the record has its eight fields, the counts stay within the questions of
// their type, and each answer list holds one entry per question, under its id.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/cls_fun.h"
#include "exam/grading.h"
#include "fuzz_check.h"
#include "quorix/exam_formats.h"
#include "quorix/text.h"

namespace {

using namespace quorix::exam;
using quorix::kAnswerSeparator;
using quorix::kEntrySeparator;
using quorix::kFillIn;
using quorix::kPracticalTask;
using quorix::kRecordSeparator;

// Bank texts as the bank holds them: anything but the "^" of the record's separator,
// which administrators' titles are trusted not to hold.
std::string BankText(FuzzedDataProvider& input, std::size_t most) {
  std::string text = input.ConsumeRandomLengthString(most);
  for (char& c : text) {
    if (c == '^') c = '~';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  static const auto fun = std::make_shared<quorix::Cls_Fun>();
  FuzzedDataProvider input(data, size);

  ExamPaper paper;
  paper.composition.partial_percent = input.ConsumeIntegralInRange<std::int64_t>(0, 100);
  paper.vacancy = input.ConsumeIntegralInRange(0, 1);
  paper.practise = input.ConsumeIntegralInRange(0, 1);
  const bool demanded = input.ConsumeBool();
  SheetGrader sheet(paper, demanded, [](const std::string& text) { return fun->HTMLEncode(text); });

  std::deque<QuestionRow> rows;  // the sheet's questions view them
  std::deque<std::string> ids;
  std::array<int, quorix::kQuestionTypes> graded{};
  std::array<std::vector<std::string>, quorix::kQuestionTypes> graded_ids;
  const int count = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    const int type = input.ConsumeIntegralInRange(0, quorix::kQuestionTypes - 1);
    QuestionRow& row = rows.emplace_back();
    row.title = BankText(input, 40) + std::string(kBlankMarker);
    row.answer = input.ConsumeBool() ? "A、C" : BankText(input, 8);
    row.content = BankText(input, 60);
    const std::string& id =
        ids.emplace_back(std::to_string(input.ConsumeIntegral<std::uint16_t>()));
    const std::string posted = input.ConsumeRandomLengthString(40);
    if (const auto refusal = sheet.Grade(SheetQuestion{type, i + 1, id, row}, posted)) {
      Check(demanded && refusal->ends_with("”未作答！"), "only a demanded answer refuses",
            *refusal);
      return 0;
    }
    ++graded[type];
    graded_ids[type].push_back(id);
  }

  const std::string record = sheet.Record();
  const std::vector<std::string_view> fields = quorix::SplitText(record, kRecordSeparator);
  Check(fields.size() == 8, "the record has eight fields", record);
  for (int type = 0; type <= kFillIn; ++type) {
    const double correct = std::stod(std::string(fields[1 + type]));
    Check(correct >= 0 && correct <= graded[type], "a count stays within its questions", record);
  }
  if (paper.vacancy != 0) Check(fields[4] == "0", "fill-ins graded by hand count nothing");
  for (int type = kFillIn; type <= kPracticalTask; ++type) {
    const std::string_view list = fields[5 + type - kFillIn];
    const std::vector<std::string_view> entries =
        list.empty() ? std::vector<std::string_view>() : quorix::SplitText(list, kEntrySeparator);
    Check(entries.size() == graded_ids[type].size(), "one list entry per question", record);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::vector<std::string_view> parts = quorix::SplitText(entries[e], kAnswerSeparator);
      Check(parts.size() == 2 && parts[0] == graded_ids[type][e],
            "an entry is the question's id and its answer", std::string(entries[e]));
    }
  }
  return 0;
}
