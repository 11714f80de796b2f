// The date texts: a text that reads as a date is written in the stored form, which
// reads back as the same date, and its day number converts back to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "quorix/date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorix::fuzz::Check;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<quorix::Date> date = quorix::ParseDate(text);
  if (!date) return 0;
  const std::string written = quorix::FormatDate(*date);
  Check(written.size() >= 19, "the stored form has date and time", written);
  Check(quorix::ParseDate(written) == date, "the stored form reads back the same", written);
  Check(quorix::SerialToDate(quorix::DateToSerial(*date)) == *date, "the day number converts back",
        written);
  return 0;
}
