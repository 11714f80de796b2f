// What the administration pages share: the check of the login that comes first on
// every one of them, the fragments they answer for the region MainRight, and the
// select boxes of categories and question types.
#pragma once

#include <cstdint>
#include <optional>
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

  // The rights of the administrator's type (AdminType002: 1 system, 2 administrator,
  // 3 only their own questions and papers). Each refusal answers 403 with a message and
  // ends the page.
  // The type is one of 1 to `lowest`.
  void RequireType(int lowest);
  // For type 3: each question that exists was added by this administrator; the page
  // answers a missing one itself.
  void RequireOwnQuestions(std::span<const std::int64_t> question_ids);
  // For type 3: the paper, when it exists, is this administrator's (Paper_Admin).
  void RequireOwnPaper(const Record& paper);
  void RequireOwnPaper(std::optional<std::int64_t> paper_id);

  host::Page& page;
  SiteData data;
  AdminLogin login;
  ObjectRef fun;  // QuorixExam.Cls_Fun
};

inline constexpr int kSystemType = 1;
inline constexpr int kAdministratorType = 2;
inline constexpr int kOwnQuestionsType = 3;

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
