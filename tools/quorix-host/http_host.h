// The page host over HTTP: the site's registered pages, its static files, signed
// cookies, request limits and an access log.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "quorix-host/page.h"
#include "quorix-host/settings.h"

namespace quorix::host {

// Receives each log line, ending in "\n": one per request, and the host's own notes.
using LogSink = std::function<void(std::string_view line)>;
void LogToStandardError(std::string_view line);

class HttpHost {
 public:
  // Reads (or makes) the cookie secret and checks the site folder; raises Error.
  HttpHost(const Settings& settings, PageRegistry pages, LogSink log = LogToStandardError);
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // Opens the listening socket and answers its port (the one picked for port 0).
  // Raises Error when the address cannot be bound.
  int Bind();
  // Serves until Stop; returns once the requests under way have been answered.
  void Run();
  // From any thread, also before Run has begun.
  void Stop();

  class Impl;  // named by the connections it serves

 private:
  std::unique_ptr<Impl> impl_;
};

// The program: settings from the command line, the pages that `register_pages` adds,
// serving until SIGINT or SIGTERM. Answers the exit status.
int HostMain(int argc, const char* const* argv, void (*register_pages)(PageRegistry&));

}  // namespace quorix::host
