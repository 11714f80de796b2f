// quorix-db: creates the databases of a site.
#include <iostream>
#include <string>

#include "demo.h"
#include "quorix/database.h"
#include "quorix/error.h"

namespace {

int Usage() {
  std::cerr << "usage: quorix-db init-main FILE   create an empty main database\n"
               "       quorix-db init-exam FILE   create an empty exam database\n"
               "       quorix-db demo DIR         create a demo site in DIR\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string command = argv[1];
  const std::string target = argv[2];
  try {
    if (command == "init-main") {
      quorix::CreateDatabase(target, quorix::MainSchemaSql());
    } else if (command == "init-exam") {
      quorix::CreateDatabase(target, quorix::ExamSchemaSql());
    } else if (command == "demo") {
      const quorix::tools::DemoSite site = quorix::tools::MakeDemoSite(target);
      std::cout << "ConnStr:  " << site.conn_str << "\n"
                << "ConnStr2: " << site.conn_str2 << "\n"
                << "Examinee of the student list: student / student123\n"
                << "Temporary exam accounts: temp1 / temp123 (each paper's own database)\n";
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {  // quorix::Error and the file system's errors
    std::cerr << "quorix-db: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
