/*
 * Ends a page by throwing once its response is over, and keeps the table that leads from a path to
 * its page function. End and Redirect finish the response before they throw PageEnded, so it is
 * complete when the exception is caught. Add and Find lower-case a path the same way, which is
 * what makes them meet on one key.
 */
#include "quorix-host/page.h"

#include <algorithm>

#include "quorix/error.h"

namespace quorix::host {
namespace {

// Only A to Z change, whatever the locale; the bytes of other letters keep their case.
std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower;
}

}  // namespace

void Page::End() {
  response_.End();
  throw PageEnded{};
}

void Page::Redirect(std::string_view url) {
  response_.Redirect(url);
  throw PageEnded{};
}

void Page::StopIfEnded() const {
  if (response_.Ended()) throw PageEnded{};
}

Object& Page::Checked(const ObjectRef& object, std::string_view method) {
  if (!object) throw Error("Cannot call '" + std::string(method) + "': the object is empty");
  return *object;
}

void PageRegistry::Add(std::string_view path, PageFunction page) {
  if (!path.starts_with('/'))
    throw Error("Page path '" + std::string(path) + "' must start with /");
  if (!page) throw Error("Page '" + std::string(path) + "' has no function");
  // emplace leaves an existing entry alone, so "/LOGIN.asp" after "/Login.asp" raises instead of
  // replacing the page.
  if (!pages_.emplace(LowerCase(path), std::move(page)).second) {
    throw Error("Page '" + std::string(path) + "' is registered twice");
  }
}

const PageFunction* PageRegistry::Find(std::string_view path) const {
  const auto found = pages_.find(LowerCase(path));
  return found == pages_.end() ? nullptr : &found->second;
}

}  // namespace quorix::host
