#include "support/test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "quorix/error.h"

namespace quorix::testing {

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
  std::filesystem::remove_all(path_, ec);
}

TestSite::TestSite() {
  std::filesystem::create_directory(dir_.path() / "papers");
  CreateDatabase(dir_.File("main.db"), MainSchemaSql());
  db_.Open(ConnStr());
}

void TestSite::AddExamDatabase(int paper_id) {
  CreateDatabase((dir_.path() / "papers" / ("Paper" + std::to_string(paper_id) + ".mdb")).string(),
                 ExamSchemaSql());
}

PageInput TestSite::Input() const {
  PageInput input;
  input.application["ConnStr"] = ConnStr();
  input.application["ConnStr2"] = ConnStr2();
  input.site_root = dir_.path().string();
  return input;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::stringstream content;
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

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
  std::ofstream(in, std::ios::binary) << description;
  const std::string command =
      std::string(QUORIX_PAGE_BIN) + " < '" + in + "' > '" + out + "' 2> '" + err + "'";
  const int raw = std::system(command.c_str());
  PageRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream o, e;
  o << std::ifstream(out, std::ios::binary).rdbuf();
  e << std::ifstream(err, std::ios::binary).rdbuf();
  run.out = o.str();
  run.err = e.str();
  return run;
}

}  // namespace quorix::testing
