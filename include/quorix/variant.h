// The value that every method takes and returns, with the conversions of the
// host's scripting language.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorix/date.h"

namespace quorix {

class Object;
using ObjectRef = std::shared_ptr<Object>;

enum class VariantType { kEmpty, kNull, kBool, kInt16, kInt32, kDouble, kText, kDate, kObject };

class Variant {
 public:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };

  Variant() = default;
  Variant(NullTag) : value_(NullTag{}) {}
  Variant(bool b) : value_(b) {}
  Variant(std::int16_t i) : value_(i) {}
  Variant(std::int32_t i) : value_(i) {}
  Variant(double d) : value_(d) {}
  Variant(std::string s) : value_(std::move(s)) {}
  Variant(std::string_view s) : value_(std::string(s)) {}
  Variant(const char* s) : value_(std::string(s)) {}
  Variant(Date d) : value_(d) {}
  Variant(ObjectRef o) : value_(std::move(o)) {}

  static Variant Null() { return Variant(NullTag{}); }
  // A whole number as the 32-bit type when it fits, else as a double.
  static Variant FromInt64(std::int64_t i);

  VariantType type() const { return static_cast<VariantType>(value_.index()); }
  bool IsEmpty() const { return type() == VariantType::kEmpty; }
  bool IsNull() const { return type() == VariantType::kNull; }
  bool IsText() const { return type() == VariantType::kText; }
  bool IsNumber() const;  // bool, whole number or double
  const std::string* AsText() const { return std::get_if<std::string>(&value_); }

  // Conversions as the scripting language makes them; each raises Error when the
  // value cannot be converted (a null, a non-numeric text for a number, a whole
  // number out of range, an object).
  std::string ToText() const;
  double ToDouble() const;
  std::int16_t ToInt16() const;
  std::int32_t ToInt32() const;
  std::int64_t ToInt64() const;
  bool ToBool() const;
  Date ToDate() const;
  ObjectRef ToObject() const;

  // Name of the type, for messages and for reports ("empty", "null", "bool", "int",
  // "double", "string", "date", "object").
  std::string_view TypeName() const;

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, NullTag, bool, std::int16_t, std::int32_t, double, std::string, Date,
               ObjectRef>
      value_;
};

// A text is a number when it reads as a decimal number: surrounding blanks, an
// optional sign, digits with an optional decimal point and an optional exponent.
bool IsNumericText(std::string_view text);
// The value of a numeric text; raises Error when IsNumericText is false.
double ParseNumber(std::string_view text);
// A text of only an optional sign and digits (surrounding blanks allowed) whose value
// fits in 64 bits; nothing otherwise. This is how a request value becomes a key.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text);
// Nearest whole number, an exact half going to the even neighbour.
double RoundHalfEven(double value);
// Plain decimal, at most 15 significant digits, no trailing zeros (0.5, 1.5, 75).
std::string FormatNumber(double value);

}  // namespace quorix
