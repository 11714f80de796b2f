// The library's own text forms, for programs that store or compare texts as the
// library does: the HTML encoding of Cls_Fun.HTMLEncode and the width that its
// length limits count.
#pragma once

#include <string>
#include <string_view>

namespace quorix {

std::string HtmlEncoded(std::string_view text);

// 1 for a single-byte character of the code page, 2 for a double-byte one.
int DisplayWidth(std::string_view text);

}  // namespace quorix
