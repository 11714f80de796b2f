#include "quorix/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "quorix/error.h"
#include "quorix/text.h"

namespace quorix {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return "'" + std::string(text) + "'";
  // Cut before a character, never inside one (UTF-8 continuation bytes are 10xxxxxx).
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "'" + std::string(text.substr(0, cut)) + "...'";
}

// Rounding comes before the range check: for 16 bits, 32767.4 becomes 32767 and fits, while
// 32767.5 becomes 32768 and throws.
template <class Int>
Int ToWhole(double value, const char* what) {
  const double rounded = RoundHalfEven(value);
  // The upper bound is -min (2^15, 2^31, 2^63), exact as a double, unlike max.
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  // Written as a negated "in range" test so that NaN, which fails both comparisons, throws as well
  // instead of reaching a cast with undefined behaviour.
  if (!(rounded >= kLow && rounded < -kLow)) {
    throw Error("Overflow: " + FormatNumber(value) + " does not fit a " + what);
  }
  return static_cast<Int>(rounded);
}

}  // namespace

Variant Variant::FromInt64(std::int64_t i) {
  if (i >= std::numeric_limits<std::int32_t>::min() &&
      i <= std::numeric_limits<std::int32_t>::max()) {
    return Variant(static_cast<std::int32_t>(i));
  }
  // A double holds whole numbers exactly up to 2^53; beyond that, neighbours may merge, as
  // 9007199254740993 becomes 9007199254740992.
  return Variant(static_cast<double>(i));
}

bool Variant::IsNumber() const {
  switch (type()) {
    case VariantType::kBool:
    case VariantType::kInt16:
    case VariantType::kInt32:
    case VariantType::kDouble:
      return true;
    default:
      return false;
  }
}

std::string_view Variant::TypeName() const {
  // Indexed by the variant's alternative, so the order must match its declaration. Both integer
  // widths share one name.
  static constexpr std::string_view kNames[] = {"empty",  "null",   "bool", "int",   "int",
                                                "double", "string", "date", "object"};
  return kNames[value_.index()];
}

std::string Variant::ToText() const {
  switch (type()) {
    case VariantType::kEmpty:
      return {};
    case VariantType::kNull:
      throw Error("Invalid use of Null: a text was expected");
    case VariantType::kBool:
      return std::get<bool>(value_) ? "True" : "False";
    case VariantType::kInt16:
      return std::to_string(std::get<std::int16_t>(value_));
    case VariantType::kInt32:
      return std::to_string(std::get<std::int32_t>(value_));
    case VariantType::kDouble:
      return FormatNumber(std::get<double>(value_));
    case VariantType::kText:
      return std::get<std::string>(value_);
    case VariantType::kDate:
      return FormatDate(std::get<Date>(value_));
    case VariantType::kObject:
      break;
  }
  throw Error("Type mismatch: an object was given where a text was expected");
}

double Variant::ToDouble() const {
  switch (type()) {
    case VariantType::kEmpty:
      return 0;
    case VariantType::kNull:
      throw Error("Invalid use of Null: a number was expected");
    case VariantType::kBool:
      // True counts as -1, so ToInt16 on it gives -1 too.
      return std::get<bool>(value_) ? -1 : 0;
    case VariantType::kInt16:
      return std::get<std::int16_t>(value_);
    case VariantType::kInt32:
      return std::get<std::int32_t>(value_);
    case VariantType::kDouble:
      return std::get<double>(value_);
    case VariantType::kText:
      return ParseNumber(std::get<std::string>(value_));
    case VariantType::kDate:
      return DateToSerial(std::get<Date>(value_));
    case VariantType::kObject:
      break;
  }
  throw Error("Type mismatch: an object was given where a number was expected");
}

std::int16_t Variant::ToInt16() const {
  return ToWhole<std::int16_t>(ToDouble(), "16-bit integer");
}
std::int32_t Variant::ToInt32() const {
  return ToWhole<std::int32_t>(ToDouble(), "32-bit integer");
}
std::int64_t Variant::ToInt64() const {
  return ToWhole<std::int64_t>(ToDouble(), "64-bit integer");
}

