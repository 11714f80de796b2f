// A host started by a test, in this process, on a free port of loopback; and a raw
// exchange for requests that a client library would tidy up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/http_client.h"
#include "quorix-host/http_host.h"
#include "support/test_support.h"

namespace quorix::testing {

class RunningHost {
 public:
  // An empty `settings.site` and the default secret file become files of the host's
  // own temporary folder; the host listens on a free port of loopback.
  explicit RunningHost(host::PageRegistry pages, host::Settings settings = {});
  ~RunningHost();

  int port() const { return port_; }
  // A keep-alive client with timeouts, so that a hung host fails the test.
  std::unique_ptr<HttpClient> Client() const;
  std::vector<std::string> LogLines() const;
  const host::Settings& settings() const { return settings_; }
  // Stops and waits for Run to return (the destructor does it otherwise).
  void Stop();

 private:
  TempDir dir_;
  host::Settings settings_;
  mutable std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::unique_ptr<host::HttpHost> host_;
  int port_ = 0;
  std::thread runner_;
};

struct RawResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the host closed the connection
};

// The first answer of a raw text; `body` is all that follows its head.
RawResponse ParseResponse(const std::string& raw);

// Sends the bytes as they are and reads the answer until the host closes the
// connection or `seconds` pass.
RawResponse Exchange(int port, const std::string& request, int seconds = 5);

// A connection to the host for bytes as they are, sent at the test's own pace.
class RawSocket {
 public:
  explicit RawSocket(int port);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // False once the host has closed the connection.
  bool Send(std::string_view bytes);
  // What comes until the host closes, `until_bytes` have come, or `seconds` pass.
  std::string Read(int seconds, std::size_t until_bytes = SIZE_MAX);
  // Without waiting: whether the host has closed (what it sent is left unread).
  bool ClosedByHost();
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

// The quorix-host program started with `args`, its standard error into `err_file`;
// with `open_files`, under that open-file limit.
struct Program {
  pid_t pid = -1;
  int out = -1;  // standard output, read end
};
Program StartProgram(const std::vector<std::string>& args, const std::string& err_file,
                     int open_files = 0);
// The port of the "listening on" line, or 0 when the program wrote another line.
int ListeningPort(const Program& program);
std::string ReadLine(int fd);
std::string ReadAll(int fd);
// The exit status; -1 for a program that is still running after ten seconds (it is
// killed then) or that ended by a signal.
int Wait(pid_t pid);
std::string FileText(const std::string& path);

// The page the host answers for a status of its own.
std::string ErrorPageOf(int status);

}  // namespace quorix::testing
