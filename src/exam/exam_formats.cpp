#include "quorix/exam_formats.h"

#include "quorix/error.h"

namespace quorix {

std::array<std::string, kQuestionTypes> SplitDrawnSet(std::string_view drawn) {
  const std::vector<std::string_view> lists = SplitText(drawn, kDrawnSetSeparator);
  if (lists.size() != kQuestionTypes) {
    throw Error("The drawn question set has " + std::to_string(lists.size()) +
                " lists instead of six");
  }
  std::array<std::string, kQuestionTypes> out;
  for (std::size_t t = 0; t < out.size(); ++t) out[t] = std::string(lists[t]);
  return out;
}

std::array<std::string_view, kGradingRecordFields> SplitGradingRecord(std::string_view record) {
  const std::vector<std::string_view> fields = SplitText(record, kRecordSeparator);
  if (fields.size() != kGradingRecordFields) {
    throw Error("The grading record has " + std::to_string(fields.size()) +
                " fields instead of eight");
  }
  std::array<std::string_view, kGradingRecordFields> out;
  for (std::size_t f = 0; f < out.size(); ++f) out[f] = fields[f];
  return out;
}

}  // namespace quorix
