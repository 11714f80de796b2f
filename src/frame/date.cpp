/*
 * Converts between calendar dates, their text form and serial day numbers. A Date is a count of
 * seconds from 1970-01-01 00:00, negative before that, with no time zone attached. ParseDate
 * checks its text strictly before it calls MakeDate, which checks nothing itself; FormatDate is
 * the way back. DateToSerial and SerialToDate shift by the fixed distance between the two day
 * counts.
 */
#include "quorix/date.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "quorix/error.h"
#include "quorix/variant.h"

namespace quorix {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1899-12-30 (serial day 0) to 1970-01-01.
constexpr std::int64_t kSerialEpochOffset = 25569;
constexpr int kFirstYear = 100;

std::int64_t DaysFromCivil(int year, int month, int day) {
  using namespace std::chrono;
  return sys_days(std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                  std::chrono::day(static_cast<unsigned>(day)))
      .time_since_epoch()
      .count();
}

bool ValidDay(int year, int month, int day) {
  using namespace std::chrono;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  return (std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
          std::chrono::day(static_cast<unsigned>(day)))
      .ok();
}

// Reads 1 to max_digits digits; answers -1 when none.
int ReadNumber(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  int value = 0;
  std::size_t digits = 0;
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits == 0 ? -1 : value;
}

}  // namespace

// The parts are added up unchecked, so hour 24 gives midnight of the next day.
Date MakeDate(int year, int month, int day, int hour, int minute, int second) {
  return Date{DaysFromCivil(year, month, day) * kSecondsPerDay + std::int64_t{hour} * 3600 +
              std::int64_t{minute} * 60 + second};
}

std::string FormatDate(Date date) {
  using namespace std::chrono;
  std::int64_t days = date.seconds / kSecondsPerDay;
  std::int64_t rest = date.seconds % kSecondsPerDay;
  // Division rounds toward zero, so before 1970 the remainder can be negative and a day is
  // borrowed: -1 second gives day 0 and rest -1, then day -1 and rest 86399, which prints as
  // 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(rest / 3600), int(rest / 60 % 60),
                int(rest % 60));
  return buffer;
}

std::optional<Date> ParseDate(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::size_t pos = 0;
  // Years 100 to 9999, the range of a date value (SerialToDate).
  const int year = ReadNumber(text, pos, 4);
  // All four digits are required: 99-1-1 stops at pos 2, and 0099 is below the first year. A text
  // without leading digits gives -1 and fails here too.
  if (year < kFirstYear || pos != 4) return std::nullopt;
  if (pos >= text.size() || (text[pos] != '-' && text[pos] != '/')) return std::nullopt;
  const char separator = text[pos++];
  const int month = ReadNumber(text, pos, 2);
  if (month < 0 || pos >= text.size() || text[pos] != separator) return std::nullopt;
  ++pos;
  const int day = ReadNumber(text, pos, 2);
  if (day < 0 || !ValidDay(year, month, day)) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  // The time may be missing or come without seconds: 2024-1-5 7:30 is read as 07:30:00. Anything
  // else after the day or the time rejects the whole text.
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    ++pos;
    hour = ReadNumber(text, pos, 2);
    if (hour < 0 || hour > 23 || pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    minute = ReadNumber(text, pos, 2);
    if (minute < 0 || minute > 59) return std::nullopt;
    if (pos < text.size()) {
      if (text[pos] != ':') return std::nullopt;
      ++pos;
      second = ReadNumber(text, pos, 2);
      if (second < 0 || second > 59) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
  }
  return MakeDate(year, month, day, hour, minute, second);
}

Date Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The day is the server's local one, not UTC; tm_year counts from 1900 and tm_mon from 0.
  return MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

double DateToSerial(Date date) {
  return static_cast<double>(date.seconds) / kSecondsPerDay + kSerialEpochOffset;
}

Date SerialToDate(double serial) {
  // Years 100 to 9999, the range of the scripting language's dates.
  if (!(serial >= -657434 && serial < 2958466)) {
    throw Error("Overflow: " + FormatNumber(serial) + " is out of the range of a date");
  }
  const double seconds = (serial - kSerialEpochOffset) * kSecondsPerDay;
  // The cast cuts off toward zero, so half a second is added away from zero to reach the nearest
  // one. Serial 25569.5 gives 43200, noon on 1970-01-01.
  return Date{static_cast<std::int64_t>(seconds < 0 ? seconds - 0.5 : seconds + 0.5)};
}

}  // namespace quorix
