#include "pages/site_page.h"

#include "quorix/variant.h"

namespace quorix::site {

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

std::optional<Examinee> CurrentExaminee(host::Page& page) {
  const std::optional<std::int64_t> id = KeyOf(page.Cookies("Users_Id"));
  const std::string exam_type = page.Cookies("ExamType");
  if (!id || (exam_type != "0" && exam_type != "1")) return std::nullopt;
  Examinee examinee;
  examinee.id = *id;
  examinee.exam_type = exam_type == "1" ? 1 : 0;
  examinee.name = page.Cookies("Users_Name");
  examinee.classes = page.Cookies("Users_Classes");
  if (examinee.exam_type == 1) examinee.classes_id = KeyOf(page.Cookies("Users_ClassesId"));
  examinee.paper = KeyOf(page.Cookies("Users_Paper"));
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

Examinee RequireExaminee(host::Page& page) {
  std::optional<Examinee> examinee = CurrentExaminee(page);
  if (!examinee) page.Redirect("/Login.asp");
  return *examinee;
}

}  // namespace quorix::site
