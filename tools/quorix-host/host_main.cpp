#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <thread>

#include "quorix-host/http_host.h"
#include "quorix/database.h"
#include "quorix/error.h"

namespace quorix::host {
namespace {

std::string ShownAddress(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

}  // namespace

int HostMain(int argc, const char* const* argv, void (*register_pages)(PageRegistry&)) {
  Command command;
  try {
    command = ParseCommandLine(argc, argv);
  } catch (const Error& e) {
    std::cerr << "quorix-host: " << e.what() << "\n";
    return 2;
  }
  if (command.help) {
    std::cout << HelpText();
    return 0;
  }
  // Blocked before any thread starts, so that only the waiting thread below takes
  // them; the server's threads inherit the mask. (Blocked, they are queued even when a
  // shell started this program with SIGINT ignored.)
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  try {
    std::optional<BackgroundCheckpoints> checkpoints;
    if (command.settings.background_checkpoints) checkpoints.emplace();
    PageRegistry pages;
    register_pages(pages);
    HttpHost host(command.settings, std::move(pages));
    const int port = host.Bind();
    std::cout << "quorix-host: listening on " << ShownAddress(command.settings.listen_host, port)
              << std::endl;
    std::atomic<bool> finished = false;
    std::thread waiter([&] {
      int signal = 0;
      sigwait(&stop_signals, &signal);
      if (finished) return;
      LogToStandardError("quorix-host: stopping; finishing the requests under way\n");
      host.Stop();
    });
    host.Run();
    // Run may also end without a signal; wake the waiter then.
    finished = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    LogToStandardError("quorix-host: stopped\n");
  } catch (const std::exception& e) {
    std::cerr << "quorix-host: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quorix::host
