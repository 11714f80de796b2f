/*
 * A small blocking HTTP/1.1 client for loopback, built on Boost.Beast. The Get and Post forms add
 * what they need and end in Send, which holds one connection in Link, reuses it while the host
 * allows and returns either an answer or nothing, with the reason in error_. Forms and file
 * uploads are first turned into a body by UrlEncoded or MultipartBody. Header names are stored in
 * lower case, and lookups lower theirs to match.
 */
#include "host/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace quorix::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool HttpAnswer::has_header(const std::string& name) const {
  return headers.count(Lower(name)) > 0;
}

std::string HttpAnswer::get_header_value(const std::string& name, std::size_t index) const {
  // The index counts down over the values of one name: with two values and index 1, the first pass
  // lowers it to 0 and the second returns its value. An index past the end gives an empty string,
  // just like an empty header; get_header_value_count tells them apart.
  auto [first, last] = headers.equal_range(Lower(name));
  for (; first != last; ++first, --index) {
    if (index == 0) return first->second;
  }
  return {};
}

std::size_t HttpAnswer::get_header_value_count(const std::string& name) const {
  return headers.count(Lower(name));
}

// The connection kept between calls. The stream is built on ioc, so ioc must be declared before
// it. The buffer can hold bytes read past the end of one answer, so it belongs to the connection
// and not to a single request.
struct HttpClient::Link {
  asio::io_context ioc;
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;
  bool open = false;
};

HttpClient::HttpClient(int port, std::chrono::seconds timeout)
    : port_(port), timeout_(timeout), link_(std::make_unique<Link>()) {}
// This and the moves are defaulted here because a unique_ptr to Link needs the complete type.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result HttpClient::Get(const std::string& target, const Headers& headers) {
  return Send("GET", target, headers, "");
}

Result HttpClient::Post(const std::string& target, const std::string& body,
                        const std::string& content_type) {
  return Post(target, Headers{}, body, content_type);
}

Result HttpClient::Post(const std::string& target, const Headers& headers, const std::string& body,
                        const std::string& content_type) {
  // The type is added to the caller's headers, not put in place of one: a Content-Type already
  // among them is sent as well.
  Headers all = headers;
  all.emplace_back("Content-Type", content_type);
  return Send("POST", target, all, body);
}

Result HttpClient::Post(const std::string& target, const Params& form) {
  return Post(target, Headers{}, form);
}

Result HttpClient::Post(const std::string& target, const Headers& headers, const Params& form) {
  return Post(target, headers, UrlEncoded(form), "application/x-www-form-urlencoded");
}

Result HttpClient::Post(const std::string& target, const Headers& headers, const FormParts& parts) {
  // The boundary is fixed and not checked against the parts, so no part's content may contain it.
  const std::string boundary = "----QuorixTestBoundary7MA4YWxkTrZu0gW";
  return Post(target, headers, MultipartBody(parts, boundary),
              "multipart/form-data; boundary=" + boundary);
}

Result HttpClient::Send(const std::string& method, const std::string& target,
                        const Headers& headers, const std::string& body) {
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  // string_to_verb turns a method it does not know into verb::unknown; setting the text sends the
  // name as the test wrote it.
  request.method_string(method);
  request.set(http::field::host, "127.0.0.1");
  // insert keeps repeated names, where set would replace them, so a test can send a header twice,
  // a second Host included.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = body;
  // Sets Content-Length from the body, also for an empty one, where it is 0.
  if (method != "GET" && method != "HEAD") request.prepare_payload();
  // A kept connection may have been closed by the host meanwhile: one fresh try.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Link& link = *link_;
    beast::error_code error;
    // Noted before connecting, because link.open is true afterwards either way.
    const bool reused = link.open;
    if (!link.open) {
      // Bytes left from the previous connection would otherwise be parsed as the start of the next
      // answer.
      link.buffer.clear();
      link.stream.expires_after(timeout_);
      link.stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                  static_cast<std::uint16_t>(port_)),
                          error);
      if (error) {
        error_ = "connect: " + error.message();
        return std::nullopt;
      }
      link.open = true;
    }
    link.stream.expires_after(timeout_);
    http::write(link.stream, request, error);
    http::response_parser<http::string_body> parser;
    // Raises the parser's default limit to 1 GiB, so that large downloads can be read.
    parser.body_limit(1u << 30);
    // An answer to HEAD may announce a length but carries no body; without skip the read would
    // wait for it.
    if (method == "HEAD") parser.skip(true);
    if (!error) http::read(link.stream, link.buffer, parser, error);
    if (error) {
      error_ = error.message();
      link.stream.close();
      link.open = false;
      // Only a connection that was already open earns the second try. That try connects anew, so
      // reused is then false and another error is final. The host may thus see a request twice if
      // the connection broke after it was read.
      if (reused && error != beast::error::timeout) continue;
      return std::nullopt;
    }
    const auto& message = parser.get();
    HttpAnswer answer;
    answer.status = static_cast<int>(message.result_int());
    for (const auto& field : message) {
      answer.headers.emplace(Lower(std::string(field.name_string())), std::string(field.value()));
    }
    answer.body = message.body();
    // The host will close, or the body ran to the end of the connection, so the next Send must
    // connect again.
    if (!message.keep_alive()) {
      link.stream.close();
      link.open = false;
    }
    return answer;
  }
  return std::nullopt;
}

std::string UrlEncoded(const Params& form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [](std::string& out, const std::string& text) {
    for (const char c : text) {
      // A plain char may be negative, which isalnum does not accept and which would spoil the
      // shift below. Byte 0xE9 gives 14 and 9, so "%E9".
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      }
    }
  };
  std::string encoded;
  for (const auto& [name, value] : form) {
    // Each pair adds at least its '=', so an empty text really means the first pair, even when its
    // name and value are empty.
    if (!encoded.empty()) encoded += '&';
    escape(encoded, name);
    encoded += '=';
    escape(encoded, value);
  }
  return encoded;
}

std::string MultipartBody(const FormParts& parts, const std::string& boundary) {
  std::string body;
  for (const FormPart& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    // As browsers write it: the file name's quote, CR and LF percent-encoded.
    if (!part.filename.empty()) {
      std::string name;
      for (const char c : part.filename) {
        name += c == '"' ? "%22" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
      }
      body += "; filename=\"" + name + "\"";
    }
    // A part without a file name gets no filename attribute and reads as a plain field. The
    // content goes in byte for byte after the blank line, and its closing CRLF belongs to the next
    // delimiter.
    body += "\r\n";
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  // The trailing "--" marks the last delimiter; with no parts it is the whole body.
  return body + "--" + boundary + "--\r\n";
}

}  // namespace quorix::testing
