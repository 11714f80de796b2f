// The static files of the site folder: served with their type, and nothing else of
// the machine, of the folder's private files, or of a kind that is not served.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/host_harness.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, since opening a file does not. Binary mode keeps the bytes
// as given, which the length checks rely on.
void Write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Puts the target into the request line as it stands, so dot segments and percent escapes reach
// the host without a client library tidying them first.
std::string Get(const std::string& target, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: quorix\r\nConnection: close\r\n\r\n";
}

class StaticFilesTest : public ::testing::Test {
 protected:
  // The site is a folder inside the temporary one, with outside.txt next to it. The forbidden
  // files really exist, so a 404 for them comes from a refusal and not from an absent file.
  StaticFilesTest() {
    const fs::path site = dir_.path() / "site";
    Write(site / "index.html", "<p>home</p>");
    Write(site / "css" / "site.css", "body{}");
    Write(site / "sub" / "index.html", "<p>sub</p>");
    Write(site / "empty.txt", "");
    Write(site / "main.db", "SQLite format 3");
    Write(site / "papers" / "Paper1.mdb", "SQLite format 3");
    Write(site / ".hidden.txt", "hidden");
    Write(site / "notes.cpp", "int main();");
    Write(site / "Page.asp", "<% source %>");
    Write(dir_.path() / "outside.txt", "OUTSIDE");
    fs::create_symlink(dir_.path() / "outside.txt", site / "link.txt");
    // This link leads to the parent of the site, so /linkdir/outside.txt names a real file without
    // any dot segment.
    fs::create_directory_symlink(dir_.path(), site / "linkdir");
    settings_.site = site.string();
    settings_.secret_file = (site / "secret.txt").string();  // a served kind, yet private
  }

  TempDir dir_;
  host::Settings settings_;
};

TEST_F(StaticFilesTest, ServesFilesOfTheFolderWithTheirContentType) {
  // With no pages registered, every answer here comes from the static file code.
  RunningHost host(host::PageRegistry{}, settings_);
  struct Case {
    const char* target;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8", "<p>home</p>"},
      {"/", "text/html; charset=utf-8", "<p>home</p>"},
      {"/index.html?v=2", "text/html; charset=utf-8", "<p>home</p>"},
      {"/css/site.css", "text/css; charset=utf-8", "body{}"},
      {"/sub/", "text/html; charset=utf-8", "<p>sub</p>"},
      {"/sub", "text/html; charset=utf-8", "<p>sub</p>"},
      {"/empty.txt", "text/plain; charset=utf-8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Exchange(host.port(), Get(c.target));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.find("content-type")->second, c.type);
    // The length is counted in bytes, so the empty file must announce 0 rather than leave the
    // header out.
    EXPECT_EQ(response.headers.find("content-length")->second, std::to_string(strlen(c.body)));
    EXPECT_EQ(response.body, c.body);
  }
  const RawResponse head = Exchange(host.port(), Get("/index.html", "HEAD"));
  EXPECT_EQ(head.status, 200);
  // HEAD announces the length GET would send: "<p>home</p>" is 3 + 4 + 4 = 11 bytes.
  EXPECT_EQ(head.headers.find("content-length")->second, "11");
  EXPECT_EQ(head.body, "");
}

TEST_F(StaticFilesTest, ServesNothingOutsideTheFolderNorItsPrivateFiles) {
  RunningHost host(host::PageRegistry{}, settings_);
  // Two of these, /css/../index.html and /./index.html, would resolve to a file that is served.
  // They still get 404, because dot segments are refused rather than resolved. The others try
  // climbing in plain and encoded forms, links, private files, unserved kinds, a zero byte and a
  // backslash.
  const char* const targets[] = {
      "/../outside.txt",
      "/%2e%2e/outside.txt",
      "/%2E%2E/outside.txt",
      "/css/%2e%2e/%2e%2e/outside.txt",
      "/css/..%2f..%2foutside.txt",
      "/css/../index.html",
      "/./index.html",
      "/link.txt",
      "/linkdir/outside.txt",
      "/main.db",
      "/papers/Paper1.mdb",
      "/secret.txt",
      "/.hidden.txt",
      "/notes.cpp",
      "/Page.asp",
      "/css/site.css%00.html",
      "/css\\site.css",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const RawResponse response = Exchange(host.port(), Get(target));
    EXPECT_EQ(response.status, 404);
    // The same page answers each target, so the reply does not tell a private file from one that
    // does not exist.
    EXPECT_EQ(response.body, ErrorPageOf(404));
  }
}

}  // namespace
}  // namespace quorix::testing
