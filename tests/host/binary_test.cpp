// The quorix-host program itself: its help, its start-up line, its secret file and a
// clean stop on SIGTERM or SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "host/host_harness.h"

namespace quorix::testing {
namespace {

TEST(HostProgram, ServesTheSiteAndStopsCleanlyOnEitherSignal) {
  // Started as a shell starts a background job, with SIGINT ignored, it still stops on it.
  for (const int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal);
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "www");
    const std::string secret = dir.File("host.secret");
    // An ignored signal stays ignored across exec, so the program inherits this setting at its
    // start. The test process gets its own handling back right after.
    const auto previous = ::signal(SIGINT, SIG_IGN);
    const Program host = StartProgram(
        {"--site", dir.File("www"), "--listen", "127.0.0.1:0", "--secret-file", secret},
        dir.File("err.txt"));
    ::signal(SIGINT, previous);
    // Port 0 lets the system choose a free port, and this line is how the test learns which one.
    // The number follows the last colon, since the URL holds earlier ones.
    const std::string line = ReadLine(host.out);
    ASSERT_TRUE(line.starts_with("quorix-host: listening on http://127.0.0.1:")) << line;
    const int port = std::stoi(line.substr(line.rfind(':') + 1));

    const RawResponse login =
        Exchange(port, "GET /Login.asp HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(login.status, 200);
    EXPECT_NE(login.body.find("Users_LoginName"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ::kill(host.pid, stop_signal);
    // The log is read only after the program has ended, so that its closing line is already there.
    EXPECT_EQ(Wait(host.pid), 0);
    ::close(host.out);
    const std::string log = FileText(dir.File("err.txt"));
    EXPECT_NE(log.find(" 127.0.0.1 GET /Login.asp 200 "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("quorix-host: stopped\n")) << log;
    // The secret must not reach the log. Its first 64 characters are sought, so a line break after
    // them in the file could not hide a match.
    EXPECT_EQ(log.find(FileText(secret).substr(0, 64)), std::string::npos);
  }
}

// The exit codes tell the outcomes apart: 0 for help, 2 for an unknown flag, 1 for a site folder
// that does not exist.
TEST(HostProgram, ListsItsSettingsAndRefusesBadOnes) {
  TempDir dir;
  const Program help = StartProgram({"--help"}, dir.File("help-err.txt"));
  const std::string text = ReadAll(help.out);
  ::close(help.out);
  EXPECT_EQ(Wait(help.pid), 0);
  EXPECT_TRUE(text.starts_with("usage: quorix-host --site DIR")) << text;

  const Program bad = StartProgram({"--site", "x", "--nonsense", "1"}, dir.File("bad-err.txt"));
  ::close(bad.out);
  EXPECT_EQ(Wait(bad.pid), 2);
  EXPECT_EQ(FileText(dir.File("bad-err.txt")),
            "quorix-host: unknown flag '--nonsense' (see --help)\n");

  const Program no_site = StartProgram({"--site", dir.File("none"), "--listen", "127.0.0.1:0"},
                                       dir.File("site-err.txt"));
  ::close(no_site.out);
  EXPECT_EQ(Wait(no_site.pid), 1);
  EXPECT_EQ(FileText(dir.File("site-err.txt")),
            "quorix-host: site folder '" + dir.File("none") + "' is not a folder\n");
}

}  // namespace
}  // namespace quorix::testing
