#include "quorix-host/http_host.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "quorix-host/cookie_signer.h"
#include "quorix-host/static_files.h"
#include "quorix-host/task_pool.h"
#include "quorix/database.h"
#include "quorix/error.h"
#include "quorix/page_context.h"

namespace quorix::host {
namespace {

using Clock = std::chrono::steady_clock;

// When the request of this thread began: a request is read, routed, answered and
// logged on one thread.
thread_local Clock::time_point request_start;

// httplib's server with what it lacks for many browsers at once.
class Listener : public httplib::Server {
 public:
  // The backlog compiled into the library is 5; a burst of connects would be dropped.
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
  // stop() does nothing before listening has begun; closing the socket always stops.
  void Close() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
};

std::string SiteRoot(const std::string& site);
bool IsUrlEncoded(const std::string& content_type);
std::string WhatOf(std::exception_ptr error);
std::string ErrorPage(int status);
std::string Printable(std::string_view text, bool escape_blanks = true);
std::string Timestamp();

}  // namespace

class HttpHost::Impl {
 public:
  Impl(const Settings& settings, PageRegistry pages, LogSink log)
      : settings_(settings),
        site_root_(SiteRoot(settings.site)),
        pages_(std::move(pages)),
        log_(std::move(log)),
        signer_(LoadOrCreateSecret(settings.secret_file)),
        static_files_(site_root_, {settings.secret_file}),
        application_values_{{"ConnStr", settings.conn_str}, {"ConnStr2", settings.conn_str2}} {
    Install();
  }
  ~Impl() { server_.Close(); }

  int Bind();
  void Run() { server_.listen_after_bind(); }
  void Stop() { server_.Close(); }

 private:
  void Install();
  void ServeGet(const httplib::Request& req, httplib::Response& res);
  void ServePost(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader);
  int ReadBody(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader, RequestData& data) const;
  static bool ReadRequest(const httplib::Request& req, RequestData& data);
  void RunPage(const PageFunction& page, RequestData data, httplib::Response& res) const;
  void SendPage(const HttpResponse& response, httplib::Response& res) const;
  void ServeStatic(const httplib::Request& req, httplib::Response& res) const;
  void LogAccess(const httplib::Request& req, const httplib::Response& res) const;
  void Note(const std::string& text) const {
    log_(Timestamp() + " " + Printable(text, false) + "\n");
  }

  Settings settings_;
  std::string site_root_;
  PageRegistry pages_;
  LogSink log_;
  CookieSigner signer_;
  StaticFiles static_files_;
  Fields application_values_;
  Listener server_;
};

HttpHost::HttpHost(const Settings& settings, PageRegistry pages, LogSink log)
    : impl_(std::make_unique<Impl>(settings, std::move(pages), std::move(log))) {}
HttpHost::~HttpHost() = default;
int HttpHost::Bind() { return impl_->Bind(); }
void HttpHost::Run() { impl_->Run(); }
void HttpHost::Stop() { impl_->Stop(); }

void HttpHost::Impl::Install() {
  server_.new_task_queue = [this] { return new GrowingPool(8, settings_.threads); };
  // Without it every response waits for the client's delayed acknowledgement.
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(settings_.keep_alive_max);
  server_.set_keep_alive_timeout(settings_.keep_alive_timeout);
  server_.set_read_timeout(settings_.read_timeout, 0);
  server_.set_write_timeout(settings_.write_timeout, 0);
  server_.set_payload_max_length(settings_.max_body);
  server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = Clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Get(".*",
              [this](const httplib::Request& req, httplib::Response& res) { ServeGet(req, res); });
  server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { ServePost(req, res, reader); });
  server_.set_exception_handler(
      [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        Note("error serving " + req.path + ": " + WhatOf(error));
        res.status = 500;
      });
  // Every failure answers a short page of its own; details stay in the log.
  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(ErrorPage(res.status), "text/html; charset=utf-8");
  });
  server_.set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { LogAccess(req, res); });
}

int HttpHost::Impl::Bind() {
  const std::string& address = settings_.listen_host;
  int port = settings_.listen_port;
  const bool bound = port == 0 ? (port = server_.bind_to_any_port(address)) > 0
                               : server_.bind_to_port(address, port);
  if (!bound) {
    throw Error("cannot listen on " + address + ":" + std::to_string(settings_.listen_port) +
                " (in use, or not an address of this machine)");
  }
  server_.WidenBacklog();
  return port;
}

