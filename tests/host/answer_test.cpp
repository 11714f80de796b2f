// What every answer carries: the status a page sets, the site's own error page, the
// headers that keep browsers from sniffing, framing, leaking and caching.
#include <gtest/gtest.h>

#include <fstream>

#include "host/host_harness.h"
#include "quorix-host/error_page.h"

namespace quorix::testing {
namespace {

using host::Page;

// Each path ends in a different way: with a status and a body, with a status alone, with a status
// and End, with a number that is no HTTP status, or with a body alone. The tests below rely on
// which of them write no body.
host::PageRegistry StatusPages() {
  host::PageRegistry pages;
  pages.Add("/token", [](Page& page) {
    page.Status(403);
    page.Write("表单已过期，请刷新页面后重试！");
  });
  pages.Add("/gone", [](Page& page) { page.Status(404); });
  pages.Add("/busy", [](Page& page) {
    page.Status(503);
    page.End();
  });
  pages.Add("/bad-status", [](Page& page) { page.Status(99); });
  pages.Add("/plain", [](Page& page) { page.Write("ok"); });
  return pages;
}

// The request asks the host to close the connection, so the end of the stream can mark the end of
// the answer. The path goes in as given, so it must already be escaped.
std::string Get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n";
}

TEST(AnswerStatus, PagesSetTheStatusAndAnEmptyErrorGetsTheErrorPage) {
  RunningHost host(StatusPages());
  const struct {
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"/token", 403, "表单已过期，请刷新页面后重试！"},
      {"/gone", 404, ErrorPageOf(404)},
      {"/busy", 503, ErrorPageOf(503)},
      {"/bad-status", 500, ErrorPageOf(500)},  // not a status: the page failed
      {"/plain", 200, "ok"},
  };
  // An error status alone does not bring in the error page. /token keeps the text it wrote with
  // its 403, while /gone and /busy write nothing and get the page for 404 and 503.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RawResponse response = Exchange(host.port(), Get(c.path));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
  }
}

TEST(AnswerStatus, TheErrorPageIsTheSitesOwnInChinese) {
  const std::string page = host::DefaultErrorPage(404);
  for (const char* part :
       {"<html lang=\"zh-CN\">", "<meta charset=\"utf-8\">", "<title>404 页面不存在</title>",
        "href=\"/site.css\"", "<h1>404 页面不存在</h1>", "<a href=\"/\">返回首页</a>"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  EXPECT_NE(host::DefaultErrorPage(503).find("请稍后再试"), std::string::npos);
  // 431 has a reason of its own, while 418 gets the general "request failed" text.
  EXPECT_EQ(host::ErrorReason(431), "请求头过大");
  EXPECT_EQ(host::ErrorReason(418), "请求失败");

  // A site may put its own page in place of the host's.
  host::PageRegistry pages = StatusPages();
  // The replacement is set before the registry is moved into the host. It then serves both /none,
  // which has no page, and /gone, whose page set 404 without a body.
  pages.SetErrorPage([](int status) { return "<p>site " + std::to_string(status) + "</p>"; });
  RunningHost host(std::move(pages));
  EXPECT_EQ(Exchange(host.port(), Get("/none")).body, "<p>site 404</p>");
  EXPECT_EQ(Exchange(host.port(), Get("/gone")).body, "<p>site 404</p>");
}

TEST(AnswerHeaders, EveryAnswerCarriesThePoliciesAndPagesAreNotStored) {
  RunningHost host(StatusPages());
  // Written into the site folder of the running host, so that /site.css is answered from a file
  // and not by a registered page.
  std::ofstream(host.settings().site + "/site.css") << "body{}";
  const struct {
    const char* what;
    std::string request;
    // True when a registered page made the answer, even an error; it decides the inline script and
    // caching checks below. The 400 case counts as false although /plain is registered, because
    // the malformed %zz is refused by the host.
    bool page;
  } cases[] = {
      {"a page", Get("/plain"), true},
      {"a page's own error", Get("/token"), true},
      {"a static file", Get("/site.css"), false},
      {"the host's 404", Get("/none"), false},
      {"the host's 400", "GET /plain?a=%zz HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RawResponse response = Exchange(host.port(), c.request);
    // An absent header reads as "(none)", which lets the last check expect that Cache-Control is
    // missing.
    const auto header = [&](const char* name) {
      const auto found = response.headers.find(name);
      return found == response.headers.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(header("x-content-type-options"), "nosniff");
    EXPECT_EQ(header("referrer-policy"), "same-origin");
    const std::string policy = header("content-security-policy");
    for (const char* part : {"default-src 'self'", "object-src 'none'", "base-uri 'self'",
                             "form-action 'self'", "frame-ancestors 'self'"}) {
      EXPECT_NE(policy.find(part), std::string::npos) << part;
    }
    // The library's alerts and page bar are inline script: pages only allow it.
    EXPECT_EQ(policy.find("'unsafe-inline'") != std::string::npos, c.page) << policy;
    EXPECT_EQ(header("cache-control"), c.page ? "no-store" : "(none)");
  }
}

}  // namespace
}  // namespace quorix::testing
