// Pieces of the administration pages for the school, accounts and administrators:
// the start of a post, links that load a fragment into MainRight, delete buttons, and
// the answer for a row that does not exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// After a library method's plain-text answer: 404 when it said the row does not exist
// ("试题不存在！", "考试不存在！").
void StatusOfMissingRow(host::Page& page);

// A form field trimmed of blanks.
std::string TypedField(host::Page& page, std::string_view field);

// A list of named rows (departments, categories): each with its name in a rename form,
// a count of what belongs to it, and a delete button; then the form that adds one.
struct NamedRows {
  std::string_view table_id;     // the table's id
  std::string_view noun;         // "院系"
  std::string_view field;        // the name's form field
  std::string_view save_url;     // posts Id (none to add) and the name
  std::string_view delete_url;   // the row's id is added
  std::string_view count_title;  // the count column's heading
};
struct NamedRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t count = 0;
};
Html NamedRowsTable(const AdminLogin& login, const NamedRows& rows,
                    const std::vector<NamedRow>& items);

// A key from the query (or the form, for posts), else nothing.
std::optional<std::int64_t> QueryKey(host::Page& page, std::string_view name = "Id");

}  // namespace quorix::site
