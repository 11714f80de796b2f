// The answers of the host itself: bodies over the limit, malformed requests, paths
// without a page or file, and connections that stall.
#include <gtest/gtest.h>

#include <fstream>

#include "host/host_harness.h"

namespace quorix::testing {
namespace {

using host::Page;

// Each test here starts a host that serves the single page /form, hands request texts to Exchange,
// and checks the status and body or that the connection was closed. Post and Chunked write the
// bytes by hand, so that a case can break one rule of the protocol on purpose. The page echoes the
// field a, so a 200 with the expected text shows that the body arrived and was decoded whole.
host::PageRegistry FormPages() {
  host::PageRegistry pages;
  pages.Add("/form", [](Page& page) { page.Write(page.Form("a")); });
  return pages;
}

// The length is taken from the body itself, so a fault passed in lies in the content or its type
// and not in the framing.
std::string Post(const std::string& content_type, const std::string& body) {
  return "POST /form HTTP/1.1\r\nHost: quorix\r\nConnection: close\r\nContent-Type: " +
         content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// There is no Content-Length here, so the host can learn the size of the body only while the
// chunks arrive.
constexpr const char* kChunkedHead =
    "POST /form HTTP/1.1\r\nHost: quorix\r\nConnection: close\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string Chunked(const std::string& body, std::size_t chunk) {
  std::string request = kChunkedHead;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string part = body.substr(at, chunk);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", part.size());
    request += std::string(size) + "\r\n" + part + "\r\n";
  }
  // The zero chunk and the empty line end the body; an empty body is these bytes alone.
  return request + "0\r\n\r\n";
}

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr const char* kMultipart = "multipart/form-data; boundary=B";

TEST(RequestLimits, AnswerEachFaultWithItsStatusAndAShortPage) {
  host::Settings settings;
  settings.max_body = 100;
  RunningHost host(FormPages(), settings);
  // The directory is read from the running host's settings, not from the local ones, which name
  // none. Each temporary stream closes at the end of its statement, so the file is complete before
  // a request asks for it.
  std::ofstream(host.settings().site + "/page.html") << "<p>static</p>";
  std::ofstream(host.settings().site + "/Other.asp") << "<% source %>";
  // "a=" and 98 letters make exactly the 100 bytes allowed; one letter more is the smallest body
  // that must be refused.
  const std::string at_limit = "a=" + std::string(98, 'x');
  const std::string over_limit = at_limit + "x";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // for 200; the status's own page otherwise
  };
  // The limit counts the whole body and not just the values: the large multipart case has a value
  // of 90 bytes, but its boundaries and part header bring it to 148. The other faulty bodies with
  // a Content-Length stay under 100 bytes, so that their 400 comes from the fault and not from the
  // size.
  const Case cases[] = {
      {"a body of exactly the limit", Post(kForm, at_limit), 200, std::string(98, 'x')},
      {"one byte over the limit", Post(kForm, over_limit), 413, ""},
      {"chunked within the limit", Chunked(at_limit, 30), 200, std::string(98, 'x')},
      {"chunked over the limit", Chunked(over_limit, 30), 413, ""},
      // Lines of a chunked body that never end: the host must not keep them whole.
      {"a chunk size line that never ends", kChunkedHead + ("1;" + std::string(1 << 20, 'e')), 400,
       ""},
      {"a trailer line that never ends",
       kChunkedHead + ("3\r\na=1\r\n0\r\nX: " + std::string(1 << 20, 't')), 400, ""},
      {"multipart over the limit",
       Post(kMultipart,
            "--B\r\nContent-Disposition: form-data; "
            "name=\"a\"\r\n\r\n" +
                std::string(90, 'x') + "\r\n--B--\r\n"),
       413, ""},
      {"a malformed escape in the form", Post(kForm, "a=%zz"), 400, ""},
      {"an escape cut short", Post(kForm, "a=%4"), 400, ""},
      {"a malformed escape in the query",
       "GET /form?a=%g1 HTTP/1.1\r\nHost: quorix\r\nConnection: close\r\n\r\n", 400, ""},
      {"multipart without its last boundary",
       Post(kMultipart, "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n"), 400,
       ""},
      {"multipart without a boundary", Post("multipart/form-data", "--B--\r\n"), 400, ""},
      {"multipart part without its headers", Post(kMultipart, "--B\r\n\r\nvalue\r\n--B--\r\n"), 400,
       ""},
      {"an unknown path", "GET /none.html HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n", 404,
       ""},
      {"a script file without a page",
       "GET /Other.asp HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n", 404, ""},
      {"a post to an unknown path",
       "POST /none.asp HTTP/1.1\r\nHost: q\r\nConnection: "
       "close\r\nContent-Length: 3\r\n\r\na=1",
       404, ""},
      {"a post to a static file",
       "POST /page.html HTTP/1.1\r\nHost: q\r\nConnection: "
       "close\r\nContent-Length: 3\r\n\r\na=1",
       405, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Exchange(host.port(), c.request);
    EXPECT_EQ(response.status, c.status);
    // For a fault the whole body must equal the page of that status, so text from the request or
    // from a script file would fail the case.
    EXPECT_EQ(response.body, c.status == 200 ? c.body : ErrorPageOf(c.status));
  }
}

TEST(RequestLimits, CountlessFieldsAndCompressedBodiesAreRefused) {
  // The small limit of the test above would hide what is tested here: the field list is 30003
  // bytes long and the parts 510058, so a limit below that would give 413 for the size and not for
  // the count.
  RunningHost host(FormPages(), host::Settings{});  // the default body limit
  std::string fields = "a=1";
  // With the leading a this makes 10001 fields, the same count as the parts below.
  for (int i = 0; i < 10000; ++i) fields += "&b=";
  std::string parts;
  for (int i = 0; i < 10001; ++i) {
    parts += "--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n";
  }
  parts += "--B--\r\n";
  std::string compressed = Post(kForm, "a=1");
  // The first empty line ends the headers. The inserted text starts with its own line break, so it
  // becomes one more header there. The body stays plain and its length right, so the header alone
  // has to bring the 415.
  compressed.insert(compressed.find("\r\n\r\n"), "\r\nContent-Encoding: gzip");
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"ten thousand fields and one", Post(kForm, fields), 413},
      {"ten thousand empty parts and one", Post(kMultipart, parts), 413},
      {"a compressed body", compressed, 415},
      {"a field list under the cap", Post(kForm, "a=1&b=&c="), 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Exchange(host.port(), c.request).status, c.status) << c.name;
  }
}

