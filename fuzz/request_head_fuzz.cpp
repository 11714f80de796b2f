// The bytes of a connection read as the host reads them: Beast's request parser under
// the host's limits and head rules, request after request until one is refused. Read
// in pieces as the network hands them, they give what they give read at once; a head
// that is served keeps the host's rules, and its body adds no field to it; a served
// request, written out again by a plain writer, reads back the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "quorix-host/request_rules.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using quorix::fuzz::Check;
using namespace quorix::host;

// Small, so that a body over the limit is within the fuzzer's reach.
constexpr std::uint64_t kMaxBody = 1024;

// What the host makes of one request: served (the request) or refused (the status);
// neither when the bytes ended first.
struct Outcome {
  std::optional<http::request<http::string_body>> request;
  std::optional<http::status> refusal;

  bool operator==(const Outcome& other) const {
    if (refusal != other.refusal || request.has_value() != other.request.has_value()) return false;
    if (!request) return true;
    std::ostringstream mine, theirs;
    mine << *request;
    theirs << *other.request;
    return mine.str() == theirs.str();
  }
};

// The connection's bytes, handed to the parsers `piece` bytes at a time.
class Connection {
 public:
  Connection(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

  // Feeds `parser` until it is done (true), fails or the bytes end (false).
  template <class Parser>
  bool Feed(Parser& parser, beast::error_code& error, bool head_only) {
    for (;;) {
      const auto done = [&] { return head_only ? parser.is_header_done() : parser.is_done(); };
      if (done()) return true;
      if (buffer_.size() > 0) {
        const std::size_t used = parser.put(buffer_.data(), error);
        buffer_.consume(used);
        if (error == http::error::need_more) {
          error = {};
          if (!More()) return false;
        } else if (error) {
          return false;
        }
      } else if (!More()) {
        // The end of the bytes: a body read to the close may end here.
        if (!head_only && parser.got_some()) parser.put_eof(error);
        return !error && done();
      }
    }
  }

  bool Empty() const { return buffer_.size() == 0 && bytes_.empty(); }

 private:
  bool More() {
    if (bytes_.empty()) return false;
    const std::size_t n = std::min(piece_, bytes_.size());
    const auto to = buffer_.prepare(n);
    std::memcpy(to.data(), bytes_.data(), n);
    buffer_.commit(n);
    bytes_.remove_prefix(n);
    return true;
  }

  std::string_view bytes_;
  std::size_t piece_;
  beast::flat_buffer buffer_;
};

// One request as the host's connection reads it (ReadHead, OnHead, ReadBody).
std::optional<Outcome> ReadOne(Connection& connection) {
  HeadParser head;
  LimitHead(head, kMaxBody);
  beast::error_code error;
  if (!connection.Feed(head, error, true)) {
    if (!error) return std::nullopt;
    return Outcome{std::nullopt, HeadErrorStatus(error)};
  }
  if (const auto refusal = CheckHead(head)) return Outcome{std::nullopt, refusal};

  const auto& fields = head.get();
  Check(static_cast<std::size_t>(std::distance(fields.begin(), fields.end())) <= kMaxHeaderCount,
        "a served head has at most the host's number of lines");
  Check(fields.count(http::field::content_length) <= 1, "a served head has one Content-Length");
  Check(fields.count(http::field::transfer_encoding) == 0 || head.chunked(),
        "a served head's Transfer-Encoding is chunked");
  Check(head.content_length().value_or(0) <= kMaxBody, "a served head's length is in the limit");

  const auto head_fields = std::distance(fields.begin(), fields.end());
  BodyParser body(std::move(head));
  body.body_limit(kMaxBody);
  if (!connection.Feed(body, error, false)) {
    if (!error || error == http::error::partial_message) return std::nullopt;
    return Outcome{std::nullopt, BodyErrorStatus(error)};
  }
  Check(std::distance(body.get().begin(), body.get().end()) == head_fields,
        "a served request has the fields of its head");
  Outcome served{body.release(), std::nullopt};
  const std::string& content = served.request->body();
  Check(content.size() <= kMaxBody, "a served body is in the limit");
  if (const auto length = served.request->find(http::field::content_length);
      length != served.request->end() && !body.chunked()) {
    const std::string_view digits = length->value();
    std::uint64_t declared = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), declared);
    Check(read.ec == std::errc() && read.ptr == digits.data() + digits.size() &&
              declared == content.size(),
          "a served body has its Content-Length", digits);
  }
  return served;
}

// A request as a plain client writes it: its body sized by Content-Length. (Beast's
// own writer ends an empty chunked body twice.)
std::string Written(const http::request<http::string_body>& request) {
  std::string text = std::string(request.method_string()) + " " + std::string(request.target()) +
                     " HTTP/" + std::to_string(request.version() / 10) + "." +
                     std::to_string(request.version() % 10) + "\r\n";
  for (const auto& field : request) {
    if (field.name() == http::field::content_length ||
        field.name() == http::field::transfer_encoding) {
      continue;
    }
    text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
  }
  if (!request.body().empty())
    text += "Content-Length: " + std::to_string(request.body().size()) + "\r\n";
  return text + "\r\n" + request.body();
}

std::vector<Outcome> ReadAll(std::string_view bytes, std::size_t piece) {
  Connection connection(bytes, piece);
  std::vector<Outcome> outcomes;
  while (!connection.Empty()) {
    auto outcome = ReadOne(connection);
    if (!outcome) break;
    outcomes.push_back(std::move(*outcome));
    if (outcomes.back().refusal) break;  // the host answers and closes
  }
  return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto piece = input.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const std::vector<Outcome> whole = ReadAll(bytes, bytes.size() + 1);
  // Read in pieces, a broken line may be found only once its head has ended; when the
  // bytes end before, the connection still waits for more (until its deadline).
  const std::vector<Outcome> pieces = ReadAll(bytes, piece);
  const bool refusal_unseen = pieces.size() + 1 == whole.size() && whole.back().refusal &&
                              std::equal(pieces.begin(), pieces.end(), whole.begin());
  Check(pieces == whole || refusal_unseen, "the bytes read in pieces give the same requests");

  for (const Outcome& outcome : whole) {
    if (outcome.refusal) {
      const auto status = *outcome.refusal;
      Check(status == http::status::bad_request || status == http::status::payload_too_large ||
                status == http::status::request_header_fields_too_large ||
                status == http::status::unsupported_media_type,
            "a refusal is one of the host's statuses");
      continue;
    }
    const std::string written = Written(*outcome.request);
    // Every line written as "Name: value" may take a head that was just in the limit
    // past it.
    if (written.size() > kMaxHeaderBytes) continue;
    const std::vector<Outcome> again = ReadAll(written, written.size() + 1);
    Check(again.size() == 1 && again.front().request && Written(*again.front().request) == written,
          "a served request reads back the same", written);
  }
  return 0;
}