void HttpHost::Impl::ServeGet(const httplib::Request& req, httplib::Response& res) {
  const PageFunction* page = pages_.Find(req.path);
  if (!page) return ServeStatic(req, res);
  RequestData data;
  if (!ReadRequest(req, data)) {
    res.status = 400;
    return;
  }
  RunPage(*page, std::move(data), res);
}

void HttpHost::Impl::ServePost(const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
  // The body is read also for a path without a page, so the connection stays in step.
  RequestData data;
  if (const int failure = ReadBody(req, res, reader, data)) {
    res.status = failure;
    res.set_header("Connection", "close");
    return;
  }
  const PageFunction* page = pages_.Find(req.path);
  if (!page) {
    const bool is_file = static_files_.Find(req.path).has_value();
    res.status = is_file ? 405 : 404;
    if (is_file) res.set_header("Allow", "GET, HEAD");
    return;
  }
  if (!ReadRequest(req, data)) {
    res.status = 400;
    return;
  }
  RunPage(*page, std::move(data), res);
}

// Answers 0 when the body was read, else the status to answer: 413 when it is larger
// than the limit (also a chunked or compressed one), 400 when it is malformed.
int HttpHost::Impl::ReadBody(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader, RequestData& data) const {
  // Browsers never compress what they post; a compressed body would be counted only
  // after it has been unpacked.
  if (const std::string encoding = req.get_header_value("Content-Encoding");
      !encoding.empty() && encoding != "identity") {
    return 415;
  }
  std::size_t total = 0;
  bool too_large = false;
  const auto within_limit = [&](std::size_t size) {
    total += size;
    too_large = total > settings_.max_body;
    return !too_large;
  };
  // Each field costs its bookkeeping too, so that a body of countless empty fields or
  // parts is refused like a large one.
  constexpr std::size_t kMaxFields = 10000;
  constexpr std::size_t kFieldOverhead = 64;
  bool read = false;
  if (req.is_multipart_form_data()) {
    struct Part {
      std::string name;
      UploadedFile file;
    };
    std::vector<Part> parts;
    read = reader(
        [&](const httplib::MultipartFormData& part) {
          if (part.name.empty()) return false;  // a part must name its field
          if (parts.size() == kMaxFields ||
              !within_limit(kFieldOverhead + part.name.size() + part.filename.size() +
                            part.content_type.size())) {
            too_large = true;
            return false;
          }
          parts.push_back({part.name, {part.filename, part.content_type, {}}});
          return true;
        },
        [&](const char* bytes, std::size_t size) {
          if (parts.empty() || !within_limit(size)) return false;
          parts.back().file.content.append(bytes, size);
          return true;
        });
    for (Part& part : parts) {
      if (part.file.file_name.empty()) {
        data.form.emplace_back(std::move(part.name), std::move(part.file.content));
      } else {
        data.files.emplace_back(std::move(part.name), std::move(part.file));
      }
    }
  } else {
    std::string body;
    read = reader([&](const char* bytes, std::size_t size) {
      if (!within_limit(size)) return false;
      body.append(bytes, size);
      return true;
    });
    if (read && IsUrlEncoded(req.get_header_value("Content-Type"))) {
      if (static_cast<std::size_t>(std::count(body.begin(), body.end(), '&')) >= kMaxFields) {
        return 413;
      }
      auto fields = ParseUrlEncoded(body);
      if (!fields) return 400;
      data.form = std::move(*fields);
    }
  }
  if (read) return 0;
  return too_large || res.status == 413 ? 413 : 400;
}

// The request line and headers; false for a malformed query string.
bool HttpHost::Impl::ReadRequest(const httplib::Request& req, RequestData& data) {
  data.method = req.method;
  data.path = req.path;
  data.remote_addr = req.remote_addr;
  if (const auto question = req.target.find('?'); question != std::string::npos) {
    data.query_string = req.target.substr(question + 1);
  }
  auto query = ParseUrlEncoded(data.query_string);
  if (!query) return false;
  data.query = std::move(*query);
  for (const auto& [name, value] : req.headers) {
    if (EqualsIgnoreCase(name, "Cookie")) {
      for (auto& cookie : ParseCookieHeader(value)) data.cookies.push_back(std::move(cookie));
    } else {
      data.headers.emplace_back(name, value);
    }
  }
  return true;
}

