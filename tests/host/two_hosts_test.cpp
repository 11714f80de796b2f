// Two host programs on one site and one secret file, as behind a load balancer: each
// keeps the logins it has checked for a short while, so an account changed behind a
// host's back (through the other host, or in the database directly) ends its logins
// there once that while is over, and at once on a host that had not kept them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/host_harness.h"
#include "pages/site_page.h"
#include "quorix/database.h"

namespace quorix::testing {
namespace {

std::string Post(const std::string& path, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: q\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Get(const std::string& path, const std::string& cookies) {
  return "GET " + path + " HTTP/1.1\r\nHost: q\r\nConnection: close\r\nCookie: " + cookies +
         "\r\n\r\n";
}

// The login's cookies as a Cookie header.
std::string LoginCookies(const RawResponse& login) {
  std::string cookies;
  const auto [first, end] = login.headers.equal_range("set-cookie");
  for (auto it = first; it != end; ++it) {
    if (!cookies.empty()) cookies += "; ";
    cookies += it->second.substr(0, it->second.find(';'));
  }
  return cookies;
}

// Whether /Main.asp takes the cookies as a login (200) instead of sending the browser
// to the login page.
bool LoggedIn(int port, const std::string& cookies) {
  const RawResponse answer = Exchange(port, Get("/Main.asp", cookies), 20);
  EXPECT_TRUE(answer.status == 200 || answer.status == 302) << answer.status;
  return answer.status == 200;
}

TEST(TwoHostPrograms, AnAccountChangedBehindAHostsBackEndsItsKeptLoginsWithinTheirLifetime) {
  TempDir dir;
  const std::string data = dir.File("data");
  ASSERT_EQ(std::system((std::string(QUORIX_DB_BIN) + " demo " + data + " >/dev/null").c_str()), 0);
  std::filesystem::create_directory(dir.path() / "www");
  const auto start = [&](const std::string& log) {
    return StartProgram(
        {"--site", dir.File("www"), "--listen", "127.0.0.1:0", "--secret-file", dir.File("secret"),
         "--conn-str", "sqlite:" + data + "/main.db", "--conn-str2", "sqlite:" + data + "/papers"},
        dir.File(log));
  };
  const Program first = start("first.log");
  const int first_port = ListeningPort(first);
  ASSERT_NE(first_port, 0) << FileText(dir.File("first.log"));
  // The second starts once the first has made the secret file that both sign with.
  const Program second = start("second.log");
  const int second_port = ListeningPort(second);
  ASSERT_NE(second_port, 0) << FileText(dir.File("second.log"));

  const RawResponse login = Exchange(
      first_port, Post("/Login.asp", "Users_LoginName=student&Users_LoginPass=student123"), 20);
  ASSERT_EQ(login.body, "登录成功！");
  const std::string cookies = LoginCookies(login);
  ASSERT_TRUE(LoggedIn(first_port, cookies));  // kept by the first host now

  Connection db;
  db.Open("sqlite:" + data + "/main.db");
  db.Execute(
      "UPDATE Student SET Student_LoginPass = 'changed' WHERE Student_LoginName = 'student'");
  EXPECT_FALSE(LoggedIn(second_port, cookies));  // never kept there: checked, and refused
  const auto changed = std::chrono::steady_clock::now();
  const auto bound = changed + site::kCheckedLoginLifetime + std::chrono::seconds(5);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < bound) {
    ended = !LoggedIn(first_port, cookies);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(ended) << "the first host still takes the login after "
                     << std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now() - changed)
                            .count()
                     << " s";

  for (const Program& program : {first, second}) {
    ::kill(program.pid, SIGTERM);
    EXPECT_EQ(Wait(program.pid), 0);
    ::close(program.out);
  }
}

}  // namespace
}  // namespace quorix::testing
