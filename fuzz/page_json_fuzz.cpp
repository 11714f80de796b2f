// quorix-page's description reader: any text is a description or a BadDescription,
// never another exception or a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorix-page/description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    quorix::page_tool::ReadDescription(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const quorix::page_tool::BadDescription&) {
    // refused with its message
  }
  return 0;
}