// One page request from start to end on this thread: the page runs, its objects end,
// the thread's page context is cleared and a lock the page still holds is released,
// whatever the page did.
void HttpHost::Impl::RunPage(const PageFunction& page, RequestData data,
                             httplib::Response& res) const {
  const auto request = std::make_shared<HttpRequest>(std::move(data), signer_);
  const auto response = std::make_shared<HttpResponse>();
  const auto server = std::make_shared<HttpServer>(site_root_, request->data().path);
  const auto application = std::make_shared<HttpApplication>(application_values_);
  const auto context = std::make_shared<ScriptingContext>(
      request, response, std::make_shared<Session>(), server, application);
  server->Attach(context);
  Page scope(*request, *response, *server, *application);
  std::optional<std::string> failure;
  const auto record = [&failure](std::exception_ptr error) {
    if (!failure) failure = WhatOf(error);
  };
  try {
    page(scope);
  } catch (const PageEnded&) {
  } catch (...) {
    record(std::current_exception());
  }
  try {
    server->EndObjects();
  } catch (...) {
    record(std::current_exception());
  }
  page::Clear();
  if (application->EndRequest()) {
    Note("page " + request->data().path + " ended holding the application lock; released");
  }
  if (failure) {
    Note("error in page " + request->data().path + ": " + *failure);
    res.status = 500;
    return;
  }
  SendPage(*response, res);
}

// Cookies have Path=/ so that the pages of every folder of the site share them.
void HttpHost::Impl::SendPage(const HttpResponse& response, httplib::Response& res) const {
  for (const auto& [name, value] : response.cookies()) {
    res.headers.emplace(
        "Set-Cookie", name + "=" + signer_.Sign(name, value) + "; Path=/; HttpOnly; SameSite=Lax");
  }
  for (const auto& [name, value] : response.headers()) res.set_header(name, value);
  if (!response.location().empty()) {
    res.status = 302;
    res.set_header("Location", response.location());
  } else {
    res.status = response.status();
  }
  res.set_content(response.body(), response.content_type() + "; charset=" + response.charset());
}

void HttpHost::Impl::ServeStatic(const httplib::Request& req, httplib::Response& res) const {
  const auto file = static_files_.Find(req.path);
  auto stream = file ? std::make_shared<std::ifstream>(file->path, std::ios::binary) : nullptr;
  if (!stream || !*stream) {
    res.status = 404;
    return;
  }
  const std::string type(file->content_type);
  if (file->size == 0) return res.set_content("", type);
  res.set_content_provider(
      static_cast<std::size_t>(file->size), type,
      [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::array<char, 64 * 1024> buffer;
        stream->seekg(static_cast<std::streamoff>(offset));
        stream->read(buffer.data(), static_cast<std::streamsize>(std::min(length, buffer.size())));
        const std::streamsize got = stream->gcount();
        return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
      });
}

// Method, path, status, bytes and time; never a query, cookie or form value.
void HttpHost::Impl::LogAccess(const httplib::Request& req, const httplib::Response& res) const {
  const Clock::time_point start = std::exchange(request_start, Clock::time_point{});
  char took[32] = "-";
  if (start != Clock::time_point{}) {
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    std::snprintf(took, sizeof took, "%.3fms", elapsed.count());
  }
  const std::string bytes = res.has_header("Content-Length")
                                ? res.get_header_value("Content-Length")
                                : std::to_string(res.body.size());
  log_(Timestamp() + " " + req.remote_addr + " " + Printable(req.method) + " " +
       Printable(req.path) + " " + std::to_string(res.status) + " " + bytes + " " + took + "\n");
}

void LogToStandardError(std::string_view line) {
  // One write per line, so that lines of concurrent requests do not interleave.
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

std::string SiteRoot(const std::string& site) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(site, error);
  if (error || !std::filesystem::is_directory(root, error)) {
    throw Error("site folder '" + site + "' is not a folder");
  }
  return root.string();
}

bool IsUrlEncoded(const std::string& content_type) {
  std::string_view media = std::string_view(content_type).substr(0, content_type.find(';'));
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return EqualsIgnoreCase(media, "application/x-www-form-urlencoded");
}

std::string WhatOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not an std::exception";
  }
}

std::string ErrorPage(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {400, "Bad Request"},           {404, "Not Found"},         {405, "Method Not Allowed"},
      {408, "Request Timeout"},       {413, "Payload Too Large"}, {414, "URI Too Long"},
      {500, "Internal Server Error"},
  };
  std::string title = std::to_string(status);
  for (const auto& [code, reason] : kReasons) {
    if (code == status) title += " " + std::string(reason);
  }
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

// Control bytes (and blanks, '%' in a field) as %XX, so that a request cannot forge or
// split log lines.
std::string Printable(std::string_view text, bool escape_blanks) {
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool field_char = byte == 0x20 || c == '%';
    if (byte < 0x20 || byte == 0x7f || (escape_blanks && field_char)) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      printable += escape;
    } else {
      printable += c;
    }
  }
  return printable;
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace
}  // namespace quorix::host
