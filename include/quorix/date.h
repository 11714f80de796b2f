// Dates as the tables store them: civil local time to the second, no zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorix {

struct Date {
  std::int64_t seconds = 0;  // civil seconds since 1970-01-01 00:00:00
  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

Date MakeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// 'YYYY-MM-DD HH:MM:SS', the stored and the written form.
std::string FormatDate(Date date);

// Accepts 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM' and 'YYYY-MM-DD HH:MM:SS' (also with the "T"
// of a browser's date-and-time field), with "-" or "/"
// between the date's parts and with or without leading zeros. Surrounding blanks are
// allowed. Returns nothing for any other text, for a day that does not exist, or for
// a year before 100 (outside the range of a date value).
std::optional<Date> ParseDate(std::string_view text);

// The local date of now at 00:00:00: "today" in every query.
Date Today();

// Days since 1899-12-30, the scripting language's numeric form of a date.
double DateToSerial(Date date);
Date SerialToDate(double serial);

}  // namespace quorix
