// The quorix-host program itself: its help, its start-up line, its secret file and a
// clean stop on SIGTERM or SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/host_harness.h"

namespace quorix::testing {
namespace {

struct Program {
  pid_t pid = -1;
  int out = -1;  // standard output, read end
};

Program Start(const std::vector<std::string>& args, const std::string& err_file) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  std::string program = QUORIX_HOST_BIN;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Program started;
  EXPECT_EQ(posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  started.out = pipe_fds[0];
  return started;
}

std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  return text;
}

// The exit status; -1 for a program that is still running after ten seconds (it is
// killed then) or that ended by a signal.
int Wait(pid_t pid) {
  int status = 0;
  for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 1000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FileText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

TEST(HostProgram, ServesTheSiteAndStopsCleanlyOnEitherSignal) {
  // Started as a shell starts a background job, with SIGINT ignored, it still stops on it.
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal);
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "www");
    const std::string secret = dir.File("host.secret");
    const auto previous = ::signal(SIGINT, SIG_IGN);
    const Program host =
        Start({"--site", dir.File("www"), "--listen", "127.0.0.1:0", "--secret-file", secret},
              dir.File("err.txt"));
    ::signal(SIGINT, previous);
    const std::string line = ReadLine(host.out);
    ASSERT_TRUE(line.starts_with("quorix-host: listening on http://127.0.0.1:")) << line;
    const int port = std::stoi(line.substr(line.rfind(':') + 1));

    const RawResponse login =
        Exchange(port, "GET /Login.asp HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(login.status, 200);
    EXPECT_NE(login.body.find("Users_LoginName"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ::kill(host.pid, stop_signal);
    EXPECT_EQ(Wait(host.pid), 0);
    ::close(host.out);
    const std::string log = FileText(dir.File("err.txt"));
    EXPECT_NE(log.find(" 127.0.0.1 GET /Login.asp 200 "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("quorix-host: stopped\n")) << log;
    EXPECT_EQ(log.find(FileText(secret).substr(0, 64)), std::string::npos);
  }
}

TEST(HostProgram, ListsItsSettingsAndRefusesBadOnes) {
  TempDir dir;
  const Program help = Start({"--help"}, dir.File("help-err.txt"));
  const std::string text = ReadAll(help.out);
  ::close(help.out);
  EXPECT_EQ(Wait(help.pid), 0);
  EXPECT_TRUE(text.starts_with("usage: quorix-host --site DIR")) << text;

  const Program bad = Start({"--site", "x", "--nonsense", "1"}, dir.File("bad-err.txt"));
  ::close(bad.out);
  EXPECT_EQ(Wait(bad.pid), 2);
  EXPECT_EQ(FileText(dir.File("bad-err.txt")),
            "quorix-host: unknown flag '--nonsense' (see --help)\n");

  const Program no_site =
      Start({"--site", dir.File("none"), "--listen", "127.0.0.1:0"}, dir.File("site-err.txt"));
  ::close(no_site.out);
  EXPECT_EQ(Wait(no_site.pid), 1);
  EXPECT_EQ(FileText(dir.File("site-err.txt")),
            "quorix-host: site folder '" + dir.File("none") + "' is not a folder\n");
}

}  // namespace
}  // namespace quorix::testing
