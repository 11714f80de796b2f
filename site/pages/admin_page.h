// What the administration pages share: the check of the login that comes first on
// every one of them, the fragments they answer for the region MainRight, and the
// select boxes of categories and question types.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pages/admin_auth.h"
#include "pages/html.h"
#include "quorix-host/page.h"
#include "store/site_data.h"

namespace quorix::site {

// A page of the administration: the site's data, the checked login and the library's
// common functions, made in this order so that no library object is made for a
// browser without a login.
struct AdminPage {
  explicit AdminPage(host::Page& page);
  host::Page& page;
  SiteData data;
  AdminLogin login;
  ObjectRef fun;  // QuorixExam.Cls_Fun
};

// The start of a page that answers with an administration method's plain-text
// message: the login is checked, and anything but a POST is turned away with a note.
bool AcceptAdminPost(host::Page& page);

// Runs one administration method whose plain-text message is the whole answer, and
// answers its result (empty when the post was turned away).
template <class... A>
Variant AnswerWithMethod(host::Page& page, std::string_view progid, std::string_view method,
                         A&&... args) {
  if (!AcceptAdminPost(page)) return {};
  const ObjectRef object = page.CreateObject(progid);
  return page.Call(object, method, std::forward<A>(args)...);
}

// <option>s of the categories, the current one selected; `all` adds an "all" option.
Html CategoryOptions(AdminPage& admin, std::int64_t current, bool all);
// <option>s of the six question types by their names.
Html TypeOptions(AdminPage& admin, int current, bool all);

// A number that the library takes as a 16-bit integer, held to its range.
std::int16_t Clamp16(std::int64_t value);

}  // namespace quorix::site
