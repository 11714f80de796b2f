#include "common/ansi_code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "quorix/error.h"

namespace quorix::ansi {
namespace {

constexpr const char* kCodePage = "GBK";

// One converter for the build; closed on every path out.
class Converter {
 public:
  Converter() : cd_(iconv_open(kCodePage, "UTF-16LE")) {
    // iconv_open answers (iconv_t)-1 on failure: the cast is its interface.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
      // strerror's text is read at once, before any other call on this thread can
      // change it; the converter is made once, under the static's guard.
      throw Error(std::string("ANSI code page: no converter to ") + kCodePage + ": " +
                  std::strerror(errno));  // NOLINT(concurrency-mt-unsafe)
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::int16_t CodeOf(char16_t unit) {
    // A lone surrogate is not a character of its own; the code page cannot write it.
    if (unit >= 0xD800 && unit <= 0xDFFF) return kUnwritable;
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = sizeof in;
    std::size_t out_left = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
      return kUnwritable;
    }
    const auto first = static_cast<unsigned char>(out[0]);
    const auto second = static_cast<unsigned char>(out[1]);
    switch (sizeof out - out_left) {
      case 1:
        return static_cast<std::int16_t>(first);
      case 2:
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(first << 8 | second));
      default:
        return kUnwritable;
    }
  }

 private:
  iconv_t cd_;
};

CodeTable BuildTable() {
  Converter converter;
  CodeTable table{};
  for (std::size_t unit = 0; unit < table.size(); ++unit) {
    table[unit] = converter.CodeOf(static_cast<char16_t>(unit));
  }
  return table;
}

}  // namespace

const CodeTable& Codes() {
  static const CodeTable table = BuildTable();
  return table;
}

}  // namespace quorix::ansi
