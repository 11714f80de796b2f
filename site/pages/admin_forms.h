// Pieces of the administration pages for the school, accounts and administrators:
// the start of a post, links that load a fragment into MainRight, delete buttons, and
// the answer for a row that does not exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pages/admin_page.h"
#include "pages/html.h"

namespace quorix::site {

// A post's answer is a plain-text message; anything but a POST is turned away.
bool StartAdminPost(AdminPage& admin);

// 404 with the message (plain text for a post, a message line for a fragment).
void AnswerMissing(host::Page& page, std::string_view message);

// Letters, digits and "-_.~" kept, every other byte as %XX: a value that can stand in
// an address inside a script string and an attribute alike.
std::string PercentEncoded(std::string_view text);

// <a> that loads `url` into MainRight; `url` is the site's own path with query values
// that are numbers or PercentEncoded.
Html LoadLink(std::string_view url, std::string_view label);

// A button that posts to `url` after the confirmation `confirm` and reloads the region.
Html DeleteButton(std::string_view url, std::string_view confirm, std::string_view label = "删除");

// A key from the query (or the form, for posts), else nothing.
std::optional<std::int64_t> QueryKey(host::Page& page, std::string_view name = "Id");

}  // namespace quorix::site
