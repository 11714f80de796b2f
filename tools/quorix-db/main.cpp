// quorix-db: creates the databases of a site, on SQLite or PostgreSQL, and copies a
// SQLite site into PostgreSQL.
#include <iostream>
#include <string>
#include <vector>

#include "demo.h"
#include "migrate.h"
#include "quorix/database.h"
#include "quorix/error.h"

namespace {

// Writes to standard error and returns the exit status for a wrong command line, 2, apart from the
// 1 of a command that failed.
int Usage() {
  std::cerr << "usage: quorix-db init-main TARGET     create an empty main database\n"
               "       quorix-db init-exam TARGET     create an empty exam database\n"
               "       quorix-db demo DIR             create a demo site in DIR\n"
               "       quorix-db demo --postgres URI  create it in the PostgreSQL database URI\n"
               "       quorix-db migrate DIR URI      copy the SQLite site in DIR into the\n"
               "                                      PostgreSQL database URI\n"
               "TARGET is a file, a sqlite: connection string, or a PostgreSQL URI\n"
               "(postgresql://user@host:port/db; for an exam database .../db/PaperN.mdb).\n";
  return 2;
}

// A file path, or a connection string of either backend.
void Create(const std::string& target, std::string_view schema) {
  // rfind with position 0 is a prefix test. A target that is neither form is taken as a file path.
  if (target.rfind("sqlite:", 0) == 0 || quorix::IsPostgresConnectionString(target)) {
    quorix::CreateDatabaseAt(target, schema);
  } else {
    quorix::CreateDatabase(target, schema);
  }
}

// The accounts are fixed text that repeats what FillMain and FillExam insert, so a change there
// has to be made here too.
void PrintSite(const quorix::tools::DemoSite& site) {
  std::cout << "ConnStr:  " << site.conn_str << "\n"
            << "ConnStr2: " << site.conn_str2 << "\n"
            << "Examinee of the student list: student / student123\n"
            << "Temporary exam accounts: temp1 / temp123 (each paper's own database)\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Each command takes at least one argument, and this check also makes args[0] below valid.
  if (args.size() < 2) return Usage();
  const std::string& command = args[0];
  try {
    // The branches compare the exact number of words, so a surplus argument leads to the usage
    // text instead of being ignored.
    if (command == "init-main" && args.size() == 2) {
      Create(args[1], quorix::MainSchemaSql());
    } else if (command == "init-exam" && args.size() == 2) {
      Create(args[1], quorix::ExamSchemaSql());
    } else if (command == "demo" && args.size() == 3 && args[1] == "--postgres") {
      PrintSite(quorix::tools::MakePostgresDemoSite(args[2]));
    } else if (command == "demo" && args.size() == 2) {
      PrintSite(quorix::tools::MakeDemoSite(args[1]));
    } else if (command == "migrate" && args.size() == 3) {
      // Row counts go to standard output as each table is copied; the closing line is printed only
      // if nothing was thrown.
      quorix::tools::MigrateSite(args[1], args[2], std::cout);
      std::cout << "ConnStr and ConnStr2 are now the URI given.\n";
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {  // quorix::Error and the file system's errors
    // Errors go to standard error, which keeps them apart from the connection strings and reports
    // on standard output.
    std::cerr << "quorix-db: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
