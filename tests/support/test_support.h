// Fixtures shared by the tests: a fresh site folder with its databases, a page in
// memory, and a run of the page runner.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "quorix/database.h"
#include "quorix/memory_host.h"

namespace quorix::testing {

// A temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A site with an empty main database (main.db) and a folder for exam databases.
class TestSite {
 public:
  TestSite();
  std::string ConnStr() const { return "sqlite:" + dir_.File("main.db"); }
  std::string ConnStr2() const { return "sqlite:" + (dir_.path() / "papers").string(); }
  const std::filesystem::path& root() const { return dir_.path(); }
  // An open connection on the main database, for arranging and checking rows.
  Connection& db() { return db_; }
  // Creates the (empty) exam database of a paper.
  void AddExamDatabase(int paper_id);
  // The page input with ConnStr and ConnStr2 set.
  PageInput Input() const;

 private:
  TempDir dir_;
  Connection db_;
};

// The whole content of a file, as bytes.
std::string FileBytes(const std::filesystem::path& path);

// The message of the Error that the action raises, or "(no error)".
std::string ErrorOf(const std::function<void()>& action);

// Runs quorix-page on a description; answers its exit status and standard output.
struct PageRun {
  int status = 0;
  std::string out;
  std::string err;
};
PageRun RunPageTool(const std::string& description);

}  // namespace quorix::testing
