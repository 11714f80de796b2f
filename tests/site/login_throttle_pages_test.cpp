// Both logins behind the throttle, as a guesser meets them: from the 6th try within a
// minute a try that comes before its delay is refused at once with HTTP 429 and
// Retry-After, then the name is locked, while the right password of another name logs
// in at once; every failure is in the access log without the name tried.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pages/login_guard.h"
#include "site/admin_session.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

class ThrottledLogins : public ::testing::Test {
 protected:
  void SetUp() override { site::ResetLoginThrottles(); }
  void TearDown() override { site::ResetLoginThrottles(); }

  Result Examinee(const std::string& name, const std::string& password) {
    CookieJar jar;
    return site.Post("/Login.asp", {{"Users_LoginName", name}, {"Users_LoginPass", password}}, jar);
  }
  Result Admin(const std::string& name, const std::string& password) {
    CookieJar jar;
    return site.Post("/admin/Login.asp", {{"Admin_Name", name}, {"Admin_Pass", password}}, jar);
  }
  std::vector<std::string> LogLines() {
    const std::lock_guard lock(log_mutex);
    return log;
  }

  std::mutex log_mutex;
  std::vector<std::string> log;
  SiteHost site{[this](std::string_view line) {
    const std::lock_guard lock(log_mutex);
    log.emplace_back(line);
  }};
};

TEST_F(ThrottledLogins, TheSixthTryWithinAMinuteIsToldToWait) {
  // The demo's student is student / student123.
  for (int i = 0; i < 5; ++i) {
    const auto answer = Examinee("student", "wrong");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body, "未找到您的考试项目！");
  }
  // Answered at once, without a look at the password: even the right one waits.
  const auto start = std::chrono::steady_clock::now();
  for (const char* password : {"wrong", "student123"}) {
    const auto sixth = Examinee("student", password);
    EXPECT_EQ(sixth->status, 429);
    EXPECT_EQ(sixth->get_header_value("Retry-After"), "1");
    EXPECT_EQ(sixth->body, "登录失败次数过多，请1秒后再试！");
    EXPECT_TRUE(sixth->get_header_value("Set-Cookie").empty());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // A name without an account is answered the same way.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Examinee("nobody-here", "wrong")->status, 401);
  const auto unknown = Examinee("nobody-here", "wrong");
  EXPECT_EQ(unknown->status, 429);
  EXPECT_EQ(unknown->body, "登录失败次数过多，请1秒后再试！");
  // The right password of another name is not held back.
  const auto other = Examinee("temp1", "temp123");
  EXPECT_EQ(AdminSession::Body(other), "登录成功！");
  EXPECT_EQ(other->status, 200);

  std::size_t failures = 0, refused = 0;
  for (const std::string& line : LogLines()) {
    failures += line.find("POST /Login.asp 401") != std::string::npos;
    refused += line.find("POST /Login.asp 429") != std::string::npos;
    EXPECT_EQ(line.find("student"), std::string::npos) << line;
  }
  EXPECT_EQ(failures, 10u);
  EXPECT_EQ(refused, 3u);
}

TEST_F(ThrottledLogins, ATryAfterItsDelayIsChecked) {
  site::ThrottlePolicy quick;
  quick.first_delay = quick.longest_delay = std::chrono::milliseconds(400);
  site::ResetLoginThrottles(quick);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Examinee("student", "wrong")->status, 401);
  EXPECT_EQ(Examinee("student", "student123")->status, 429);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ(Examinee("student", "wrong")->status, 401);
  EXPECT_EQ(Examinee("student", "wrong")->status, 429);
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const auto right = Examinee("student", "student123");
  EXPECT_EQ(right->status, 200);
  EXPECT_EQ(AdminSession::Body(right), "登录成功！");
}

TEST_F(ThrottledLogins, ALockedNameIsRefusedWith429EvenWithTheRightPassword) {
  site::ThrottlePolicy quick;
  quick.name = {5, 7};
  quick.first_delay = quick.longest_delay = std::chrono::milliseconds(1);
  site::ResetLoginThrottles(quick);
  site::SiteData data(site.ConnStr(), site.ConnStr2());
  data.admins.Add("teacher", "teacher-pass-1", 1);
  data.admins.Add("other", "other-pass-12", 1);

  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Examinee("student", "wrong")->status, 401);
    EXPECT_EQ(Admin("teacher", "wrong")->body, "用户名或密码错误！");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto examinee = Examinee("student", "student123");
  EXPECT_EQ(examinee->status, 429);
  EXPECT_EQ(examinee->body, "登录失败次数过多，请5分钟后再试！");
  const auto admin = Admin("teacher", "teacher-pass-1");
  EXPECT_EQ(admin->status, 429);
  EXPECT_EQ(admin->body, "登录失败次数过多，请5分钟后再试！");
  // The lock's five minutes from the last failure, a little less by now.
  const int retry = std::stoi(admin->get_header_value("Retry-After"));
  EXPECT_GT(retry, 240);
  EXPECT_LE(retry, 300);
  EXPECT_TRUE(admin->get_header_value("Set-Cookie").empty());

  EXPECT_EQ(AdminSession::Body(Examinee("temp1", "temp123")), "登录成功！");
  EXPECT_EQ(AdminSession::Body(Admin("other", "other-pass-12")), "登录成功！");
  std::size_t refused = 0;
  for (const std::string& line : LogLines()) refused += line.find(" 429 ") != std::string::npos;
  EXPECT_EQ(refused, 2u);
}

}  // namespace
}  // namespace quorix::testing
