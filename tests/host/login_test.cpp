// The examinee login page over HTTP: the form, and the signed login cookies that the
// library sets through it.
#include <gtest/gtest.h>

#include "host/host_harness.h"
#include "pages/pages.h"
#include "quorix-host/cookie_signer.h"

namespace quorix::testing {
namespace {

// Runs the site's pages on a real host over a test database, to which the constructor adds a
// department, a class in it and a student of that class. The host starts last, with the connection
// strings of that database. Login posts the two fields as the page's form does, and the tests
// compare the text, the status and the cookies of the answer.
class LoginPageTest : public ::testing::Test {
 protected:
  LoginPageTest() {
    site_.db().Execute(
        "INSERT INTO Department (Department_Id, Department_Name) VALUES (4, '信息学院')");
    site_.db().Execute(
        "INSERT INTO Classes (Classes_Id, Classes_Name, Classes_Department) VALUES (7, "
        "'计算机1班', 4)");
    site_.db().Execute(
        "INSERT INTO Student (Student_Id, Student_LoginName, Student_LoginPass, Student_Name, "
        "Student_Classes) VALUES (31, 'zhang', 'secret-pass', '张三', 7)");
    host::PageRegistry pages;
    site::RegisterPages(pages);
    host::Settings settings;
    settings.conn_str = site_.ConnStr();
    settings.conn_str2 = site_.ConnStr2();
    host_ = std::make_unique<RunningHost>(std::move(pages), settings);
  }

  // Each call uses a new client and sends no cookie, so one login can't affect the next. An empty
  // Result means that the exchange failed, not that the login was refused.
  Result Login(const std::string& name, const std::string& password) {
    const Params form = {{"Users_LoginName", name}, {"Users_LoginPass", password}};
    return host_->Client()->Post("/Login.asp", form);
  }

  // Declared before host_ and so destroyed after it: the host is gone before the database that its
  // pages use.
  TestSite site_;
  std::unique_ptr<RunningHost> host_;
};

TEST_F(LoginPageTest, ShowsTheFormThatPostsBothFields) {
  // The path is in lower case here, while the form posts to /Login.asp; both spellings have to
  // reach the page.
  const auto result = host_->Client()->Get("/login.asp");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // The script compares the answer with the success text that the next test expects as the body.
  // The two must change together, or the browser would not go on to /Main.asp.
  for (const char* part :
       {"<form id=\"LoginForm\" method=\"post\" action=\"/Login.asp\">",
        "<input name=\"Users_LoginName\"", "<input name=\"Users_LoginPass\"", "fetch('/Login.asp'",
        "text === '登录成功！'", "location.href = '/Main.asp'"}) {
    EXPECT_NE(result->body.find(part), std::string::npos) << part;
  }
}

TEST_F(LoginPageTest, SetsTheSignedLoginCookiesOfAStudentInTheirOrder) {
  // The blanks around the name must be trimmed for the lookup and in the cookie, which is expected
  // to hold just zhang.
  const auto result = Login(" zhang ", "secret-pass");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, "登录成功！");
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  const host::CookieSigner signer(host::LoadOrCreateSecret(host_->settings().secret_file));
  // Users_Classes joins the names of department 4 and class 7 without a separator, while
  // Users_ClassesId keeps the bare number.
  const std::pair<std::string, std::string> expected[] = {
      {"Users_Id", "31"},
      {"Users_LoginName", "zhang"},
      {"Users_LoginPass", "591fac3e56ffbdc6f310c1b646050c09"},
      {"Users_Name", "张三"},
      {"Users_Classes", "信息学院计算机1班"},
      {"Users_ClassesId", "7"},
      {"ExamType", "1"},
  };
  // The loop looks only at the cookies listed, so the count is what rules out an extra one.
  ASSERT_EQ(result->get_header_value_count("Set-Cookie"), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& [name, value] = expected[i];
    EXPECT_EQ(result->get_header_value("Set-Cookie", i),
              name + "=" + signer.Sign(name, value) + "; Path=/; HttpOnly; SameSite=Lax");
  }
}

TEST_F(LoginPageTest, AnswersTheMessageWithoutCookiesWhenTheLoginFails) {
  struct Case {
    const char* name;
    const char* password;
    const char* message;
    int status;  // a wrong password is 401, so that the access log records it
  };
  // A name of blanks counts as empty. The two missing fields are answered as ordinary messages
  // with 200, and only the login that was tried and refused gives 401, with a text that does not
  // mention the password.
  const Case cases[] = {
      {"   ", "x", "请输入用户名！", 200},
      {"zhang", "", "请输入密码！", 200},
      {"zhang", "wrong-pass", "暂无考试项目，请等待考试开始后再登录！", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = Login(c.name, c.password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.message);
    EXPECT_FALSE(result->has_header("Set-Cookie"));
  }
}

}  // namespace
}  // namespace quorix::testing
