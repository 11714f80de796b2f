/*
 * Cleans posted form text: it strips blanks, drops refused upload types and turns checked numeric
 * text into a double. The functions share no state, and each works only on its argument.
 */
#include "paper/paper_form.h"

#include <algorithm>
#include <cstdlib>

#include "quorix/composition.h"

namespace quorix::paper {
namespace {

constexpr std::string_view kScriptTypes = "asp,cer,asa,cdx,aspx,php,jsp";

// Only ASCII letters change, so the bytes of multi-byte characters pass through as they are.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsScriptType(std::string_view type) {
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
  return kScriptTypes.find(lower) != std::string_view::npos;
}

}  // namespace

std::string RemoveBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string FilterFileTypes(std::string_view file_types) {
  std::string kept;
  for (std::string_view type : SplitText(file_types, "/")) {
    if (type.empty() || IsScriptType(type)) continue;
    // Written before every kept type but the first: "doc/ASP//jpg" gives "doc/jpg".
    if (!kept.empty()) kept += '/';
    kept += type;
  }
  return kept;
}

double NumberValue(std::string_view numeric_text) {
  // strtod answers an infinity of the right sign on overflow and needs no errno here.
  const std::string text(TrimSpaces(numeric_text));
  // strtod needs a terminated text, which a view does not promise, hence the copy.
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace quorix::paper
