// Fixtures shared by the tests: a fresh site folder with its databases, a page in
// memory, and a run of the page runner.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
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

// The backend that the test programs run on: SQLite, or PostgreSQL when the variable
// QUORIX_TEST_BACKEND is "postgres" (then QUORIX_TEST_POSTGRES is the URI of a server
// on which the tests may create databases; without it the tests are skipped).
bool OnPostgres();

// A fresh empty PostgreSQL database on the test server (OnPostgres), dropped with the
// object; its URI is the connection string of its main database.
class PostgresDatabase {
 public:
  PostgresDatabase();
  ~PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;
  const std::string& uri() const { return uri_; }

 private:
  std::string name_, uri_;
};

// A site with an empty main database and a place for exam databases: main.db and the
// folder papers/ on SQLite; on PostgreSQL a fresh database of its own, dropped with
// the object, whose exam databases are its schemas paperN. The folder is there on
// both for the site's files.
class TestSite {
 public:
  TestSite();
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;
  const std::string& ConnStr() const { return conn_str_; }
  const std::string& ConnStr2() const { return conn_str2_; }
  // The exam database's connection string, as the library builds it from ConnStr2.
  std::string ExamConnStr(int paper_id) const;
  const std::filesystem::path& root() const { return dir_.path(); }
  // An open connection on the main database, for arranging and checking rows.
  Connection& db() { return db_; }
  // Creates the (empty) exam database of a paper.
  void AddExamDatabase(int paper_id);
  bool HasExamDatabase(int paper_id);
  // The page input with ConnStr and ConnStr2 set.
  PageInput Input() const;

 private:
  TempDir dir_;
  std::string conn_str_, conn_str2_;
  std::unique_ptr<PostgresDatabase> postgres_;  // on PostgreSQL
  Connection db_;
};

// A row trigger on either backend, to make the database fail or change rows under the
// library: `event` is "BEFORE INSERT" and the like, `when` a condition on NEW or OLD
// (or empty), `action` one statement, or empty to refuse the row with "read only".
void CreateTrigger(Connection& db, const std::string& name, const std::string& event,
                   const std::string& table, const std::string& when = "",
                   const std::string& action = "");
void DropTrigger(Connection& db, const std::string& name, const std::string& table);
// The keys that a table assigns next start after its largest one again (from 1 when
// it is empty), as in a fresh table.
void RestartKeys(Connection& db, const std::string& table, const std::string& key_column);

// One page that creates the object, binds it, calls the method and ends: answers what
// the method returned.
Variant RunMethodPage(std::string_view progid, PageInput input, std::string_view method,
                      std::span<const Variant> args = {});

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

// Runs quorix-db with the arguments (a shell word list); answers its exit status.
int RunDbTool(const std::string& arguments);

}  // namespace quorix::testing
