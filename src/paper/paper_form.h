// Text rules of the paper form that need no page: trimming, the class list, the
// upload types that an examinee may send, and numbers as the form's checks read them.
#pragma once

#include <string>
#include <string_view>

#include "quorix/text.h"

namespace quorix::paper {

// Without any blank: the class ids arrive joined by ", " when several are chosen.
std::string RemoveBlanks(std::string_view text);

// The "/"-separated upload types without the empty ones and without every one that
// occurs inside the list of script types (letter case ignored), in posted order. The
// test is containment, so "js" and "as" go as well: a type that names part of a
// script type could still be served as one.
std::string FilterFileTypes(std::string_view file_types);

// The value of a text that IsNumericText accepts; a value beyond the range of a
// double is an infinity of its sign, so that it compares as the huge number it is.
double NumberValue(std::string_view numeric_text);

}  // namespace quorix::paper
