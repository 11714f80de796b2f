#include "pages/site_page.h"

#include "pages/attempt_finish.h"
#include "pages/credentials.h"
#include "pages/login_cache.h"
#include "quorix/exam_formats.h"
#include "quorix/variant.h"

namespace quorix::site {
namespace {

// Whether the cookies name this login: its name, and the password's digest made as the
// library's login makes it.
bool SameLogin(host::Page& page, const ExamineeAccount& account) {
  const ObjectRef fun = page.CreateObject("QuorixExam.Cls_Fun");
  const std::string digest = page.Call(fun, "MD5", account.login_pass, std::int16_t{32}).ToText();
  return account.login_name == page.Cookies("Users_LoginName") &&
         SameText(digest, page.Cookies("Users_LoginPass"));
}

std::optional<Examinee> StudentOf(host::Page& page, SiteData& data, std::int64_t id) {
  const auto account = data.accounts.Student(id);
  if (!account || account->classes_id != page.Cookies("Users_ClassesId") ||
      !SameLogin(page, *account)) {
    return std::nullopt;
  }
  return Examinee{id, 1, account->name, account->classes, KeyOf(account->classes_id), {}};
}

std::optional<Examinee> TemporaryAccountOf(host::Page& page, SiteData& data, std::int64_t id) {
  const std::optional<std::int64_t> paper = KeyOf(page.Cookies("Users_Paper"));
  if (!paper) return std::nullopt;
  const auto account = data.accounts.TemporaryAccount(*paper, id);
  if (!account || !SameLogin(page, *account)) return std::nullopt;
  return Examinee{id, 0, account->name, std::string(kTemporaryAccountClasses), {}, {}};
}

// What a login's check depends on: the site's databases and the login's cookies. The
// chosen paper is part of it for a temporary account only, whose account is the
// paper's; a student who chooses a paper keeps the login checked before.
std::string LoginKey(host::Page& page) {
  const std::string exam_type = page.Cookies("ExamType");
  // The texts live until the key is made.
  return JoinedKey({page.application().Value("ConnStr"), page.application().Value("ConnStr2"),
                    exam_type, page.Cookies("Users_Id"), page.Cookies("Users_LoginName"),
                    page.Cookies("Users_LoginPass"), page.Cookies("Users_ClassesId"),
                    exam_type == "1" ? std::string() : page.Cookies("Users_Paper")});
}

std::optional<Examinee> CheckLogin(host::Page& page, SiteData& data) {
  const std::optional<std::int64_t> id = KeyOf(page.Cookies("Users_Id"));
  if (!id) return std::nullopt;
  const std::string exam_type = page.Cookies("ExamType");
  std::optional<Examinee> examinee;
  if (exam_type == "1") examinee = StudentOf(page, data, *id);
  if (exam_type == "0") examinee = TemporaryAccountOf(page, data, *id);
  return examinee;
}

}  // namespace

LoginCache<Examinee>& CheckedLogins() {
  // Long enough to spare a crowd's pages and saves most checks, short enough that an
  // account changed elsewhere (through another host, or in the database directly) soon
  // ends its logins here.
  static LoginCache<Examinee> logins(65536, kCheckedLoginLifetime);
  return logins;
}

void ForgetLogin(host::Page& page) { CheckedLogins().Forget(LoginKey(page)); }

void WriteTop(host::Page& page, std::string_view title, std::string_view body_class) {
  Html html(
      Raw("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"));
  html << title << Raw("</title>\n<link rel=\"stylesheet\" href=\"/site.css\">\n</head>\n<body");
  if (!body_class.empty()) html.Attribute("class", body_class);
  html << Raw(">\n");
  Write(page, html);
}

void WriteBottom(host::Page& page, Raw scripts) {
  page.Write(scripts.text);
  page.Write("</body>\n</html>\n");
}

SiteData OpenSiteData(host::Page& page) {
  return SiteData(page.application().Value("ConnStr"), page.application().Value("ConnStr2"));
}

std::string StoredText::operator()(std::string_view stored) {
  if (!fun_) fun_ = page_.CreateObject("QuorixExam.Cls_Fun");
  return page_.Call(fun_, "HTMLDncode", std::string(stored)).ToText();
}

std::optional<std::int64_t> KeyOf(std::string_view text) {
  const std::optional<std::int64_t> key = ParseWholeNumber(text);
  if (!key || *key < 0 || text.find_first_not_of("0123456789 ") != std::string_view::npos) {
    return std::nullopt;
  }
  return key;
}

std::optional<Examinee> CurrentExaminee(host::Page& page, SiteData& data) {
  const std::string key = LoginKey(page);
  LoginCache<Examinee>& logins = CheckedLogins();
  std::optional<Examinee> examinee = logins.Find(key);
  if (!examinee) {
    const std::uint64_t checked_at = logins.Generation();
    examinee = CheckLogin(page, data);
    // Only logins that passed are kept: wrong cookies are checked, and refused, each time.
    if (!examinee) return examinee;
    logins.Keep(key, *examinee, checked_at);
  }
  examinee->paper = KeyOf(page.Cookies("Users_Paper"));
  return examinee;
}

bool MayTake(const Examinee& examinee, const Record& paper) {
  const std::int64_t paper_id = paper.Whole("Paper_Id");
  if (examinee.exam_type == 0) return examinee.paper == paper_id;
  if (paper.Whole("Paper_ExamType") != 1) return true;
  return examinee.classes_id &&
         paper.Text("Paper_ExamClasses").find("," + std::to_string(*examinee.classes_id) + ",") !=
             std::string::npos;
}

Examinee RequireExaminee(host::Page& page, SiteData& data) {
  std::optional<Examinee> examinee = CurrentExaminee(page, data);
  if (!examinee) page.Redirect("/Login.asp");
  SweepLazily(page);
  return *examinee;
}

}  // namespace quorix::site
