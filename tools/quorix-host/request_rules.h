// What the host asks of a request head before it reads the body: the parser's limits,
// and the rules on the framing headers that Beast's parser lets through.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorix::host {

inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Sets the limits a head parser reads under: the head's size and the body's.
void LimitHead(HeadParser& parser, std::uint64_t max_body);

// The status that refuses a head the parser failed on (431, 413 or 400).
boost::beast::http::status HeadErrorStatus(boost::beast::error_code error);

// The status that refuses a body the parser failed on (413 or 400).
boost::beast::http::status BodyErrorStatus(boost::beast::error_code error);

// The status that refuses a head the parser read, or nothing when it may be served.
std::optional<boost::beast::http::status> CheckHead(const HeadParser& parser);

}  // namespace quorix::host
