/*
 * Runs the host for tests, either on a thread of the test process or as a program of its own, and
 * talks to it in raw bytes over loopback. RunningHost binds before it starts its thread, so the
 * port is known once the constructor returns. For a separate program the order is StartProgram,
 * ListeningPort to take the first line of its output, exchanges over RawSocket, then Wait to
 * collect it. ParseResponse turns what a socket read into a status, headers and body.
 */
#include "host/host_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

namespace quorix::testing {

RunningHost::RunningHost(host::PageRegistry pages, host::Settings settings)
    : settings_(std::move(settings)) {
  if (settings_.site.empty()) {
    std::filesystem::create_directory(dir_.path() / "site");
    settings_.site = dir_.File("site");
  }
  // Only a path equal to the default is replaced; a test that names its own secret file keeps it,
  // for example to share it between two hosts.
  if (settings_.secret_file == host::Settings{}.secret_file) {
    settings_.secret_file = dir_.File("secret");
  }
  settings_.listen_host = "127.0.0.1";
  settings_.listen_port = 0;
  host_ =
      std::make_unique<host::HttpHost>(settings_, std::move(pages), [this](std::string_view line) {
        // The host may log from the thread in Run while the test calls LogLines, so both sides
        // take the mutex.
        std::lock_guard guard(log_mutex_);
        log_.emplace_back(line);
      });
  port_ = host_->Bind();
  runner_ = std::thread([this] { host_->Run(); });
}

// The thread uses host_, and the log callback uses log_ and its mutex, so it must be joined before
// any member goes; destroying a joinable std::thread would also end the process.
RunningHost::~RunningHost() { Stop(); }

void RunningHost::Stop() {
  // After one Stop the thread is no longer joinable, so the destructor's later call does nothing.
  if (!runner_.joinable()) return;
  host_->Stop();
  runner_.join();
}

std::unique_ptr<HttpClient> RunningHost::Client() const {
  return std::make_unique<HttpClient>(port_, std::chrono::seconds(10));
}

std::vector<std::string> RunningHost::LogLines() const {
  std::lock_guard guard(log_mutex_);
  return log_;
}

RawResponse ParseResponse(const std::string& raw) {
  RawResponse response;
  const auto head_end = raw.find("\r\n\r\n");
  // A text that is cut off before the blank line, or is no HTTP/1.1 answer, keeps status 0. For
  // "HTTP/1.1 404 Not Found" the nine characters of the prefix are passed over and "404" is read.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return response;
  response.status = std::stoi(raw.substr(9, 3));
  std::size_t line_start = raw.find("\r\n") + 2;
  while (line_start < head_end) {
    // The last header line ends exactly at head_end, so line_start then lands two past it and the
    // loop stops.
    const std::size_t line_end = raw.find("\r\n", line_start);
    const std::string line = raw.substr(line_start, line_end - line_start);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace(std::move(name), std::move(value));
    line_start = line_end + 2;
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

RawSocket::RawSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect counts as closed, which makes Send return false and Read return an empty
  // text.
  closed_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
}

RawSocket::~RawSocket() { ::close(fd_); }

bool RawSocket::Send(std::string_view bytes) {
  while (!closed_ && !bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the host has closed would raise SIGPIPE and
    // kill the test process. The kernel may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) closed_ = true;
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return !closed_;
}

std::string RawSocket::Read(int seconds, std::size_t until_bytes) {
  std::string raw;
  // One deadline covers the whole read, so a host that trickles bytes cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[65536];
  while (!closed_ && raw.size() < until_bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd_, POLLIN, 0};
    // Running out of time leaves closed_ unset, so a caller can tell a silent host from one that
    // hung up.
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    // One recv may bring more than is still wanted, so the result can be longer than until_bytes.
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  return raw;
}

bool RawSocket::ClosedByHost() {
  pollfd wait{fd_, POLLIN, 0};
  if (closed_ || ::poll(&wait, 1, 0) <= 0) return closed_;
  char byte;
  // Zero means the host closed in order, and an error other than EAGAIN counts as closed too.
  // While unread bytes wait, the peek finds one of them and the answer is false, even if the close
  // follows them.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  closed_ = n == 0 || (n < 0 && errno != EAGAIN);
  return closed_;
}

RawResponse Exchange(int port, const std::string& request, int seconds) {
  RawSocket socket(port);
  socket.Send(request);
  RawResponse response = ParseResponse(socket.Read(seconds));
  response.closed = socket.closed();
  return response;
}

Program StartProgram(const std::vector<std::string>& args, const std::string& err_file,
                     int open_files) {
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
  // argv holds pointers into these strings, so they are copied to be writable and must stay
  // unchanged from the time the pointers are taken until the spawn.
  std::vector<std::string> copies = args;
  // With args {"--threads", "32"} and a limit of 128 the shell runs "ulimit -n 128", then $0 is
  // the host program and $@ is --threads 32. Because of exec the host keeps the shell's pid, so
  // signals and Wait reach the host itself.
  if (open_files > 0) {
    // The shell lowers the limit for the program it then becomes.
    copies.insert(
        copies.begin(),
        {"-c", "ulimit -n " + std::to_string(open_files) + " && exec \"$0\" \"$@\"", program});
    program = "/bin/sh";
  }
  argv.push_back(program.data());
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Program started;
  EXPECT_EQ(posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The caller owns this read end and has to close it.
  started.out = pipe_fds[0];
  return started;
}

// Reads byte by byte so that nothing after the newline is taken from the pipe; at end of file it
// returns what it has.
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

int Wait(pid_t pid) {
  int status = 0;
  for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    // 1000 sleeps of 10 ms make the ten seconds. The waitpid after the kill blocks, so no zombie
    // is left behind.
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

int ListeningPort(const Program& program) {
  const std::string line = ReadLine(program.out);
  if (!line.starts_with("quorix-host: listening on http")) return 0;
  // The port follows the last colon, since the prefix and the address hold colons too: a line
  // ending in ":8080" gives 8080.
  return std::stoi(line.substr(line.rfind(':') + 1));
}

std::string ErrorPageOf(int status) { return host::DefaultErrorPage(status); }

}  // namespace quorix::testing
