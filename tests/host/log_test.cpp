// The access log: one line per request with method, path, status, bytes and time,
// and never a value that the request carried, nor the secret.
#include <gtest/gtest.h>

#include <regex>

#include "host/host_harness.h"
#include "quorix-host/cookie_signer.h"

namespace quorix::testing {
namespace {

// A request with a marked value in each place and one with escaped control characters go to the
// host, which is stopped before its log is read. The lines are then checked against a pattern for
// their form and searched for the values that must not be there.
TEST(AccessLog, WritesOneLinePerRequestWithoutTheRequestsValues) {
  host::PageRegistry pages;
  pages.Add("/log", [](host::Page& page) {
    // Answers "ok" only if the form was read, so the 2 bytes logged also show that the value
    // reached the page.
    page.Write(page.Form("a").empty() ? "no" : "ok");
    page.SetCookie("Users_Name", "CookieOut555");
  });
  RunningHost host(std::move(pages));
  const std::string secret = host::LoadOrCreateSecret(host.settings().secret_file);
  const RawResponse posted = Exchange(
      host.port(),
      "POST /log?q=QueryValue999 HTTP/1.1\r\nHost: q\r\nConnection: close\r\n"
      "Cookie: Users_Paper=CookieValue777\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 14\r\n\r\na=FormValue888");
  ASSERT_EQ(posted.status, 200);
  // Written out decoded, this path would break its log entry in two and let the second half pass
  // for an entry of its own.
  Exchange(host.port(),
           "GET /missing%0d%0aforged%20line HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n");
  host.Stop();

  const std::vector<std::string> lines = host.LogLines();
  // Stops the test on another count, since both entries are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  // The raw string runs over its line end, so the pattern closes with a newline. regex_match takes
  // the whole text, so each entry must end with one.
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 127\.0\.0\.1 (\S+) (\S+) (\d+) (\d+) \d+\.\d{3}ms
)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, line)) << lines[0];
  EXPECT_EQ(match[1], "POST");
  EXPECT_EQ(match[2], "/log");
  EXPECT_EQ(match[3], "200");
  EXPECT_EQ(match[4], "2");
  ASSERT_TRUE(std::regex_match(lines[1], match, line)) << lines[1];
  // The lower-case escapes of the request come back in upper case, and the space stays escaped, so
  // the path remains one word.
  EXPECT_EQ(match[2], "/missing%0D%0Aforged%20line");
  EXPECT_EQ(match[3], "404");
  for (const std::string& text : lines) {
    for (const std::string& value :
         {std::string("QueryValue999"), std::string("CookieValue777"), std::string("FormValue888"),
          std::string("CookieOut555"), secret}) {
      EXPECT_EQ(text.find(value), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace quorix::testing
