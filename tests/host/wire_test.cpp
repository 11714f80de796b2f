// The host on the wire: header limits, the rules of Content-Length, requests sent
// ahead, byte ranges, HEAD and other methods, a head that trickles in, and a full
// worker queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "host/host_harness.h"

namespace quorix::testing {
namespace {

using host::Page;

// The page echoes only the form field, so a request whose a stands in the query string gets "a="
// with nothing after it.
host::PageRegistry EchoPages() {
  host::PageRegistry pages;
  pages.Add("/form", [](Page& page) { page.Write("a=" + page.Form("a")); });
  return pages;
}

// Ends a head that may already hold extra header lines, as long as its last line has no line end
// yet. No Content-Length is added for the body.
std::string Request(const std::string& head, const std::string& body = "") {
  return head + "\r\nHost: q\r\nConnection: close\r\n\r\n" + body;
}

TEST(WireRules, RefuseMalformedOrOversizedHeads) {
  RunningHost host(EchoPages());
  // Host and Connection count too, so the 100 added here make 102 headers, and the 90 added to
  // near_limit make 92.
  std::string many_headers = "GET /form HTTP/1.1\r\nHost: q\r\nConnection: close\r\n";
  for (int i = 0; i < 100; ++i) many_headers += "X-H" + std::to_string(i) + ": 1\r\n";
  std::string near_limit = "GET /form HTTP/1.1\r\nHost: q\r\nConnection: close\r\n";
  for (int i = 0; i < 90; ++i) near_limit += "X-H" + std::to_string(i) + ": 1\r\n";
  // The header block is left open: each case adds its own length or coding lines and then the
  // blank line.
  const std::string post =
      "POST /form HTTP/1.1\r\nHost: q\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n";
  // This stops after the last chunk's size line, so a case can add trailer fields before the blank
  // line that ends the body.
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n";
  // Three headers, 86 more and Transfer-Encoding make 90, which would pass by themselves. The 12
  // trailer fields bring the total to 102, and the request is refused with 400 instead of the 431
  // that an oversized head gets.
  std::string post_near_limit = post;
  for (int i = 0; i < 86; ++i) post_near_limit += "X-H" + std::to_string(i) + ": 1\r\n";
  std::string trailer;
  for (int i = 0; i < 12; ++i) trailer += "X-T" + std::to_string(i) + ": 1\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"92 headers", near_limit + "\r\n", 200},
      {"102 headers", many_headers + "\r\n", 431},
      {"a header of 17 KB", Request("GET /form HTTP/1.1\r\nX-Big: " + std::string(17 * 1024, 'x')),
       431},
      {"a query of 17 KB", Request("GET /form?a=" + std::string(17 * 1024, 'x') + " HTTP/1.1"),
       431},
      {"Content-Length that is no number", post + "Content-Length: abc\r\n\r\na=1", 400},
      {"a negative Content-Length", post + "Content-Length: -3\r\n\r\na=1", 400},
      {"two Content-Lengths", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\na=1", 400},
      {"a list as Content-Length", post + "Content-Length: 3, 3\r\n\r\na=1", 400},
      {"Transfer-Encoding after Content-Length",
       post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 400},
      {"Content-Length after Transfer-Encoding",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n1\r\na\r\n0\r\n\r\n", 400},
      {"a Transfer-Encoding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\na=1", 400},
      {"a coding before chunked",
       post + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n", 400},
      // Beast's parser reads the last of them, its message the first.
      {"two Transfer-Encodings, chunked the last",
       post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n",
       400},
      {"one good Content-Length", post + "Content-Length: 3\r\n\r\na=1", 200},
      // Beast would add a field after a chunked body to the head the rules above passed.
      {"a chunked body", post + chunked + "\r\n", 200},
      {"a Cookie after a chunked body", post + chunked + "Cookie: a=1\r\n\r\n", 400},
      {"a Content-Encoding after a chunked body", post + chunked + "Content-Encoding: gzip\r\n\r\n",
       400},
      {"90 header lines and 12 after a chunked body", post_near_limit + chunked + trailer + "\r\n",
       400},
      {"a request line that is no HTTP", "HELLO\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Exchange(host.port(), c.request);
    EXPECT_EQ(response.status, c.status);
    // A refused request gets the error page and ends the connection, since after a bad head or
    // length the host cannot tell where a next request would begin.
    if (c.status != 200) {
      EXPECT_EQ(response.body, ErrorPageOf(c.status));
      EXPECT_EQ(response.headers.find("connection")->second, "close");
    }
  }
}

TEST(WireRules, AnswerRequestsSentAheadInOrder) {
  RunningHost host(EchoPages());
  RawSocket socket(host.port());
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  // Four requests go out in one piece, and only the last asks to close. A body read one byte short
  // or long would make the host start the next request in the wrong place, so mixing a counted
  // body, a chunked one and none checks each change of kind.
  socket.Send("POST /form HTTP/1.1\r\nHost: q\r\n" + form + "Content-Length: 3\r\n\r\na=1" +
              "GET /form?a=2 HTTP/1.1\r\nHost: q\r\n\r\n" + "POST /form HTTP/1.1\r\nHost: q\r\n" +
              form + "Transfer-Encoding: chunked\r\n\r\n3\r\na=3\r\n0\r\n\r\n" +
              "GET /form?a=4 HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n");
  const std::string raw = socket.Read(5);
  EXPECT_TRUE(socket.closed());
  std::vector<std::string> bodies;
  // ParseResponse leaves all that follows the head in body, so Content-Length does the cutting.
  // From "a=1HTTP/1.1 200 ..." with length 3, "a=1" is kept and the rest starts at the next
  // response. The status check ends the test if a cut lands elsewhere.
  for (std::string rest = raw; !rest.empty();) {
    const RawResponse response = ParseResponse(rest);
    ASSERT_EQ(response.status, 200) << rest;
    const std::size_t length = std::stoul(response.headers.find("content-length")->second);
    bodies.push_back(response.body.substr(0, length));
    rest = response.body.substr(length);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"a=1", "a=", "a=3", "a="}));
}

class RangeTest : public ::testing::Test {
 protected:
  // The page and ten.txt hold the same ten bytes, so any difference in how they answer a Range
  // comes from their kind. The files are written after the host has started, which works because
  // it looks for them when asked.
  RangeTest() {
    host::PageRegistry pages;
    pages.Add("/page", [](Page& page) { page.Write("0123456789"); });
    host_ = std::make_unique<RunningHost>(std::move(pages));
    std::ofstream(host_->settings().site + "/ten.txt") << "0123456789";
    std::ofstream(host_->settings().site + "/empty.txt");
  }

  RawResponse Get(const std::string& path, const std::string& range,
                  const std::string& method = "GET") {
    return Exchange(host_->port(), method + " " + path + " HTTP/1.1\r\nHost: q\r\nRange: " + range +
                                       "\r\nConnection: close\r\n\r\n");
  }

  std::unique_ptr<RunningHost> host_;
};

TEST_F(RangeTest, StaticFilesHonourOneRangeAndCheckItsBounds) {
  // Both ends of a range are included, so 0-3 is four bytes, and -3 means the last three: 10 - 3 =
  // 7 up to 9. Ends past the file are cut back to it. A well-formed range that covers no byte gets
  // 416, while one that cannot be read is ignored and the whole file is sent. So
  // 99999999999999999, which fits 64 bits, gives 416, and 2 to the 64th gives 200.
  const struct {
    const char* range;
    int status;
    std::string body;  // of 200 and 206
    std::string content_range;
  } cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=99999999999999999-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=0-1,3-4", 200, "0123456789", ""},  // several ranges: the whole file
      {"bytes=5-2", 200, "0123456789", ""},
      {"bytes=abc", 200, "0123456789", ""},
      {"bytes=18446744073709551616-", 200, "0123456789", ""},  // past 64 bits
      {"lines=1-2", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const RawResponse response = Get("/ten.txt", c.range);
    EXPECT_EQ(response.status, c.status);
    const auto content_range = response.headers.find("content-range");
    EXPECT_EQ(content_range == response.headers.end() ? "" : content_range->second,
              c.content_range);
    // The table gives no body for a 416, so the checks of body and length are skipped.
    if (c.status == 416) continue;
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.find("content-length")->second, std::to_string(c.body.size()));
  }
  // An empty file has no first byte, so even the range from 0 cannot be met.
  EXPECT_EQ(Get("/empty.txt", "bytes=0-").status, 416);
}

TEST_F(RangeTest, PagesIgnoreRangeAndHeadSendsNoBody) {
  const RawResponse page = Get("/page", "bytes=2-3");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "0123456789");
  EXPECT_EQ(page.headers.count("content-range"), 0u);
  for (const char* path : {"/page", "/ten.txt"}) {
    SCOPED_TRACE(path);
    // The length is what GET would send for the same range: the page ignores it and announces all
    // 10 bytes, the file announces the single byte 0-0.
    const RawResponse head = Get(path, "bytes=0-0", "HEAD");
    EXPECT_EQ(head.status, std::string(path) == "/page" ? 200 : 206);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers.find("content-length")->second,
              std::string(path) == "/page" ? "10" : "1");
  }
}

