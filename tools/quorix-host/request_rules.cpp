#include "quorix-host/request_rules.h"

#include <boost/beast/core/string.hpp>
#include <iterator>

namespace quorix::host {

namespace http = boost::beast::http;

void LimitHead(HeadParser& parser, std::uint64_t max_body) {
  parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  parser.body_limit(max_body);
}

http::status HeadErrorStatus(boost::beast::error_code error) {
  if (error == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (error == http::error::body_limit) return http::status::payload_too_large;
  return http::status::bad_request;
}

http::status BodyErrorStatus(boost::beast::error_code error) {
  return error == http::error::body_limit ? http::status::payload_too_large
                                          : http::status::bad_request;
}

void BodyParser::on_field_impl(http::field, boost::beast::string_view, boost::beast::string_view,
                               boost::beast::error_code& error) {
  error = http::error::bad_field;
}

std::optional<http::status> CheckHead(const HeadParser& parser) {
  const auto& head = parser.get();
  if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > kMaxHeaderCount) {
    return http::status::request_header_fields_too_large;
  }
  // One Content-Length of one number: a list or a repeat could be read two ways by the
  // proxies on the road.
  const auto lengths = head.equal_range(http::field::content_length);
  if (std::distance(lengths.first, lengths.second) > 1 ||
      (lengths.first != lengths.second &&
       lengths.first->value().find(',') != boost::beast::string_view::npos)) {
    return http::status::bad_request;
  }
  // The same for Transfer-Encoding: "chunked" alone, in one line. Beast's parser frames
  // the body by the last line while its message reads the first, and a coding before
  // chunked would reach the page still coded.
  const auto encodings = head.equal_range(http::field::transfer_encoding);
  if (encodings.first != encodings.second &&
      (std::next(encodings.first) != encodings.second || !parser.chunked() ||
       !boost::beast::iequals(encodings.first->value(), "chunked"))) {
    return http::status::bad_request;
  }
  const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
  if (const auto encoding = head[http::field::content_encoding];
      has_body && !encoding.empty() && !boost::beast::iequals(encoding, "identity")) {
    // Browsers never compress what they post; a compressed body would be counted only
    // after it had been unpacked.
    return http::status::unsupported_media_type;
  }
  return std::nullopt;
}

}  // namespace quorix::host
