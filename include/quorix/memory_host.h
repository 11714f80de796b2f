// A page host in memory: one MemoryPage is one request, with a response that can be
// read back. The tests and the page runner use it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorix/host.h"

namespace quorix {

struct PageInput {
  std::map<std::string, std::vector<std::string>> form;  // a list: posted several times
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> cookies;
  std::map<std::string, std::string> server_variables;
  std::map<std::string, std::string> application;
  std::string site_root = ".";  // what MapPath maps "/" to
};

struct PageOutput {
  std::string body;
  bool ended = false;
  std::string charset;
  int code_page = 0;
  std::vector<std::pair<std::string, std::string>> cookies;  // in the order set
};

class MemoryPage {
 public:
  explicit MemoryPage(PageInput input);
  ~MemoryPage();  // ends the page if End was not called
  MemoryPage(const MemoryPage&) = delete;
  MemoryPage& operator=(const MemoryPage&) = delete;

  // The scripting context to hand to OnStartPage.
  const Variant& Context() const { return context_; }
  const PageOutput& Output() const;

  // The request ends: a lock it still holds is released. Returns whether it held one.
  bool End();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  Variant context_;
  bool finished_ = false;
};

}  // namespace quorix