TEST_F(RangeTest, OtherMethodsAnswer405WithWhatIsAllowed) {
  // What is allowed depends on the path: a registered page also takes POST, a file does not. The
  // path /none has neither, yet answers 405 and not 404, so the method is judged before a file is
  // looked for.
  const struct {
    const char* method;
    const char* path;
    const char* allow;
  } cases[] = {
      {"PUT", "/page", "GET, HEAD, POST"},
      {"DELETE", "/ten.txt", "GET, HEAD"},
      {"OPTIONS", "/none", "GET, HEAD"},
      {"POST", "/ten.txt", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const RawResponse response =
        Exchange(host_->port(),
                 std::string(c.method) + " " + c.path +
                     " HTTP/1.1\r\nHost: q\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.headers.find("allow")->second, c.allow);
  }
}

// The limit of one second covers the head as a whole. If it started again with each byte received,
// this client would never reach it.
TEST(WireDeadlines, AHeadThatTricklesIsCutAtItsDeadline) {
  host::Settings settings;
  settings.read_timeout = 1;
  RunningHost host(EchoPages(), settings);
  RawSocket socket(host.port());
  // No blank line ends this head, so it stays incomplete even if all of it is sent, which would
  // take over 20 seconds at this pace.
  const std::string head = "GET /form HTTP/1.1\r\nX-Slow: " + std::string(200, 'x');
  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  // A byte every 100 ms keeps the connection busy but never ends the head.
  while (sent < head.size() && !socket.ClosedByHost() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    socket.Send(head.substr(sent++, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(socket.ClosedByHost());
  EXPECT_LT(sent, 60u);  // about ten bytes in the second allowed; never all 200
}

TEST(WireDeadlines, SlowConnectionsDoNotHoldBackOthers) {
  host::Settings settings;
  // With one I/O thread and two workers, 300 unfinished heads would use up every thread if a
  // connection held one while it waits.
  settings.io_threads = 1;
  settings.threads = 2;
  RunningHost host(EchoPages(), settings);
  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < 300; ++i) {
    // The sockets stay in the vector so that their connections remain open while the other client
    // is served.
    slow.push_back(std::make_unique<RawSocket>(host.port()));
    slow.back()->Send("GET /form HTTP/1.1\r\nHo");
  }
  auto client = host.Client();
  for (int i = 0; i < 5; ++i) {
    const auto result = client->Get("/form?a=" + std::to_string(i));
    ASSERT_TRUE(result) << client->error();
    EXPECT_EQ(result->body, "a=");
  }
  // The slow connections must still be open here. Otherwise the quick answers might have come only
  // because the host had already dropped the slow ones.
  for (const auto& socket : slow) EXPECT_FALSE(socket->ClosedByHost());
}

TEST(WireBusy, AFullQueueAnswers503AtOnce) {
  // The page handler uses these four by reference from a worker thread, so they are declared
  // before the host and outlive it.
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool release = false;
  host::PageRegistry pages;
  pages.Add("/hold", [&](Page& page) {
    std::unique_lock guard(mutex);
    ++entered;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can take it to set release. The flag stays true
    // afterwards, so the queued request passes straight through when its turn comes.
    changed.wait(guard, [&] { return release; });
    page.Write("held");
  });
  host::Settings settings;
  settings.threads = 1;
  settings.queue = 1;
  RunningHost host(std::move(pages), settings);
  const std::string hold = "GET /hold HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n";
  auto running = std::async(std::launch::async, [&] { return Exchange(host.port(), hold, 20); });
  {
    // The others may start only once the single worker is inside the page. Before that, the first
    // request could still sit in the one queue place, and the number refused would vary.
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return entered == 1; });
  }
  // One more fits the queue; the others are refused without waiting for the worker.
  std::vector<std::future<RawResponse>> more;
  for (int i = 0; i < 5; ++i) {
    more.push_back(std::async(std::launch::async, [&] { return Exchange(host.port(), hold, 20); }));
  }
  // Counts the answers that have arrived and not been taken yet. Taking an answer with get()
  // leaves its future invalid, and waiting on an invalid one is undefined, so valid() is asked
  // first.
  const auto ready = [&] {
    return std::count_if(more.begin(), more.end(), [](auto& answer) {
      return answer.valid() &&
             answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    });
  };
  // Of the five, one is queued and four are refused. This waits up to 500 times 20 ms, ten
  // seconds, for those four.
  for (int i = 0; i < 500 && ready() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<RawResponse> refused;
  for (auto& answer : more) {
    // The queued request has no answer until release is set below, so calling get() on it here
    // would block for good.
    if (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) continue;
    if (RawResponse response = answer.get(); response.status == 503) refused.push_back(response);
  }
  EXPECT_EQ(ready(), 0);  // the one queued, still waiting
  ASSERT_EQ(refused.size(), 4u);
  EXPECT_EQ(refused[0].headers.find("retry-after")->second, "1");
  EXPECT_EQ(refused[0].body, ErrorPageOf(503));
  {
    // The flag is set under the mutex, so it cannot change between a handler's check and its going
    // to sleep, which would lose the wake-up.
    std::lock_guard guard(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(running.get().body, "held");
  // Only the future of the queued request is still valid; it gets the worker after the first page
  // has finished.
  for (auto& answer : more) {
    if (answer.valid()) {
      EXPECT_EQ(answer.get().body, "held");
    }
  }
}

}  // namespace
}  // namespace quorix::testing
