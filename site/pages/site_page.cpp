#include "pages/site_page.h"

#include <filesystem>

#include "pages/credentials.h"
#include "quorix/variant.h"

namespace quorix::site {
namespace {

// The class the login gives every temporary account.
constexpr std::string_view kTemporaryAccountClasses = "临时考试帐号";

std::optional<Examinee> StudentOf(host::Page& page, SiteStore& store, std::int64_t id);
std::optional<Examinee> TemporaryAccountOf(host::Page& page, std::int64_t id);
bool SameLogin(host::Page& page, const std::string& login_name, const std::string& password);

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void WriteTop(host::Page& page, std::string_view title, std::string_view body_class) {
  page.Write(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  page.Write(Escape(title));
  page.Write("</title>\n<link rel=\"stylesheet\" href=\"/site.css\">\n</head>\n<body");
  if (!body_class.empty()) page.Write(" class=\"" + Escape(body_class) + "\"");
  page.Write(">\n");
}

void WriteBottom(host::Page& page, std::string_view scripts) {
  page.Write(scripts);
  page.Write("</body>\n</html>\n");
}

SiteStore OpenStore(host::Page& page) { return SiteStore(page.application().Value("ConnStr")); }

std::optional<std::int64_t> KeyOf(std::string_view text) {
  const std::optional<std::int64_t> key = ParseWholeNumber(text);
  if (!key || *key < 0 || text.find_first_not_of("0123456789 ") != std::string_view::npos) {
    return std::nullopt;
  }
  return key;
}

std::optional<Examinee> CurrentExaminee(host::Page& page, SiteStore& store) {
  const std::optional<std::int64_t> id = KeyOf(page.Cookies("Users_Id"));
  if (!id) return std::nullopt;
  const std::string exam_type = page.Cookies("ExamType");
  std::optional<Examinee> examinee;
  if (exam_type == "1") examinee = StudentOf(page, store, *id);
  if (exam_type == "0") examinee = TemporaryAccountOf(page, *id);
  if (examinee) examinee->paper = KeyOf(page.Cookies("Users_Paper"));
  return examinee;
}

namespace {

std::optional<Examinee> StudentOf(host::Page& page, SiteStore& store, std::int64_t id) {
  const Variant params[] = {Variant::FromInt64(id)};
  const auto row = store.SelectOne("SELECT * FROM StudentList WHERE Student_Id = ?", params);
  if (!row || row->Text("Student_Classes") != page.Cookies("Users_ClassesId") ||
      !SameLogin(page, row->Text("Student_LoginName"), row->Text("Student_LoginPass"))) {
    return std::nullopt;
  }
  Examinee examinee;
  examinee.id = id;
  examinee.exam_type = 1;
  examinee.name = row->Text("Student_Name");
  examinee.classes = row->Text("Department_Name") + row->Text("Classes_Name");
  examinee.classes_id = KeyOf(row->Text("Student_Classes"));
  return examinee;
}

std::optional<Examinee> TemporaryAccountOf(host::Page& page, std::int64_t id) {
  const std::optional<std::int64_t> paper = KeyOf(page.Cookies("Users_Paper"));
  if (!paper) return std::nullopt;
  const std::string conn_str =
      page.application().Value("ConnStr2") + "/Paper" + std::to_string(*paper) + ".mdb";
  if (!std::filesystem::is_regular_file(SiteStore::DatabaseFile(conn_str))) return std::nullopt;
  Connection exam_db;
  exam_db.Open(conn_str);
  const Variant params[] = {Variant::FromInt64(id)};
  const auto rows = SelectFrom(exam_db, "SELECT * FROM Users WHERE Users_Id = ?", params);
  if (rows.empty() || !SameLogin(page, rows.front().Text("Users_LoginName"),
                                 rows.front().Text("Users_LoginPass"))) {
    return std::nullopt;
  }
  Examinee examinee;
  examinee.id = id;
  examinee.exam_type = 0;
  examinee.name = rows.front().Text("Users_Name");
  examinee.classes = kTemporaryAccountClasses;
  return examinee;
}

// Whether the cookies name this login: its name, and the password's digest made as the
// library's login makes it.
bool SameLogin(host::Page& page, const std::string& login_name, const std::string& password) {
  const ObjectRef fun = page.CreateObject("QuorixExam.Cls_Fun");
  const std::string digest = page.Call(fun, "MD5", password, std::int16_t{32}).ToText();
  return login_name == page.Cookies("Users_LoginName") &&
         SameText(digest, page.Cookies("Users_LoginPass"));
}

}  // namespace

bool MayTake(const Examinee& examinee, const Record& paper) {
  const std::int64_t paper_id = paper.Whole("Paper_Id");
  if (examinee.exam_type == 0) return examinee.paper == paper_id;
  if (paper.Whole("Paper_ExamType") != 1) return true;
  return examinee.classes_id &&
         paper.Text("Paper_ExamClasses").find("," + std::to_string(*examinee.classes_id) + ",") !=
             std::string::npos;
}

Examinee RequireExaminee(host::Page& page, SiteStore& store) {
  std::optional<Examinee> examinee = CurrentExaminee(page, store);
  if (!examinee) page.Redirect("/Login.asp");
  return *examinee;
}

}  // namespace quorix::site
