// Texts in the forms the library stores and compares: a login field trimmed and
// HTML-encoded as UsersLogin reads it, and widths as its limits count them.
#pragma once

#include <string>
#include <string_view>

namespace quorix::site {

// Trimmed of blanks and HTML-encoded: what Student_LoginName, Student_LoginPass,
// Users_LoginName and Users_LoginPass must hold for UsersLogin to find the account
// typed this way ("<" as "&lt;").
std::string LoginText(std::string_view typed);

// The library's own HTML encoding of a text, untrimmed.
std::string LibraryEncoded(std::string_view text);

// The width the library's limits count (a double-byte character counts two).
int LibraryWidth(std::string_view text);

// Characters (code points) of UTF-8 text: what the tables' 255-character text
// columns hold.
std::size_t CharacterCount(std::string_view text);

// The widest login name and password UsersLogin accepts, and the tables' texts.
inline constexpr int kLoginWidth = 50;
inline constexpr std::size_t kTextColumnCharacters = 255;

}  // namespace quorix::site
