// A small HTTP/1.1 client for the tests, on Boost.Beast's synchronous calls: one
// keep-alive connection to a host on loopback, with a deadline for every exchange so
// that a hung host fails the test instead of stalling it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorix::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Params = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case, in order
  std::string body;

  bool has_header(const std::string& name) const;
  // The `index`th value of a header (any letter case), empty when there is none.
  std::string get_header_value(const std::string& name, std::size_t index = 0) const;
  std::size_t get_header_value_count(const std::string& name) const;
};

// One part of a multipart form: a file when it has a file name, else a field.
struct FormPart {
  std::string name, content, filename, content_type;
};
using FormParts = std::vector<FormPart>;

// Empty when the exchange failed (no connection, a timeout, a broken answer).
using Result = std::optional<HttpAnswer>;

class HttpClient {
 public:
  explicit HttpClient(int port, std::chrono::seconds timeout = std::chrono::seconds(20));
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  Result Get(const std::string& target, const Headers& headers = {});
  Result Post(const std::string& target, const std::string& body, const std::string& content_type);
  Result Post(const std::string& target, const Headers& headers, const std::string& body,
              const std::string& content_type);
  // An url-encoded form.
  Result Post(const std::string& target, const Params& form);
  Result Post(const std::string& target, const Headers& headers, const Params& form);
  // A multipart form, as a browser posts files.
  Result Post(const std::string& target, const Headers& headers, const FormParts& parts);
  Result Send(const std::string& method, const std::string& target, const Headers& headers,
              const std::string& body);
  // The reason of the last failed exchange.
  const std::string& error() const { return error_; }

 private:
  struct Link;
  int port_;
  std::chrono::seconds timeout_;
  std::unique_ptr<Link> link_;
  std::string error_;
};

// "a=1&b=%E4%B8%AD": a form as a browser posts it.
std::string UrlEncoded(const Params& form);
// The body of a multipart form with this boundary.
std::string MultipartBody(const FormParts& parts, const std::string& boundary);

}  // namespace quorix::testing
