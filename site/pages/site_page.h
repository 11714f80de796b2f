// What the site's pages share: the page frame, the site's data of the request, the
// library's stored texts as plain text, and who is logged in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pages/html.h"
#include "pages/login_cache.h"
#include "quorix-host/page.h"
#include "store/site_data.h"

namespace quorix::site {

// The page from <!DOCTYPE> to the opening <main> (the title escaped), and the rest
// after it.
void WriteTop(host::Page& page, std::string_view title, std::string_view body_class = "");
void WriteBottom(host::Page& page, Raw scripts = Raw(""));
inline void Write(host::Page& page, const Html& html) { page.Write(html.str()); }

SiteData OpenSiteData(host::Page& page);

// A free text that the library stores HTML-encoded (a paper's name, say) back as the
// text that was typed, for Html to escape: the name shows as typed, and no stored
// text, however it was written, can bring markup into the page.
class StoredText {
 public:
  explicit StoredText(host::Page& page) : page_(page) {}
  std::string operator()(std::string_view stored);

 private:
  host::Page& page_;
  ObjectRef fun_;  // QuorixExam.Cls_Fun, made at first use
};

// The examinee of the login cookies (set by the library at login, the exam by the
// exam choice), with the name and class as the accounts hold them now.
struct Examinee {
  std::int64_t id = 0;
  int exam_type = 0;  // 1: a student of the student list, 0: a temporary account
  std::string name;
  std::string classes;                     // department and class, or the temporary label
  std::optional<std::int64_t> classes_id;  // students only
  std::optional<std::int64_t> paper;       // the chosen exam
  ExamKey KeyFor(std::int64_t paper_id) const { return {id, exam_type, paper_id}; }
  // A temporary account always has its paper; -1 (no paper) would find nothing.
  ResultOwner Owner() const { return {id, exam_type, exam_type == 0 ? paper.value_or(-1) : 0}; }
};

// The examinee, or nothing when the cookies are not one login's. Each cookie is signed
// alone, so the cookies of two logins could be mixed: the login is checked again on
// every request (or taken from CheckedLogins for a moment). A student (ExamType "1"): the student
// list's row of Users_Id with the same login name, class and password digest. A temporary account
// (ExamType "0"): the row of Users_Id in the database of the exam Users_Paper, with the same login
// name and password digest.
std::optional<Examinee> CurrentExaminee(host::Page& page, SiteData& data);
// How long a checked login is taken from CheckedLogins. The site's own account changes
// drop the kept logins of this host at once; a change through another host on the same
// database, or in the database directly, ends a login here within this time.
inline constexpr std::chrono::seconds kCheckedLoginLifetime{10};
// The logins that passed the check lately, by their cookies and the site's databases
// (kCheckedLoginLifetime, at most 65,536): CurrentExaminee takes a login from here when
// it can.
LoginCache<Examinee>& CheckedLogins();
// Drops the login of the request's cookies (at logout). Pages that change or remove
// accounts drop all of them: CheckedLogins().ForgetAll().
void ForgetLogin(host::Page& page);
// The examinee; a browser without a login is sent to the login page.
Examinee RequireExaminee(host::Page& page, SiteData& data);

// Whether the examinee may take the paper: a temporary account only its own exam; a
// student any exam that is not bound to classes, or one bound to the student's class.
bool MayTake(const Examinee& examinee, const Record& paper);

// A request value as a key: digits only, else nothing.
std::optional<std::int64_t> KeyOf(std::string_view text);

}  // namespace quorix::site
