/*
 * Pins the two text formats exam data travels in: a drawn set is six lists split at "||", and a
 * grading record is eight fields split at a longer marker. Any other number of pieces is refused
 * with an Error.
 */
#include "quorix/exam_formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorix/error.h"

namespace quorix {
namespace {

using ::testing::HasSubstr;

TEST(ExamFormatsTest, DrawnSetSplitsIntoSixListsOrIsRefused) {
  // A list without ids is still a lone comma, so it keeps its place among the six.
  EXPECT_EQ(SplitDrawnSet(",1,2,||,||,7,||,||,||,"),
            (std::array<std::string, kQuestionTypes>{",1,2,", ",", ",7,", ",", ",", ","}));
  const struct {
    std::string_view drawn, message;
  } refused[] = {
      {"", "has 1 lists"},
      {",1,||,||,||,||,", "has 5 lists"},
      {",||,||,||,||,||,||,", "has 7 lists"},
  };
  // Empty text counts as one list, and six separators make seven.
  for (const auto& c : refused) {
    try {
      SplitDrawnSet(c.drawn);
      ADD_FAILURE() << "accepted: " << c.drawn;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.drawn;
    }
  }
}

TEST(ExamFormatsTest, GradingRecordFieldsAreNamedInTheirOrder) {
  const std::string record =
      "<p>sheet</p>-^123AA456^-1-^123AA456^-0-^123AA456^-1.5-^123AA456^-"
      "2-^123AA456^-7|aaabbb|北京-^123AA456^-9|aaabbb|abc-^123AA456^-";
  const auto fields = SplitGradingRecord(record);
  EXPECT_EQ(fields[kGradedSheetField], "<p>sheet</p>");
  EXPECT_EQ(fields[kTrueFalseCorrectField], "1");
  EXPECT_EQ(fields[kSingleChoiceCorrectField], "0");
  EXPECT_EQ(fields[kMultipleChoiceCorrectField], "1.5");
  EXPECT_EQ(fields[kFillInCorrectField], "2");
  EXPECT_EQ(fields[kFillInAnswersField], "7|aaabbb|北京");
  EXPECT_EQ(fields[kShortAnswerAnswersField], "9|aaabbb|abc");
  EXPECT_EQ(fields[kPracticalTaskAnswersField], "");
  // Two fields are too few, and a further separator makes nine.
  EXPECT_THROW(SplitGradingRecord("<p>sheet</p>-^123AA456^-1"), Error);
  EXPECT_THROW(SplitGradingRecord(record + "-^123AA456^-"), Error);
}

}  // namespace
}  // namespace quorix