// Text is tried as the word true or false in any case, then as a number: "0" is false, "-2" is
// true, and "yes" or an empty text throws in ParseNumber.
bool Variant::ToBool() const {
  if (const std::string* text = AsText()) {
    const std::string_view t = TrimSpacesAndTabs(*text);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so each test matches just the
    // two cases of one letter.
    if (t.size() == 4 && (t[0] | 0x20) == 't' && (t[1] | 0x20) == 'r' && (t[2] | 0x20) == 'u' &&
        (t[3] | 0x20) == 'e') {
      return true;
    }
    if (t.size() == 5 && (t[0] | 0x20) == 'f' && (t[1] | 0x20) == 'a' && (t[2] | 0x20) == 'l' &&
        (t[3] | 0x20) == 's' && (t[4] | 0x20) == 'e') {
      return false;
    }
  }
  return ToDouble() != 0;
}

Date Variant::ToDate() const {
  if (const Date* date = std::get_if<Date>(&value_)) return *date;
  if (const std::string* text = AsText()) {
    if (std::optional<Date> parsed = ParseDate(*text)) return *parsed;
    throw Error("Type mismatch: " + Quoted(*text) + " is not a date");
  }
  return SerialToDate(ToDouble());
}

ObjectRef Variant::ToObject() const {
  if (const ObjectRef* object = std::get_if<ObjectRef>(&value_)) return *object;
  throw Error(std::string("Type mismatch: an object was expected, not ") + std::string(TypeName()));
}

// Accepts "5.", ".5" and "-1e3", but not ".", "1e" or "12a": a digit is needed beside the point
// and after the exponent mark, and nothing may follow.
bool IsNumericText(std::string_view text) {
  text = TrimSpacesAndTabs(text);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

double ParseNumber(std::string_view text) {
  // Checked beforehand because strtod would also take "inf", hexadecimal or just the leading part
  // of "12a".
  if (!IsNumericText(text)) throw Error("Type mismatch: " + Quoted(text) + " is not a number");
  const std::string trimmed(TrimSpacesAndTabs(text));
  // strtod sets errno on a range error but never resets it, so an older ERANGE could be mistaken
  // for its own.
  errno = 0;
  const double value = std::strtod(trimmed.c_str(), nullptr);
  // ERANGE may also report underflow; such a tiny or zero result is let through.
  if (errno == ERANGE && std::isinf(value)) {
    throw Error("Overflow: " + Quoted(text) + " is out of the range of a number");
  }
  return value;
}

std::optional<std::int64_t> ParseWholeNumber(std::string_view text) {
  text = TrimSpacesAndTabs(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  // 2^63, the magnitude of the smallest int64 and one more than the largest.
  constexpr std::uint64_t kLimit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    const auto digit = std::uint64_t(text[i] - '0');
    // With value 922337203685477580, a next digit 8 just reaches the limit and passes; for 9 the
    // quotient drops to 922337203685477579 and the text is refused.
    if (value > (kLimit - digit) / 10) return std::nullopt;  // before it could wrap
    value = value * 10 + digit;
  }
  if (!negative && value == kLimit) return std::nullopt;
  // Negating while still unsigned lets 2^63 become the smallest int64 without signed overflow.
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// nearbyint follows the current rounding mode; the default one gives 2 for 2.5 and 4 for 3.5.
double RoundHalfEven(double value) { return std::nearbyint(value); }

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Also catches negative zero, which would otherwise print a minus sign.
  if (value == 0) return "0";
  // 15 significant digits in scientific form, then laid out as plain decimal.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  std::string_view text(buffer);
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = negative ? "-" : "";
  // 1234.5 has digits 12345 and point 4, so the point falls inside. 0.00123 has point -2, giving
  // two zeros after "0.", and 1500000 has digits 15 and point 7, giving five trailing zeros.
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace quorix
