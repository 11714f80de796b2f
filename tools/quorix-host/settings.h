// The host's settings: command-line flags, or the same keys as key=value lines of a
// file given with --config.
#pragma once

#include <cstddef>
#include <string>

namespace quorix::host {

struct Settings {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;  // 0: any free port
  std::string site;        // the site folder: static files and Server.MapPath
  std::string conn_str;    // Application("ConnStr")
  std::string conn_str2;   // Application("ConnStr2")
  std::string secret_file = "quorix-host.secret";
  std::size_t max_body = 16 * 1024 * 1024;
  int read_timeout = 10;  // seconds for a whole request head; a body gets more by its size
  int write_timeout = 10;
  int keep_alive_timeout = 30;             // an idle connection holds memory only, no thread
  std::size_t keep_alive_max = 1000;       // requests on one connection
  std::size_t threads = DefaultThreads();  // pages run at once
  // Pages waiting for a thread; more get 503. A connection has one page waiting at most,
  // so this many lets a crowd that logs in at once wait its turn rather than be refused.
  std::size_t queue = 16384;
  std::size_t io_threads = DefaultIoThreads();  // threads that move the bytes
  std::string tls_cert;                         // PEM files: with both set, HTTPS is served
  std::string tls_key;

  // SQLite's checkpoints on a thread per file rather than in the commits, so that the
  // one writer of a database never waits for the disk to copy the log back (exam-start
  // load: 10-25% more exams a second, the log at most 73 MB against 5.5 MB).
  bool background_checkpoints = true;

  static std::size_t DefaultIoThreads();
  static std::size_t DefaultThreads();
};

struct Command {
  bool help = false;
  Settings settings;
};

// Reads the flags in order; --config applies its file where it stands, so a later flag
// overrides the file. Raises Error naming the flag, key or line that is wrong.
Command ParseCommandLine(int argc, const char* const* argv);

std::string HelpText();

}  // namespace quorix::host
