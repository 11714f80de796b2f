// The administrator's login: the signed cookies AdminId002 and AdminType002 that the
// library reads, and AdminToken002, a random token of the login that every
// administration form posts back (CsrfToken), so that another site cannot post them.
#pragma once

#include <string>
#include <string_view>

#include "pages/site_store.h"
#include "quorix-host/page.h"

namespace quorix::site {

struct AdminLogin {
  AdminAccount account;
  std::string token;
};

// The administrator of this request. A browser without a valid login is sent to
// "/admin/Login.asp"; a POST whose CsrfToken does not match the login's token is
// answered with a message and stops.
AdminLogin RequireAdmin(host::Page& page, SiteStore& store);

// Whether a posted token is the login's; empty tokens never match.
bool TokenMatches(std::string_view login_token, std::string_view posted);

// The hidden field that carries the token in a form.
std::string TokenField(const AdminLogin& login);

// Sets the login cookies of an administrator whose password was verified.
void StartAdminLogin(host::Page& page, const AdminAccount& account);
void EndAdminLogin(host::Page& page);

}  // namespace quorix::site
