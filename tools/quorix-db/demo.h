#pragma once

#include <string>

namespace quorix::tools {

struct DemoSite {
  std::string conn_str;   // the main database
  std::string conn_str2;  // the folder of the exam databases
};

// Makes a demo site in `dir` (created when missing): the main database with
// categories, questions of all six types, a student and two open papers, and each
// paper's own database with one temporary account. Raises Error when the main
// database exists already.
DemoSite MakeDemoSite(const std::string& dir);

}  // namespace quorix::tools
