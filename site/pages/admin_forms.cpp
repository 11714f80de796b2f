/*
 * Shared building blocks of the administration pages. A handler that changes data starts with
 * StartAdminPost, reads its input with QueryKey and TypedField, and reports a missing row through
 * AnswerMissing. The HTML functions return fragments that the caller puts into its page;
 * NamedRowsTable builds a whole list from them, with its rename, delete and add controls.
 */
#include "pages/admin_forms.h"

#include <cctype>

#include "pages/site_page.h"
#include "quorix/text.h"

namespace quorix::site {

bool StartAdminPost(AdminPage& admin) {
  // Set before the method is checked, so the refusal is plain text as well.
  admin.page.SetContentType("text/plain");
  if (admin.page.IsPost()) return true;
  admin.page.Write("请通过管理页面提交！");
  return false;
}

void AnswerMissing(host::Page& page, std::string_view message) {
  page.Status(404);
  if (page.IsPost()) return page.Write(message);
  Write(page, Html(Raw("<p class=\"Message\">")) << message << Raw("</p>"));
}

std::string PercentEncoded(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Made unsigned because isalnum is undefined for negative values, and bytes of UTF-8 text
    // above 127 are negative where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      // High half first, then the low half: byte 0xE8 gives 14 and 8, so "%E8", and 考 as a whole
      // becomes "%E8%80%83".
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

Html LoadLink(std::string_view url, std::string_view label) {
  Html html(Raw("<a href=\"javascript:void(0);\""));
  // The address stands between single quotes in a script. A quote inside it would end the string
  // even if escaped for the attribute, since the browser undoes that escaping before the script
  // runs.
  html.Attribute("onclick", "SetRContent('MainRight','" + std::string(url) + "');");
  html << Raw(">") << label << Raw("</a>");
  return html;
}

Html DeleteButton(std::string_view url, std::string_view confirm, std::string_view label) {
  Html html(Raw("<button type=\"button\" class=\"Link\""));
  html.Attribute("data-delete", url).Attribute("data-confirm", confirm)
      << Raw(">") << label << Raw("</button>");
  return html;
}

void StatusOfMissingRow(host::Page& page) {
  const std::string& answer = page.response().body();
  // Compares the whole answer, so it has to run after the library's message is written and before
  // anything is added to it.
  if (answer == "试题不存在！" || answer == "考试不存在！") page.Status(404);
}

std::string TypedField(host::Page& page, std::string_view field) {
  return std::string(TrimSpaces(page.Form(field)));
}

Html NamedRowsTable(const AdminLogin& login, const NamedRows& rows,
                    const std::vector<NamedRow>& items) {
  const std::string noun(rows.noun);
  Html html(Raw("<table class=\"List\""));
  html.Attribute("id", rows.table_id)
      << Raw("><thead><tr><th>编号</th><th>名称</th><th>") << rows.count_title
      << Raw("</th><th>操作</th></tr></thead><tbody>\n");
  // Leaves the input tag open: the rename form then adds the current name as value, the add form a
  // placeholder, and each closes the tag itself.
  const auto name_input = [&](Html& out) -> Html& {
    (out << Raw("<input maxlength=\"255\"")).Attribute("name", rows.field);
    return out;
  };
  for (const NamedRow& item : items) {
    const std::string id = std::to_string(item.id);
    (html << Raw("<tr><td>") << item.id
          << Raw("</td><td><form class=\"Inline\" data-post "
                 "data-reload"))
            .Attribute("action", rows.save_url)
        << Raw(">") << TokenField(login);
    html << Raw("<input type=\"hidden\" name=\"Id\"");
    html.Attribute("value", id) << Raw(">");
    name_input(html).Attribute("value", item.name).Attribute("aria-label", noun + "名称" + id)
        << Raw("> <button class=\"Button Light\" type=\"submit\">改名</button></form></td><td>")
        << item.count << Raw("</td><td class=\"Actions\">")
        << DeleteButton(std::string(rows.delete_url) + id,
                        "确定删除" + noun + "“" + item.name + "”吗？")
        << Raw("</td></tr>\n");
  }
  if (items.empty())
    html << Raw("<tr><td colspan=\"4\" class=\"Empty\">没有") << noun << Raw("</td></tr>");
  (html << Raw("</tbody></table>\n<form class=\"Toolbar\" data-post data-reload"))
          .Attribute("action", rows.save_url)
      << Raw(">") << TokenField(login);
  name_input(html)
          .Attribute("placeholder", "新" + noun + "名称")
          .Attribute("aria-label", "新" + noun + "名称")
      << Raw("><button class=\"Button\" type=\"submit\">添加") << noun << Raw("</button></form>\n");
  return html;
}

std::optional<std::int64_t> QueryKey(host::Page& page, std::string_view name) {
  const std::string query = page.QueryString(name);
  // The form is used only when a post has nothing in the query. A query value that is present but
  // not a key gives nothing, even if the form holds a good one.
  return KeyOf(query.empty() && page.IsPost() ? page.Form(name) : query);
}

}  // namespace quorix::site
