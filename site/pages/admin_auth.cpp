/*
 * Starts, checks and ends an administrator's login. StartAdminLogin records a random token and
 * sets three cookies; RequireAdmin compares them with the account and the live logins, and on a
 * POST also compares the token with the one TokenField put in the form.
 */
#include "pages/admin_auth.h"

#include "pages/credentials.h"
#include "pages/site_page.h"

namespace quorix::site {

AdminLogin RequireAdmin(host::Page& page, SiteData& data) {
  const auto id = KeyOf(page.Cookies("AdminId002"));
  const std::string type = page.Cookies("AdminType002");
  const std::string token = page.Cookies("AdminToken002");
  const auto account = id ? data.admins.ById(*id) : std::nullopt;
  // The account is tested first because the later conditions read it. A cookie whose type differs
  // from the account's present type is refused. The code below uses *account, so it counts on
  // Redirect ending the request.
  if (!account || type != std::to_string(account->type) ||
      !data.admins.LoginLive(account->id, token, NowSeconds())) {
    page.Redirect("/admin/Login.asp");
  }
  if (page.IsPost() && !TokenMatches(token, page.Form("CsrfToken"))) {
    page.Status(403);
    page.SetContentType("text/plain");
    page.Write("安全校验失败，请刷新页面后重试！");
    page.End();
  }
  return {*account, token};
}

bool TokenMatches(std::string_view login_token, std::string_view posted) {
  return !login_token.empty() && SameText(login_token, posted);
}

Html TokenField(const AdminLogin& login) {
  Html field(Raw("<input type=\"hidden\" name=\"CsrfToken\""));
  field.Attribute("value", login.token) << Raw(">");
  return field;
}

void StartAdminLogin(host::Page& page, SiteData& data, const AdminAccount& account) {
  const std::string token = RandomHex(32);
  const std::int64_t now = NowSeconds();
  data.admins.AddLogin(account.id, token, now + kAdminLoginSeconds, now);
  page.SetCookie("AdminId002", std::to_string(account.id));
  page.SetCookie("AdminType002", std::to_string(account.type));
  page.SetCookie("AdminToken002", token);
}

void EndAdminLogin(host::Page& page, SiteData& data, const AdminLogin& login) {
  // The token is ended on the server first, so cookies a browser has kept no longer work.
  data.admins.EndLogin(login.token);
  for (const char* cookie : {"AdminId002", "AdminType002", "AdminToken002"}) {
    page.SetCookie(cookie, "");
  }
}

}  // namespace quorix::site
