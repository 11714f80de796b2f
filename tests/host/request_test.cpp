// What a page reads of a request that came over HTTP: form fields of both body kinds,
// the query string and the server variables.
#include <gtest/gtest.h>

#include "host/host_harness.h"

namespace quorix::testing {
namespace {

using host::Page;

// Builds a multipart body from {name, file name, content} triples. An empty file name leaves out
// both the filename and the part's Content-Type, so {"a", "", "1"} becomes a plain field while a
// triple with a name becomes a file. Names go in unescaped, so they must not hold a quote or a
// line end.
std::string Multipart(const std::vector<std::array<std::string, 3>>& parts) {
  std::string body;
  for (const auto& [name, file_name, content] : parts) {
    body += "--QuorixBoundary\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!file_name.empty()) body += "; filename=\"" + file_name + "\"\r\nContent-Type: text/plain";
    body += "\r\n\r\n" + content + "\r\n";
  }
  // The two hyphens after the boundary mark the end of the body; an empty list gives just this
  // line.
  return body + "--QuorixBoundary--\r\n";
}
// The boundary here must match the one written in Multipart, less the two hyphens that open each
// delimiter line.
constexpr const char* kMultipartType = "multipart/form-data; boundary=QuorixBoundary";

host::PageRegistry EchoPages() {
  host::PageRegistry pages;
  pages.Add("/echo", [](Page& page) {
    page.Write(page.Form("a") + "|" + page.Form("b") + "|" + page.Form("c"));
  });
  // The seven values come out in a fixed order with a bar between them, so an empty one still
  // holds its place. Reading script_name in small letters shows that the letter case of a
  // variable's name does not matter.
  pages.Add("/query", [](Page& page) {
    page.Write(page.QueryString("q") + "|" + page.QueryString("missing") + "|" +
               page.ServerVariables("QUERY_STRING") + "|" + page.ServerVariables("script_name") +
               "|" + page.ServerVariables("REQUEST_METHOD") + "|" +
               page.ServerVariables("HTTP_X_Quorix_Probe") + "|" +
               page.ServerVariables("HTTP_COOKIE"));
  });
  pages.Add("/file", [](Page& page) {
    // A null pointer means no file was posted under that name.
    const host::UploadedFile* file = page.File("upload");
    page.Write(file ? file->file_name + ":" + file->content_type + ":" + file->content : "none");
    page.Write("|" + page.Form("upload") + "|" + page.Form("a"));
  });
  return pages;
}

struct FormCase {
  const char* name;
  std::string content_type;
  std::string body;
  std::string expected;  // Form("a") | Form("b") | Form("c")
};

// In the first case a, a and A are one field, giving "1, 2, 3". The %26 and %3D turn into & and =
// only after the body has been split, so they stay inside c. Two empty values of a still join to
// ", ".
TEST(RequestForm, ReadsBothBodyKindsWithRepeatedFieldsJoinedInPostingOrder) {
  RunningHost host(EchoPages());
  const FormCase cases[] = {
      {"url-encoded, repeated and in any letter case", "application/x-www-form-urlencoded",
       "a=1&b=x+y&a=2&A=3&c=%E4%B8%AD%26%3D", "1, 2, 3|x y|中&="},
      {"url-encoded empty values", "application/x-www-form-urlencoded; charset=UTF-8",
       "a=&a=&b&&c=", ", ||"},
      {"multipart, repeated", kMultipartType,
       Multipart({{{"a", "", "1"}, {"b", "", "two\r\nlines"}, {"a", "", "2"}}}),
       "1, 2|two\r\nlines|"},
      {"multipart with blanks kept", kMultipartType,
       Multipart({{{"c", "", " x "}, {"c", "", ""}, {"c", "", "y"}}}), "|| x , , y"},
      {"a body of another kind is no form", "text/plain", "a=1&b=2", "||"},
  };
  auto client = host.Client();
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = client->Post("/echo", c.body, c.content_type.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, c.expected);
  }
}

// The field named upload reads as empty between the two bars, because its content is reachable
// only through File.
TEST(RequestForm, KeepsAPostedFileApartFromTheFields) {
  RunningHost host(EchoPages());
  const auto result = host.Client()->Post(
      "/file", Multipart({{{"a", "", "1"}, {"upload", "答卷.txt", "line 1\r\nline 2"}}}),
      kMultipartType);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "答卷.txt:text/plain:line 1\r\nline 2||1");
}

TEST(RequestQuery, ReadsKeysAndServerVariablesOfTheRequestLine) {
  RunningHost host(EchoPages());
  auto client = host.Client();
  const Headers headers = {{"X-Quorix-Probe", "probe"}, {"Cookie", "a=b"}};
  const auto get = client->Get("/QUERY?q=1&q=two%20x&empty=", headers);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "1, two x||q=1&q=two%20x&empty=|/QUERY|GET|probe|");
  // The posted q stays out of QueryString, and without the probe header its variable is empty,
  // which leaves only the path and the method between the bars.
  const auto post = client->Post("/query", "q=form", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "|||/query|POST||");
}

}  // namespace
}  // namespace quorix::testing

namespace quorix::testing {
namespace {

// File names as browsers write them in a multipart head: a quote, CR and LF
// percent-encoded, a backslash before a quote from other clients.
TEST(MultipartFileName, ReadsTheNameTheExamineeGaveTheFile) {
  const struct {
    const char* written;
    const char* read;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"我的 %22作业%22.txt", "我的 \"作业\".txt"},
      {"two%0D%0Alines.txt", "two\r\nlines.txt"},
      {"with \\\"escape\\\".txt", "with \"escape\".txt"},
      {"50%25.txt", "50%25.txt"},  // only what browsers encode is decoded
  };
  for (const auto& c : cases) {
    const std::string body = "--B\r\nContent-Disposition: form-data; name=\"UpFile\"; filename=\"" +
                             std::string(c.written) + "\"\r\n\r\ndata\r\n--B--\r\n";
    const auto parts = host::ParseMultipart(body, "multipart/form-data; boundary=B");
    // The count is checked before front() is used, since a failed parse or an empty list has no
    // first part.
    ASSERT_TRUE(parts && parts->size() == 1) << c.written;
    EXPECT_EQ(parts->front().file_name, c.read) << c.written;
  }
}

}  // namespace
}  // namespace quorix::testing
