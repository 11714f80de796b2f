// The host's settings from flags and from a config file, and the errors that name
// what is wrong.
#include "quorix-host/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quorix/error.h"
#include "support/test_support.h"

namespace quorix::testing {
namespace {

// Puts the program name in front, as main would receive it, then hands the parser an array of C
// strings with its length. The array has no closing null pointer, so the count is the parser's
// only bound.
host::Command Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quorix-host");
  std::vector<const char*> argv;
  // These pointers lead into the strings of args, so args must not grow or change from here until
  // the parser returns. That is why the program name is inserted first.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return host::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Returns the text of the Error that Parse throws. The fallback text makes arguments that were
// wrongly accepted show up as a plain mismatch; an exception of another type is not caught and
// fails the test.
std::string ErrorOf(std::vector<std::string> args) {
  try {
    Parse(std::move(args));
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(HostSettings, ReadFlagsInBothFormsOverTheDefaults) {
  const host::Settings s = Parse({"--site",
                                  "www",
                                  "--listen=[::1]:9090",
                                  "--conn-str",
                                  "sqlite:/d/main.db",
                                  "--conn-str2=sqlite:/d/papers",
                                  "--secret-file",
                                  "/etc/q.secret",
                                  "--max-body",
                                  "2M",
                                  "--read-timeout",
                                  "3",
                                  "--write-timeout",
                                  "4",
                                  "--keep-alive-timeout",
                                  "6",
                                  "--keep-alive-max",
                                  "50",
                                  "--threads",
                                  "300"})
                               .settings;
  EXPECT_EQ(s.site, "www");
  // The brackets keep the colons of an IPv6 address apart from the one before the port, and are
  // dropped from the stored host.
  EXPECT_EQ(s.listen_host, "::1");
  EXPECT_EQ(s.listen_port, 9090);
  EXPECT_EQ(s.conn_str, "sqlite:/d/main.db");
  EXPECT_EQ(s.conn_str2, "sqlite:/d/papers");
  EXPECT_EQ(s.secret_file, "/etc/q.secret");
  // The suffix M multiplies by 2 to the 20th, so 2M is 2097152 bytes.
  EXPECT_EQ(s.max_body, 2u << 20);
  EXPECT_EQ(s.read_timeout, 3);
  EXPECT_EQ(s.write_timeout, 4);
  EXPECT_EQ(s.keep_alive_timeout, 6);
  EXPECT_EQ(s.keep_alive_max, 50u);
  EXPECT_EQ(s.threads, 300u);

  const host::Settings defaults = Parse({"--site", "www"}).settings;
  EXPECT_EQ(defaults.listen_host, "127.0.0.1");
  EXPECT_EQ(defaults.listen_port, 8080);
  EXPECT_EQ(defaults.conn_str, "");
  // Asking for help lifts the demand for --site, which an empty command line would fail.
  EXPECT_TRUE(Parse({"--help"}).help);
}

TEST(HostSettings, ReadAConfigFileWhereItStandsAmongTheFlags) {
  TempDir dir;
  const std::string config = dir.File("host.conf");
  // Blanks and tabs around names and values, and a line end of CR LF, are no part of them.
  std::ofstream(config) << "# the demo site\n\n  site = /srv/www  \nlisten=0.0.0.0:80\r\n"
                           "conn-str=sqlite:/srv/a=b.db\n\tmax-body =\t512K \r\n";
  // Only the first equals sign of a line splits name from value, so the connection string keeps
  // its own "a=b.db". The comment line and the blank line are skipped.
  const host::Settings from_file = Parse({"--config", config}).settings;
  EXPECT_EQ(from_file.site, "/srv/www");
  EXPECT_EQ(from_file.listen_host, "0.0.0.0");
  EXPECT_EQ(from_file.listen_port, 80);
  EXPECT_EQ(from_file.conn_str, "sqlite:/srv/a=b.db");
  EXPECT_EQ(from_file.max_body, 512u << 10);
  // Settings apply in the order they are given: a flag after --config replaces the file's port 80
  // with 5, and the file replaces a flag that came before it.
  const host::Settings later_flag = Parse({"--config", config, "--listen", "1.2.3.4:5"}).settings;
  EXPECT_EQ(later_flag.listen_port, 5);
  const host::Settings earlier_flag = Parse({"--listen", "1.2.3.4:5", "--config", config}).settings;
  EXPECT_EQ(earlier_flag.listen_port, 80);
}

TEST(HostSettings, NameWhatIsWrong) {
  TempDir dir;
  const std::string config = dir.File("bad.conf");
  std::ofstream(config) << "site=www\nthreads=many\n";
  const std::string unknown = dir.File("unknown.conf");
  std::ofstream(unknown) << "# fine\nport=80\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each text is compared whole. A zero for threads is a number out of range, while -1 and 10X are
  // not whole numbers at all, so they get different messages. A fault in a config file carries the
  // file name and line in front of the text that a flag would give.
  const Case cases[] = {
      {{}, "--site DIR is required (see --help)"},
      {{"--site"}, "--site needs a value"},
      {{"--site", "w", "--port", "80"}, "unknown flag '--port' (see --help)"},
      {{"--site", "w", "extra"}, "unexpected argument 'extra'"},
      {{"--site", "w", "--listen", "8080"}, "listen: '8080' is not HOST:PORT"},
      {{"--site", "w", "--listen", "h:70000"}, "listen: port 70000 is above 65535"},
      {{"--site", "w", "--threads", "0"}, "threads: 0 is outside 1 to 1000000"},
      {{"--site", "w", "--max-body", "10X"}, "max-body: '10X' is not a whole number"},
      {{"--site", "w", "--read-timeout", "-1"}, "read-timeout: '-1' is not a whole number"},
      {{"--config", config}, "config " + config + " line 2: threads: 'many' is not a whole number"},
      {{"--config", unknown}, "config " + unknown + " line 2: unknown key 'port'"},
      {{"--config", dir.File("none")}, "config: cannot read '" + dir.File("none") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorOf(c.args), c.error);
  }
}

TEST(HostSettings, HelpListsEverySettingWithItsDefault) {
  const std::string help = host::HelpText();
  // Each piece is searched for on its own, so the test does not tie a default to its setting. The
  // word after a flag matters: "--conn-str TEXT" cannot match the line of --conn-str2. The body
  // limit of 16777216 is 16 times 2 to the 20th.
  for (const char* line :
       {"  --listen HOST:PORT", "(default 127.0.0.1:8080)", "  --site DIR", "  --conn-str TEXT",
        "  --conn-str2 TEXT", "  --secret-file FILE", "(default quorix-host.secret)",
        "  --max-body BYTES", "(default 16777216)", "  --read-timeout SECONDS",
        "  --write-timeout SECONDS", "  --keep-alive-timeout SECONDS", "  --keep-alive-max COUNT",
        "  --threads COUNT", "  --config FILE", "  --help"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quorix::testing
