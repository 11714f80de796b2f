// ShowPageCode called by name with whatever a page passes: a conversion it refuses is
// an Error; otherwise the address never leaves its quotes, and the select lists one
// option per page with the current one chosen.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"

namespace {

quorix::Variant Argument(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return quorix::Variant(input.ConsumeIntegralInRange<std::int16_t>(-3, 40));
    case 1:
      return quorix::Variant(input.ConsumeFloatingPoint<double>());
    case 2:
      return quorix::Variant(input.ConsumeRandomLengthString(12));
    default:
      return quorix::Variant::Null();
  }
}

std::size_t Count(const std::string& text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// The characters that could end the attribute, the script string or start a tag:
// every '"' and '<', and every "'" not escaped by an odd run of backslashes.
std::size_t LiveQuotes(const std::string& text) {
  std::size_t live = 0, backslashes = 0;
  for (const char c : text) {
    if (c == '"' || c == '<' || (c == '\'' && backslashes % 2 == 0)) ++live;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return live;
}

// The navigation bar that the call writes, or nothing when it refuses an argument.
std::optional<std::string> Bar(const std::string& url, const quorix::Variant& nows,
                               const quorix::Variant& all_count, const quorix::Variant& sizes,
                               const quorix::Variant& all_page) {
  quorix::MemoryPage page({});
  const quorix::ObjectRef fun = quorix::CreateObject("QuorixExam.Cls_Fun");
  quorix::Call(*fun, "OnStartPage", page.Context());
  std::optional<std::string> body;
  try {
    quorix::Call(*fun, "ShowPageCode", url, nows, all_count, sizes, all_page);
    body = page.Output().body;
  } catch (const quorix::Error&) {
    // an argument that is no 16-bit number
  }
  quorix::Call(*fun, "OnEndPage");
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  FuzzedDataProvider input(data, size);
  const std::string url = input.ConsumeRandomLengthString(64);
  const quorix::Variant nows = Argument(input), all_count = Argument(input),
                        sizes = Argument(input), all_page = Argument(input);

  const std::optional<std::string> body = Bar(url, nows, all_count, sizes, all_page);
  if (!body) return 0;
  const std::optional<std::string> plain = Bar("p", nows, all_count, sizes, all_page);
  Check(plain.has_value(), "the address never decides whether the arguments convert");
  Check(LiveQuotes(*body) == LiveQuotes(*plain), "the address never leaves its quotes", *body);

  const int pages = all_page.ToInt32(), current = nows.ToInt32();
  Check(Count(*body, "<option ") == static_cast<std::size_t>(pages > 0 ? pages : 0),
        "one option per page", *body);
  Check(Count(*body, "selected=\"selected\"") == (current >= 1 && current <= pages ? 1u : 0u),
        "the current page is chosen once", *body);
  return 0;
}
