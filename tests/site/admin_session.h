// An administrator's browser on the site of SiteHost: logged in, with the login's form
// token sent along with every post as the administration's script sends it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "site/site_host.h"

namespace quorix::testing {

class AdminSession {
 public:
  // Logs in; a refused login fails the test that made it.
  AdminSession(SiteHost& site, const std::string& name, const std::string& password) : site_(site) {
    const auto answer =
        site_.Post("/admin/Login.asp", {{"Admin_Name", name}, {"Admin_Pass", password}}, jar);
    EXPECT_TRUE(answer && answer->body == "登录成功！") << name << ": " << Body(answer);
    const auto index = site_.Get("/admin/Index.asp", jar);
    token = Between(index ? index->body : "", "data-csrf-token=\"", "\"");
  }

  Result Get(const std::string& path) { return site_.Get(path, jar); }
  Result Post(const std::string& path, Params form = {}) {
    form.emplace_back("CsrfToken", token);
    return site_.Post(path, form, jar);
  }
  // A multipart post with one file in the field File.
  Result PostFile(const std::string& path, const std::string& content, FormParts fields = {}) {
    fields.push_back({"CsrfToken", token, "", ""});
    fields.push_back({"File", content, "list.csv", "text/csv"});
    return site_.PostFiles(path, fields, jar);
  }

  static std::string Body(const Result& answer) { return answer ? answer->body : "(no answer)"; }

  CookieJar jar;
  std::string token;

 private:
  SiteHost& site_;
};

// The form of PaperAdd.asp for an open paper of this name, five true-or-false questions.
inline Params PaperAddForm(const std::string& name) {
  return {{"Paper_Name", name},
          {"Paper_StartTime", "2026-01-01"},
          {"Paper_EndTime", "2026-12-31"},
          {"Paper_ExamTime", "60"},
          {"Paper_State", "0"},
          {"Paper_Practise", "0"},
          {"Paper_ReDo", "1"},
          {"Paper_QuestionTrue", "0"},
          {"Paper_Check", "0"},
          {"Paper_Vacancy", "0"},
          {"Paper_ChangeOption", "0"},
          {"Paper_FileType", "doc"},
          {"Paper_ExamType", "0"},
          {"Paper_Type", "0"},
          {"Num0", "5"},
          {"All0", "1"}};
}

// The rows of a query on the site's main database.
inline std::size_t CountRows(Connection& db, const std::string& sql) {
  return db.backend().Query(sql, {}).rows.size();
}

}  // namespace quorix::testing
