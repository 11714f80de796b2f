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
// The same databases in the PostgreSQL database that `uri` names (the main tables,
// and the schemas paper1 and paper2); ConnStr and ConnStr2 are both `uri`. Raises
// Error, before anything is made, when that database has the tables or schemas already.
DemoSite MakePostgresDemoSite(const std::string& uri);

}  // namespace quorix::tools
