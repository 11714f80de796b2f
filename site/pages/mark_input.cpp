/*
 * Checks marks typed by a teacher and builds the header for a file download. MarkDecimals finds
 * how fine a paper's marks may be, the number ParseMark takes as `decimals`; ParseMark tests the
 * form of the text before converting it. AttachmentDisposition is independent of both.
 */
#include "pages/mark_input.h"

#include <algorithm>
#include <cstdio>

#include "pages/admin_forms.h"
#include "quorix/variant.h"

namespace quorix::site {
namespace {

// Trailing zeros do not count: "2.50" has one decimal, "3.00" none.
int DecimalsOf(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return 0;
  std::string_view fraction = text.substr(point + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  return static_cast<int>(fraction.size());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int MarkDecimals(const PaperComposition& composition) {
  int decimals = 1;
  for (const std::string& points : composition.points_text) {
    decimals = std::max(decimals, DecimalsOf(points));
  }
  return decimals;
}

std::optional<double> ParseMark(std::string_view text, int decimals) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // One to six digits must stand before the point, so ".5", "-1" and "1000000" give nothing.
  if (whole.empty() || whole.size() > 6 || !std::all_of(whole.begin(), whole.end(), IsDigit)) {
    return std::nullopt;
  }
  // A point needs digits after it, so "4." is refused; "2.50" passes with one decimal allowed,
  // because DecimalsOf ignores the zero.
  if (point != std::string_view::npos &&
      (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), IsDigit) ||
       DecimalsOf(text) > decimals)) {
    return std::nullopt;
  }
  return ParseNumber(text);
}

std::string AttachmentDisposition(std::string_view original_name) {
  std::string fallback;
  for (const char c : original_name) {
    const auto byte = static_cast<unsigned char>(c);
    // Quote and backslash would break the quoted file name. "成绩.doc" becomes "__.doc".
    const bool plain = byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    // One "_" per character: the continuation bytes of a UTF-8 sequence add none.
    if (plain) {
      fallback += c;
    } else if ((byte & 0xC0) != 0x80) {
      fallback += '_';
    }
  }
  if (fallback.empty()) fallback = "download";
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" +
         PercentEncoded(original_name);
}

}  // namespace quorix::site
