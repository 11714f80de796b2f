// The stored form of the site's long markup (an attempt's sheet, a graded sheet): the
// text deflated and then written in base64, so that it stays text for every backend,
// behind a prefix that no markup starts with. A sheet is about a fifth of its size so,
// and on the exam's busiest moments the database writes every byte of it twice.
#pragma once

#include <string>
#include <string_view>

namespace quorix::site {

// The stored form of `text`; the text itself when that is not shorter.
std::string CompactText(std::string_view text);

// Markup in its stored form, made where its row is made: on a page's thread rather
// than inside the transaction of the writer that many pages' rows wait for.
class StoredMarkup {
 public:
  StoredMarkup() = default;
  explicit StoredMarkup(std::string_view markup) : stored_(CompactText(markup)) {}
  bool empty() const { return stored_.empty(); }
  const std::string& stored() const { return stored_; }

 private:
  std::string stored_;
};

// The text of a stored form; a text stored as it is comes back as it is. Raises Error
// for a damaged stored form.
std::string FullText(std::string_view stored);

}  // namespace quorix::site
