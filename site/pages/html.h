// The markup of the site's pages. Text appended to Html is always escaped; markup
// goes in only as Raw, written where the page's own tags or the library's HTML (which
// is HTML by contract: WriteQuestion, ShowPageCode, SelectCategory, BeSelect, a
// graded sheet) stand:
//
//   Html html;
//   html << Raw("<h1>") << paper_name << Raw("</h1>");   // the name is escaped
//   html.Attribute("value", typed);                      //  value="..." escaped
//   Write(page, html);                                   // site_page.h
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorix::site {

// Text for HTML content and attribute values: & < > " ' as entities.
std::string Escape(std::string_view text);

// Markup that goes into a page as it is.
struct Raw {
  explicit Raw(std::string_view markup) : text(markup) {}
  std::string_view text;
};

class Html {
 public:
  Html() = default;
  explicit Html(Raw markup) { *this << markup; }

  Html& operator<<(std::string_view text) {
    out_ += Escape(text);
    return *this;
  }
  // Without this a literal would take the std::string_view overload; it is text too.
  Html& operator<<(const char* text) { return *this << std::string_view(text); }
  Html& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Html& operator<<(Raw markup) {
    out_ += markup.text;
    return *this;
  }
  Html& operator<<(const Html& other) {
    out_ += other.out_;
    return *this;
  }
  Html& operator<<(std::int64_t number) {
    out_ += std::to_string(number);
    return *this;
  }
  Html& operator<<(int number) { return *this << static_cast<std::int64_t>(number); }
  // ` name="value"`, the value escaped.
  Html& Attribute(std::string_view name, std::string_view value);

  const std::string& str() const { return out_; }
  bool empty() const { return out_.empty(); }

 private:
  std::string out_;
};

}  // namespace quorix::site
