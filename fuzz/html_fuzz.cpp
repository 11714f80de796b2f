// HTMLEncode and HTMLDncode: the encoded text holds no markup of its own making but
// the line breaks, and decoding gives back every text that holds no carriage return
// and none of the texts that decoding replaces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/cls_fun.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view kDecoded[] = {"&gt;",  "&lt;",    "&nbsp;", "&quot;",
                                         "&#39;", "<p></p>", "<br />"};

bool HoldsDecodedText(const std::string& text) {
  for (const std::string_view piece : kDecoded) {
    if (text.find(piece) != std::string::npos) return true;
  }
  return false;
}

// The text without the two line-break tags that the encoding inserts.
std::string WithoutBreaks(std::string text) {
  for (const std::string_view tag : {std::string_view("<p></p>"), std::string_view("<br />")}) {
    for (std::size_t at; (at = text.find(tag)) != std::string::npos;) text.erase(at, tag.size());
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  static const auto fun = std::make_shared<quorix::Cls_Fun>();
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string encoded = fun->HTMLEncode(text);
  Check(WithoutBreaks(encoded).find_first_of("<>\"'\t\r") == std::string::npos,
        "the encoded text holds no markup character", encoded);
  Check(encoded.find('\n') == std::string::npos, "the encoded text holds no line feed");
  if (text.find('\r') == std::string::npos && !HoldsDecodedText(text)) {
    Check(fun->HTMLDncode(encoded) == text, "decoding the encoded text gives it back", encoded);
  }
  const std::string decoded = fun->HTMLDncode(text);
  Check(decoded.size() <= text.size(), "decoding never lengthens a text");
  return 0;
}
