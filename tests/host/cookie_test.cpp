// Cookies go out signed and come back verified: the page sees plain values, and a
// value that the browser changed, or that no signature covers, reads as empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "host/host_harness.h"
#include "quorix-host/cookie_signer.h"
#include "quorix/error.h"

namespace quorix::testing {
namespace {

using host::Page;

host::PageRegistry CookiePages() {
  host::PageRegistry pages;
  pages.Add("/set", [](Page& page) {
    page.SetCookie("Users_Id", "12");
    page.SetCookie("Users_Name", "张三; a=b, c");
    page.SetCookie("Users_Paper", "3");
    page.SetCookie("Users_Id", "13");  // set again: one cookie, the last value
  });
  pages.Add("/read", [](Page& page) {
    page.Write(page.Cookies("Users_Id") + "|" + page.Cookies("users_name") + "|" +
               page.Cookies("Users_Paper"));
  });
  return pages;
}

// "name=wire" of each Set-Cookie header, and the attributes that follow.
std::vector<std::pair<std::string, std::string>> SetCookies(const HttpAnswer& response) {
  std::vector<std::pair<std::string, std::string>> cookies;
  for (std::size_t i = 0; i < response.get_header_value_count("Set-Cookie"); ++i) {
    const std::string header = response.get_header_value("Set-Cookie", i);
    const auto semicolon = header.find(';');
    cookies.emplace_back(header.substr(0, semicolon), header.substr(semicolon));
  }
  return cookies;
}

std::string Read(RunningHost& host, const std::string& cookie_header) {
  const auto result = host.Client()->Get("/read", {{"Cookie", cookie_header}});
  return result ? result->body : "no answer";
}

TEST(SignedCookies, GoOutSignedHttpOnlyForTheWholeSiteAndReadBackPlain) {
  RunningHost host(CookiePages());
  const auto result = host.Client()->Get("/set");
  ASSERT_TRUE(result);
  const auto cookies = SetCookies(*result);
  ASSERT_EQ(cookies.size(), 3u);
  const host::CookieSigner signer(host::LoadOrCreateSecret(host.settings().secret_file));
  EXPECT_EQ(cookies[0].first, "Users_Id=" + signer.Sign("Users_Id", "13"));
  EXPECT_EQ(cookies[1].first, "Users_Name=" + signer.Sign("Users_Name", "张三; a=b, c"));
  EXPECT_EQ(cookies[2].first, "Users_Paper=" + signer.Sign("Users_Paper", "3"));
  for (const auto& cookie : cookies) EXPECT_EQ(cookie.second, "; Path=/; HttpOnly; SameSite=Lax");
  // The wire value carries no byte that a cookie may not hold.
  EXPECT_EQ(cookies[1].first.find_first_of(" ;,\"\\"), std::string::npos);

  const std::string header = cookies[0].first + "; " + cookies[1].first + "; " + cookies[2].first;
  EXPECT_EQ(Read(host, header), "13|张三; a=b, c|3");
}

TEST(SignedCookies, ReadAsEmptyWhenTamperedUnsignedOrSignedForAnotherName) {
  RunningHost host(CookiePages());
  const host::CookieSigner signer(host::LoadOrCreateSecret(host.settings().secret_file));
  const host::CookieSigner other_site(std::string(64, 'x'));
  const std::string good_id = signer.Sign("Users_Id", "13");
  const std::string good_paper = signer.Sign("Users_Paper", "3");
  const std::string signature = good_paper.substr(good_paper.rfind('.'));
  struct Case {
    const char* name;
    std::string paper_cookie;
  };
  const Case cases[] = {
      {"value changed, signature kept", "4" + signature},
      {"signature changed",
       good_paper.substr(0, good_paper.size() - 1) + (good_paper.back() == '0' ? "1" : "0")},
      {"signature cut short", good_paper.substr(0, good_paper.size() - 2)},
      {"no signature", "3"},
      {"empty signature", "3."},
      {"another cookie's signed value", signer.Sign("Users_Id", "3")},
      {"signed under another secret", other_site.Sign("Users_Paper", "3")},
      {"a value that is not base64url", "%zz" + signature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good cookie beside it still reads: only the bad one is refused.
    EXPECT_EQ(Read(host, "Users_Id=" + good_id + "; Users_Paper=" + c.paper_cookie), "13||");
  }
  // Sent twice (as for two paths), the one whose signature holds counts.
  EXPECT_EQ(Read(host, "Users_Paper=9; Users_Paper=" + good_paper), "||3");
}

// Browsers keep cookies across restarts and upgrades of the host: the wire form is
// base64url of the value, ".", and the hex HMAC-SHA256 of "name=value" under the secret
// (here as `openssl dgst -sha256 -hmac` computes it). One signer serves many threads.
TEST(SignedCookies, KeepTheirWireFormAndVerifyOnEveryThread) {
  const host::CookieSigner signer("0123456789abcdef0123456789abcdef");
  const std::string wire = "NDI.63d43d0df63bfcc1b44c17046692f69837bb4d4285949923426791df5efca983";
  EXPECT_EQ(signer.Sign("Users_Id", "42"), wire);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (signer.Verify("Users_Id", wire) == std::optional<std::string>("42") &&
            !signer.Verify("Users_Paper", wire)) {
          ++good;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 2000);
}

TEST(CookieSecret, IsMadeOnceForItsOwnerAndRefusedWhenOthersMayReadIt) {
  TempDir dir;
  const std::string path = dir.File("secret");
  const std::string made = host::LoadOrCreateSecret(path);
  EXPECT_EQ(made.size(), 64u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(host::LoadOrCreateSecret(path), made);
  EXPECT_NE(host::LoadOrCreateSecret(dir.File("another")), made);

  ::chmod(path.c_str(), 0640);
  EXPECT_THROW(host::LoadOrCreateSecret(path), Error);

  const std::string short_one = dir.File("short");
  std::ofstream(short_one) << "too short\n";
  ::chmod(short_one.c_str(), 0600);
  try {
    host::LoadOrCreateSecret(short_one);
    ADD_FAILURE() << "a short secret was taken";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cookie secret file '" + short_one + "' holds fewer than 32 bytes");
  }
}

}  // namespace
}  // namespace quorix::testing
