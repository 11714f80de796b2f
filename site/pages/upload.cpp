// The upload of a practical task's answer file. The answer sheet loads this page in
// a small frame for each practical question ("UpLoad.asp?Form=UsersDo&Input=QuestionA"
// and the question id); the file goes to the uploads folder beside the databases,
// outside the site's static folder, under a generated name, and that name becomes the
// question's answer in the parent page's hidden field.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "pages/attempt_finish.h"
#include "pages/credentials.h"
#include "pages/grading.h"
#include "pages/pages.h"
#include "pages/site_page.h"
#include "quorix/error.h"

namespace quorix::site {
namespace {

constexpr std::size_t kMaxUploadBytes = 10 * 1024 * 1024;
constexpr std::string_view kAnswerPrefix = "QuestionA";

struct UploadTarget {
  std::string form;
  std::string input;
  std::int64_t question_id = 0;
};

std::optional<UploadTarget> TargetOf(host::Page& page);
void WriteFrame(host::Page& page, const UploadTarget& target, std::string_view message,
                Raw script = Raw(""));
struct UploadCheck {
  std::string refusal;  // empty when the file may be stored
  std::optional<Record> paper;
  std::optional<Attempt> attempt;
};
UploadCheck Check(SiteData& data, const Examinee& examinee, const UploadTarget& target,
                  const host::UploadedFile* file);
std::string Refusal(SiteData& data, const Examinee& examinee, const UploadTarget& target,
                    const host::UploadedFile* file, const UploadCheck& check);
std::string ExtensionOf(std::string_view file_name);
bool Allowed(std::string_view extension, std::string_view file_types);
std::string StoreFile(host::Page& page, const Record& paper, std::string_view extension,
                      const std::string& content);

void UploadPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  const Examinee examinee = RequireExaminee(page, data);
  const std::optional<UploadTarget> target = TargetOf(page);
  if (!target) {
    page.SetContentType("text/plain");
    return page.Write("系统参数错误！");
  }
  if (!page.IsPost()) return WriteFrame(page, *target, "");
  const host::UploadedFile* file = page.File("UpFile");
  const UploadCheck check = Check(data, examinee, *target, file);
  if (!check.refusal.empty()) return WriteFrame(page, *target, check.refusal);
  const Record& paper = *check.paper;
  const std::string extension = ExtensionOf(file->file_name);
  const std::string stored = StoreFile(page, paper, extension, file->content);
  const std::vector<std::string> replaced = data.uploads.Replace(
      examinee.KeyFor(paper.Whole("Paper_Id")), target->question_id, check.attempt->started, stored,
      file->file_name, static_cast<std::int64_t>(file->content.size()));
  // The new file is in place and its row stored: the earlier files of this answer go.
  const std::filesystem::path uploads = DataFolder(page.application().Value("ConnStr")) / "uploads";
  for (const std::string& name : replaced) {
    std::error_code ignored;
    if (name != stored) std::filesystem::remove(uploads / name, ignored);
  }
  // The names are letters, digits, "/", "." and "_" only (checked above and made
  // here), so they stand in the script as they are.
  const std::string script =
      "<script>(function () {\n"
      "  var field = window.parent.document.getElementById('" +
      target->input +
      "');\n"
      "  if (!field) return;\n"
      "  field.value = '" +
      stored +
      "';\n"
      "  field.dispatchEvent(new Event('change'));\n"
      "})();</script>\n";
  WriteFrame(page, *target, "已上传：" + file->file_name, Raw(script));
}

// Form: a form name of letters, digits and "_"; Input: "QuestionA" and a question id.
std::optional<UploadTarget> TargetOf(host::Page& page) {
  UploadTarget target{page.QueryString("Form"), page.QueryString("Input"), 0};
  const bool form_ok = !target.form.empty() && target.form.size() <= 50 &&
                       std::all_of(target.form.begin(), target.form.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '_'; });
  if (!form_ok || !target.input.starts_with(kAnswerPrefix)) return std::nullopt;
  const auto id = KeyOf(std::string_view(target.input).substr(kAnswerPrefix.size()));
  if (!id || target.input.size() > kAnswerPrefix.size() + 18 ||
      target.input.find(' ') != std::string::npos) {
    return std::nullopt;
  }
  target.question_id = *id;
  return target;
}

