#include "pages/admin_forms.h"

#include <cctype>

#include "pages/site_page.h"

namespace quorix::site {

bool StartAdminPost(AdminPage& admin) {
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
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

Html LoadLink(std::string_view url, std::string_view label) {
  Html html(Raw("<a href=\"javascript:void(0);\""));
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

std::optional<std::int64_t> QueryKey(host::Page& page, std::string_view name) {
  const std::string query = page.QueryString(name);
  return KeyOf(query.empty() && page.IsPost() ? page.Form(name) : query);
}

}  // namespace quorix::site
