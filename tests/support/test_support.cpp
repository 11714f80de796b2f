/*
 * Builds throwaway folders, databases and sites for the tests, and runs pages in memory or through
 * the command-line tools. An environment variable picks SQLite or PostgreSQL, and the site,
 * trigger and key helpers branch on it so that one test can serve both. A site makes its folder
 * first, then its databases, and last opens its own connection. PostgreSQL databases are created
 * and dropped over a separate connection to the server.
 */
#include "support/test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "quorix/error.h"
#include "quorix/object.h"

namespace quorix::testing {

// create_directory answers false for a folder that already exists, so a name in use leads to
// another drawing; other failures throw.
TempDir::TempDir() {
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("quorix-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code form reports a failed removal without throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// An unset variable and an empty one read the same.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs a statement on the server's administrative database.
void OnServer(const std::string& sql) {
  Connection admin;
  admin.Open(Environment("QUORIX_TEST_POSTGRES"));
  admin.Execute(sql);
}

}  // namespace

bool OnPostgres() { return Environment("QUORIX_TEST_BACKEND") == "postgres"; }

PostgresDatabase::PostgresDatabase() {
  const std::string server = Environment("QUORIX_TEST_POSTGRES");
  if (server.empty()) throw Error("QUORIX_TEST_POSTGRES names no PostgreSQL server");
  std::random_device seed;
  // Lower case letters, digits and underscores only, so the name can stand unquoted in SQL.
  name_ = "quorix_test_" + std::to_string(seed()) + "_" + std::to_string(seed());
  OnServer("CREATE DATABASE " + name_);
  // Swaps the database name and keeps the options: a URI ending in "/postgres?a=b" ends in
  // "/quorix_test_1_2?a=b" for the drawings 1 and 2. The variable must therefore have a database
  // name after its last slash.
  const std::size_t slash = server.rfind('/');
  const std::size_t query = server.find('?', slash);
  uri_ = server.substr(0, slash + 1) + name_ +
         (query == std::string::npos ? "" : server.substr(query));
}

PostgresDatabase::~PostgresDatabase() {
  try {
    CloseIdleConnections();
    // FORCE ends sessions that are still connected, which would otherwise make the server refuse
    // the drop.
    OnServer("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const Error&) {
    // The server goes away with the test run.
  }
}

TestSite::TestSite() {
  std::filesystem::create_directory(dir_.path() / "papers");
  if (OnPostgres()) {
    postgres_ = std::make_unique<PostgresDatabase>();
    // Both strings are the same here; the "/PaperN.mdb" ending that ExamConnStr adds tells an exam
    // database from the main one.
    conn_str_ = conn_str2_ = postgres_->uri();
    CreateDatabaseAt(conn_str_, MainSchemaSql());
  } else {
    CreateDatabase(dir_.File("main.db"), MainSchemaSql());
    conn_str_ = "sqlite:" + dir_.File("main.db");
    conn_str2_ = "sqlite:" + (dir_.path() / "papers").string();
  }
  db_.Open(ConnStr());
}

// Members are destroyed in reverse order of declaration: the connection goes before the PostgreSQL
// database is dropped, and the folder goes last.
TestSite::~TestSite() = default;

std::string TestSite::ExamConnStr(int paper_id) const {
  return conn_str2_ + "/Paper" + std::to_string(paper_id) + ".mdb";
}

void TestSite::AddExamDatabase(int paper_id) {
  CreateDatabaseAt(ExamConnStr(paper_id), ExamSchemaSql());
}

bool TestSite::HasExamDatabase(int paper_id) {
  if (!postgres_) {
    return std::filesystem::exists(dir_.path() / "papers" /
                                   ("Paper" + std::to_string(paper_id) + ".mdb"));
  }
  // Schema names are compared exactly, so the name is in lower case: paper 7 is "paper7" here, but
  // "Paper7.mdb" as a file.
  const Variant schema[] = {"paper" + std::to_string(paper_id)};
  Recordset rs;
  rs.Open("SELECT 1 FROM pg_namespace WHERE nspname = ?", db_, schema);
  return !rs.Eof();
}

void CreateTrigger(Connection& db, const std::string& name, const std::string& event,
                   const std::string& table, const std::string& when, const std::string& action) {
  if (!OnPostgres()) {
    db.Execute("CREATE TRIGGER " + name + " " + event + " ON " + table +
               (when.empty() ? "" : " WHEN " + when) + " BEGIN " +
               (action.empty() ? "SELECT RAISE(ABORT, 'read only')" : action) + "; END");
    return;
  }
  // PostgreSQL triggers call a function, so the action is wrapped in one. A delete has no NEW row,
  // and returning null from a BEFORE trigger would skip the delete, hence OLD. OR REPLACE allows a
  // name to be used again, since DropTrigger leaves the function behind.
  db.Execute("CREATE OR REPLACE FUNCTION " + name +
             "_row() RETURNS trigger LANGUAGE plpgsql AS $$ " + "BEGIN " +
             (action.empty() ? "RAISE EXCEPTION 'read only'" : action) +
             "; IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $$");
  db.Execute("CREATE TRIGGER " + name + " " + event + " ON " + table + " FOR EACH ROW " +
             (when.empty() ? "" : "WHEN (" + when + ") ") + "EXECUTE FUNCTION " + name + "_row()");
}

void DropTrigger(Connection& db, const std::string& name, const std::string& table) {
  db.Execute("DROP TRIGGER " + name + (OnPostgres() ? " ON " + table : ""));
}

void RestartKeys(Connection& db, const std::string& table, const std::string& key_column) {
  if (OnPostgres()) {
    db.backend().SyncKeySequence(table, key_column);
  } else {
    const Variant name[] = {table};
    // Without its row in sqlite_sequence, a table takes its next key from its largest rowid.
    db.Execute("DELETE FROM sqlite_sequence WHERE name = ?", name);
  }
}

PageInput TestSite::Input() const {
  PageInput input;
  input.application["ConnStr"] = ConnStr();
  input.application["ConnStr2"] = ConnStr2();
  input.site_root = dir_.path().string();
  return input;
}

// Unlike MethodCall, this skips OnEndPage when the method raises; the error goes straight to the
// test.
Variant RunMethodPage(std::string_view progid, PageInput input, std::string_view method,
                      std::span<const Variant> args) {
  MemoryPage page(std::move(input));
  ObjectRef object = CreateObject(progid);
  Call(*object, "OnStartPage", page.Context());
  Variant result = object->Invoke(method, args);
  Call(*object, "OnEndPage");
  return result;
}

// A file that is missing or empty gives an empty string.
std::string FileBytes(const std::filesystem::path& path) {
  std::stringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

// Catches Error only; other exceptions pass through to the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

PageRun RunPageTool(const std::string& description) {
  TempDir dir;
  const std::string in = dir.File("in.json"), out = dir.File("out.json"), err = dir.File("err.txt");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it. Passing the description by file also keeps its quotes away from the shell.
  std::ofstream(in, std::ios::binary) << description;
  const std::string command =
      std::string(QUORIX_PAGE_BIN) + " < '" + in + "' > '" + out + "' 2> '" + err + "'";
  const int raw = std::system(command.c_str());
  PageRun run;
  // system() answers a wait status, not the exit code: on Linux, exit code 3 arrives as 768. A run
  // that did not exit normally gives -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream o, e;
  o << std::ifstream(out, std::ios::binary).rdbuf();
  e << std::ifstream(err, std::ios::binary).rdbuf();
  run.out = o.str();
  run.err = e.str();
  return run;
}

// The shell splits the arguments, so callers quote what needs it. The tool's output is discarded
// and only the status tells the result.
int RunDbTool(const std::string& arguments) {
  const int raw =
      std::system((std::string(QUORIX_DB_BIN) + " " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace quorix::testing