void WriteFrame(host::Page& page, const UploadTarget& target, std::string_view message,
                Raw script) {
  Html html(
      Raw("<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
          "<link rel=\"stylesheet\" href=\"/site.css\"></head><body class=\"UploadFrame\">\n"
          "<form method=\"post\" enctype=\"multipart/form-data\""));
  html.Attribute("action", "/UpLoad.asp?Form=" + target.form + "&Input=" + target.input)
      << Raw("><input type=\"file\" name=\"UpFile\" id=\"UpFile\" "
             "onchange=\"this.form.submit()\"><noscript><button type=\"submit\">上传</button>"
             "</noscript></form>\n");
  if (!message.empty()) html << Raw("<p id=\"UploadMessage\">") << message << Raw("</p>\n");
  html << script << Raw("</body></html>\n");
  Write(page, html);
}

UploadCheck Check(SiteData& data, const Examinee& examinee, const UploadTarget& target,
                  const host::UploadedFile* file) {
  UploadCheck check{"", examinee.paper ? data.papers.OpenPaper(*examinee.paper) : std::nullopt,
                    std::nullopt};
  // An attempt under way takes its files by the paper it started with, also when the
  // paper has been closed since.
  if (examinee.paper) {
    check.attempt = data.attempts.Newest(examinee.KeyFor(*examinee.paper));
    if (check.attempt && !check.attempt->submitted) check.paper = KeptPaper(data, *check.attempt);
  }
  check.refusal = Refusal(data, examinee, target, file, check);
  return check;
}

std::string Refusal(SiteData& data, const Examinee& examinee, const UploadTarget& target,
                    const host::UploadedFile* file, const UploadCheck& check) {
  const std::optional<Record>& paper = check.paper;
  if (!paper || !MayTake(examinee, *paper)) return "考试项目未找到！";
  const auto draw = data.attempts.Find(examinee.KeyFor(*examinee.paper));
  // Only a practical task of the examinee's own sheet takes a file.
  if (!draw || draw->submitted || !check.attempt || check.attempt->submitted ||
      SplitDrawnSet(draw->questions)[5].find("," + std::to_string(target.question_id) + ",") ==
          std::string::npos) {
    return "该试题不在您的答卷中！";
  }
  // As long as the hand-in is taken, and no longer.
  const auto end = check.attempt->Ends();
  if (end && NowSeconds() > *end + kLateGraceSeconds) return "考试时间已到，不能再上传文件！";
  if (!file || file->file_name.empty() || file->content.empty()) return "请选择要上传的文件！";
  if (file->content.size() > kMaxUploadBytes) return "文件不能大于10MB！";
  const std::string file_types = paper->Text("Paper_FileType");
  if (file_types.empty()) return "本考试不允许上传文件！";
  if (!Allowed(ExtensionOf(file->file_name), file_types)) {
    return "只能上传以下类型的文件：" + file_types;
  }
  return "";
}

// Lower case, letters and digits only; empty for a name without one.
std::string ExtensionOf(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string extension(file_name.substr(dot + 1));
  for (char& c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return extension;
}

// Paper_FileType lists the extensions separated by "/", letter case ignored.
bool Allowed(std::string_view extension, std::string_view file_types) {
  if (extension.empty()) return false;
  for (std::string_view type : SplitText(file_types, "/")) {
    if (ExtensionOf("." + std::string(type)) == extension) return true;
  }
  return false;
}

// Answers the stored name, relative to the uploads folder: "Paper12/<random>.doc".
std::string StoreFile(host::Page& page, const Record& paper, std::string_view extension,
                      const std::string& content) {
  namespace fs = std::filesystem;
  const std::string folder = "Paper" + std::to_string(paper.Whole("Paper_Id"));
  const fs::path dir = DataFolder(page.application().Value("ConnStr")) / "uploads" / folder;
  fs::create_directories(dir);
  const std::string name = RandomHex(16) + "." + std::string(extension);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw Error("Cannot store the upload " + (dir / name).string());
  return folder + "/" + name;
}

}  // namespace

void RegisterUploadPages(host::PageRegistry& pages) { pages.Add("/UpLoad.asp", &UploadPage); }

}  // namespace quorix::site
