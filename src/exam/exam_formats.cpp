#include "quorix/exam_formats.h"

#include "quorix/error.h"

namespace quorix {
namespace {

// The N pieces of a text joined by the separator; `what` and `pieces` name them in the
// error for a text of another shape.
template <std::size_t N>
std::array<std::string_view, N> SplitExactly(std::string_view text, std::string_view separator,
                                             std::string_view what, std::string_view pieces) {
  const std::vector<std::string_view> found = SplitText(text, separator);
  if (found.size() != N) {
    throw Error(Concat({"The ", what, " has ", std::to_string(found.size()), " ", pieces,
                        " instead of ", std::to_string(N)}));
  }
  std::array<std::string_view, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = found[i];
  return out;
}

}  // namespace

std::array<std::string, kQuestionTypes> SplitDrawnSet(std::string_view drawn) {
  const auto lists =
      SplitExactly<kQuestionTypes>(drawn, kDrawnSetSeparator, "drawn question set", "lists");
  std::array<std::string, kQuestionTypes> out;
  for (std::size_t t = 0; t < out.size(); ++t) out[t] = std::string(lists[t]);
  return out;
}

std::array<std::string_view, kGradingRecordFields> SplitGradingRecord(std::string_view record) {
  return SplitExactly<kGradingRecordFields>(record, kRecordSeparator, "grading record", "fields");
}

}  // namespace quorix