TEST(RequestLimits, DropAConnectionThatStallsOrIdles) {
  host::Settings settings;
  // One second keeps the test short. Both limits are set because the first two requests stall
  // while being read, and the third is complete and then idles.
  settings.read_timeout = 1;
  settings.keep_alive_timeout = 1;
  RunningHost host(FormPages(), settings);
  // Half a request line, then nothing: dropped after the read timeout.
  const RawResponse stalled = Exchange(host.port(), "GET /form HTTP/1.1\r\nHo", 6);
  EXPECT_TRUE(stalled.closed);
  // A body promised and not sent.
  const RawResponse short_body =
      Exchange(host.port(),
               "POST /form HTTP/1.1\r\nHost: q\r\nContent-Type: " + std::string(kForm) +
                   "\r\nContent-Length: 10\r\n\r\na=1",
               6);
  EXPECT_TRUE(short_body.closed);
  // Three of the ten promised bytes came. The page must not have been served with them, while the
  // choice of another status is left open.
  EXPECT_NE(short_body.status, 200);
  // A keep-alive connection served once and then idle.
  const RawResponse idle = Exchange(host.port(), "GET /form?x HTTP/1.1\r\nHost: q\r\n\r\n", 6);
  // The request has no Connection: close, so the close checked next has to come from the idle
  // limit.
  EXPECT_EQ(idle.status, 200);
  EXPECT_TRUE(idle.closed);
}

}  // namespace
}  // namespace quorix::testing
