// Many requests at once on several threads: each one gets its own answer, through the
// library's per-thread page context, and none fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host_harness.h"
#include "quorix/page_context.h"

namespace quorix::testing {
namespace {

// Eight client threads post 40 requests each to one page. Every answer has to carry its own
// request's values in three places: the encoded field, the id from the signed cookie and the
// cookie set in return. A value from another request in one of them leaves the count short of 320.
TEST(HostLoad, ConcurrentRequestsOfSeveralThreadsAllSucceedWithTheirOwnBodies) {
  host::PageRegistry pages;
  pages.Add("/echo", [](host::Page& page) {
    // Creating the library object binds the context, so this must come before CurrentRequest().
    const ObjectRef fun = page.CreateObject("QuorixExam.Cls_Fun");
    // Read back through the context the library binds for this thread.
    const std::string encoded = page.Call(fun, "HTMLEncode", CurrentRequest().Form("n")).ToText();
    page.SetCookie("Users_Paper", page.Form("n"));
    // Invites a switch of threads in the middle of the page, where a context shared between
    // threads would show.
    std::this_thread::yield();
    page.Write(encoded + "|" + page.Cookies("Users_Id"));
  });
  host::Settings settings;
  settings.threads = 16;
  RunningHost host(std::move(pages), settings);
  const host::CookieSigner signer(host::LoadOrCreateSecret(host.settings().secret_file));

  constexpr int kThreads = 8;
  constexpr int kRequestsEach = 40;
  std::atomic<int> good = 0;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the rest is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      auto client = host.Client();
      const std::string id = std::to_string(t);
      const Headers cookie = {{"Cookie", "Users_Id=" + signer.Sign("Users_Id", id)}};
      for (int i = 0; i < kRequestsEach; ++i) {
        // Thread 3 in round 7 posts <3-7> and expects &lt;3-7&gt;|3. The text has no character
        // with a meaning in a form, so it can go unescaped.
        const std::string n = "<" + id + "-" + std::to_string(i) + ">";
        const auto result =
            client->Post("/echo", cookie, "n=" + n, "application/x-www-form-urlencoded");
        const std::string expected = "&lt;" + id + "-" + std::to_string(i) + "&gt;|" + id;
        // The semicolon after the signature makes the comparison cover the whole cookie value,
        // while its attributes are left out.
        if (result && result->status == 200 && result->body == expected &&
            result->get_header_value("Set-Cookie")
                .starts_with("Users_Paper=" + signer.Sign("Users_Paper", n) + ";")) {
          ++good;
        } else if (failures[t].empty()) {
          failures[t] =
              result ? std::to_string(result->status) + " " + result->body : client->error();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, kThreads * kRequestsEach);
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace quorix::testing
