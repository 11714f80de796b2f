// Small text operations of the exam pages: trimming, replacing and the lists of ids.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "quorix/text.h"

namespace quorix::exam {

// Removes every occurrence of the markers, also those that a removal joins together
// ("|aaa|aaabbb|bbb|" leaves nothing), in one pass over the text.
std::string RemoveEvery(std::string_view text, std::initializer_list<std::string_view> markers);

// The text without its first character (a whole UTF-8 sequence); empty stays empty.
std::string_view WithoutFirstCharacter(std::string_view text);

}  // namespace quorix::exam
