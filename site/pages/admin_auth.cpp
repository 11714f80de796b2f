#include "pages/admin_auth.h"

#include "pages/credentials.h"
#include "pages/site_page.h"

namespace quorix::site {

AdminLogin RequireAdmin(host::Page& page, SiteStore& store) {
  const auto id = KeyOf(page.Cookies("AdminId002"));
  const std::string type = page.Cookies("AdminType002");
  const std::string token = page.Cookies("AdminToken002");
  const auto account = id ? store.AdminById(*id) : std::nullopt;
  if (!account || type != std::to_string(account->type) ||
      !store.AdminLoginLive(account->id, token, NowSeconds())) {
    page.Redirect("/admin/Login.asp");
  }
  if (page.IsPost() && !TokenMatches(token, page.Form("CsrfToken"))) {
    page.SetContentType("text/plain");
    page.Write("安全校验失败，请刷新页面后重试！");
    page.End();
  }
  return {*account, token};
}

bool TokenMatches(std::string_view login_token, std::string_view posted) {
  return !login_token.empty() && SameText(login_token, posted);
}

std::string TokenField(const AdminLogin& login) {
  return "<input type=\"hidden\" name=\"CsrfToken\" value=\"" + Escape(login.token) + "\">";
}

void StartAdminLogin(host::Page& page, SiteStore& store, const AdminAccount& account) {
  const std::string token = RandomHex(32);
  const std::int64_t now = NowSeconds();
  store.AddAdminLogin(account.id, token, now + kAdminLoginSeconds, now);
  page.SetCookie("AdminId002", std::to_string(account.id));
  page.SetCookie("AdminType002", std::to_string(account.type));
  page.SetCookie("AdminToken002", token);
}

void EndAdminLogin(host::Page& page, SiteStore& store, const AdminLogin& login) {
  store.EndAdminLogin(login.token);
  for (const char* cookie : {"AdminId002", "AdminType002", "AdminToken002"}) {
    page.SetCookie(cookie, "");
  }
}

}  // namespace quorix::site
