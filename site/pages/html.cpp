/*
 * Escapes text for HTML and appends escaped attributes to a start tag that the caller has left
 * open.
 */
#include "pages/html.h"

namespace quorix::site {

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Html& Html::Attribute(std::string_view name, std::string_view value) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  out_ += Escape(value);
  out_ += '"';
  return *this;
}

}  // namespace quorix::site
