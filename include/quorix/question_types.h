// The six question types: their numbers, names and the paper columns that hold how
// many of each a paper draws. Every layer and the site read the types from here.
#pragma once

#include <array>
#include <string_view>

namespace quorix {

enum QuestionType : int {
  kTrueFalse = 0,
  kSingleChoice = 1,
  kMultipleChoice = 2,
  kFillIn = 3,
  kShortAnswer = 4,
  kPracticalTask = 5,
};

inline constexpr int kQuestionTypes = 6;

// The names that the pages and the answer sheet show, by type.
inline constexpr std::array<std::string_view, kQuestionTypes> kQuestionTypeNames = {
    "判断题", "单选题", "多选题", "填空题", "简答题", "操作题"};

// Paper_Question0..5: a paper's number of questions of each type.
inline constexpr std::array<std::string_view, kQuestionTypes> kQuestionCountColumns = {
    "Paper_Question0", "Paper_Question1", "Paper_Question2",
    "Paper_Question3", "Paper_Question4", "Paper_Question5"};

}  // namespace quorix
