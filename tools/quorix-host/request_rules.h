// What the host asks of a request head before it reads the body: the parser's limits,
// and the rules on the framing headers that Beast's parser lets through; and the parser
// that reads the body without adding to the head.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace quorix::host {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;
// The most of a request a connection holds unread by the parser: a head and one read
// of 64 KiB. The parser takes a body's bytes as they come, but a line of a chunked body
// (a chunk's size with its extensions, a trailer) only once it ends: one that never
// ends is refused (400) at this size instead of growing the buffer without bound.
inline constexpr std::size_t kMaxBufferedBytes = kMaxHeaderBytes + 64 * 1024;

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Reads the body of a head that CheckHead let through, and refuses (400) a field after a
// chunked body: Beast's own parser adds such a field to the head, past every rule and
// limit CheckHead keeps (a Cookie, a Content-Encoding, a 101st line), and a proxy that
// drops it reads another request than the page.
class BodyParser final
    : public boost::beast::http::request_parser<boost::beast::http::string_body> {
 public:
  explicit BodyParser(HeadParser&& head) : parser(std::move(head)) {}

 private:
  // The head is read, so every field that comes now is a trailer.
  void on_field_impl(boost::beast::http::field, boost::beast::string_view,
                     boost::beast::string_view, boost::beast::error_code& error) override;
};

// Sets the limits a head parser reads under: the head's size and the body's.
void LimitHead(HeadParser& parser, std::uint64_t max_body);

// The status that refuses a head the parser failed on (431, 413 or 400).
boost::beast::http::status HeadErrorStatus(boost::beast::error_code error);

// The status that refuses a body the parser failed on (413 or 400).
boost::beast::http::status BodyErrorStatus(boost::beast::error_code error);

// The status that refuses a head the parser read, or nothing when it may be served.
std::optional<boost::beast::http::status> CheckHead(const HeadParser& parser);

}  // namespace quorix::host
