// The site's checks of a choice question before the library stores it: the library
// takes any letters as the answer and refines a single choice with several letters
// into a multiple choice silently, which leaves questions no examinee can answer and
// type changes that do not happen.
#pragma once

#include <string>
#include <string_view>

namespace quorix::site {

// The message that refuses the posted question, or "" to let the library check and
// store it. Only types 1 and 2 are checked, and only a title whose answer the library
// can cut out (its own messages cover the rest). `edit` trims the answer as
// QuestionEdit does. Title and content are as posted (the editor's paragraphs).
std::string ChoiceAnswerFault(std::string_view title, std::string_view content,
                              std::string_view type, bool edit);

}  // namespace quorix::site
