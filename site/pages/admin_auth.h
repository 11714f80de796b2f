// The administrator's login: the signed cookies AdminId002 and AdminType002 that the
// library reads, and AdminToken002, a random token of the login that every
// administration form posts back (CsrfToken), so that another site cannot post them.
// The token is also kept in the site's table of live logins until the logout or 12
// hours after the login: saved cookies do not outlive either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pages/html.h"
#include "quorix-host/page.h"
#include "store/site_data.h"

namespace quorix::site {

struct AdminLogin {
  AdminAccount account;
  std::string token;
};

// The administrator of this request. A browser without a valid login is sent to
// "/admin/Login.asp"; a POST whose CsrfToken does not match the login's token is
// answered with a message and stops.
AdminLogin RequireAdmin(host::Page& page, SiteData& data);

// Whether a posted token is the login's; empty tokens never match.
bool TokenMatches(std::string_view login_token, std::string_view posted);

// The hidden field that carries the token in a form.
Html TokenField(const AdminLogin& login);

inline constexpr std::int64_t kAdminLoginSeconds = 12 * 60 * 60;

// Keeps a new login of an administrator whose password was verified and sets its
// cookies.
void StartAdminLogin(host::Page& page, SiteData& data, const AdminAccount& account);
// Ends the login: its token is no longer live, its cookies are emptied.
void EndAdminLogin(host::Page& page, SiteData& data, const AdminLogin& login);

}  // namespace quorix::site
