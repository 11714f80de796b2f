#include "quorix-host/http_host.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "quorix-host/cookie_signer.h"
#include "quorix-host/request_rules.h"
#include "quorix-host/static_files.h"
#include "quorix-host/task_pool.h"
#include "quorix/error.h"
#include "quorix/page_context.h"

namespace quorix::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Each field costs its bookkeeping too, so that a body of countless empty fields or
// parts is refused like a large one.
constexpr std::size_t kMaxFields = 10000;
// A body or an answer gets its deadline by its size: the slowest rate still served.
constexpr std::uint64_t kSlowestBytesPerSecond = 64 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
// What a connection that is closed after an error may still send, read and dropped so
// that the error reaches its client before the close.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'self'";
// Static files and the host's own answers have no inline script.
constexpr std::string_view kFilePolicy =
    "default-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'self'";

std::string SiteRoot(const std::string& site);
std::string WhatOf(std::exception_ptr error);
std::string Printable(std::string_view text, bool escape_blanks = true);
std::string Timestamp();

std::chrono::seconds ForSize(int seconds, std::uint64_t bytes) {
  return std::chrono::seconds(seconds + static_cast<std::int64_t>(bytes / kSlowestBytesPerSecond));
}

// The open-file limit; a quarter of it is the database handles' (see sqlite_backend).
// The connections that leave room, within the open-file limit, for the SQLite handles'
// quarter, the I/O contexts' own files (an epoll, an eventfd and a timerfd each) and a
// few more (logs, files being sent, the listening socket).
std::size_t MaxConnections(std::size_t io_contexts) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 100000;
  const auto files = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t reserved = files / 4 + 32 + 3 * io_contexts;
  return files > reserved + 16 ? files - reserved : 16;
}

// One answer as the host sends it: the head and a text body, or a part of a file.
struct Answer {
  http::response<http::string_body> message;
  std::optional<StaticFile> file;
  std::uint64_t file_first = 0;
  std::uint64_t file_length = 0;
  bool page = false;   // the answer of a page, not of a file or of the host
  bool close = false;  // the connection ends after it
};

}  // namespace

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  // Ends the connection when it waits for a request; else once the answer is sent.
  virtual void Halt() = 0;
  // The I/O context that the connection's reads and writes run on.
  virtual asio::io_context& Context() = 0;
};

// One I/O context per I/O thread, each connection on one of them: a page's answer is
// handed to its connection's thread alone, and the I/O threads never queue behind one
// shared scheduler's lock and wake-ups.
std::vector<std::unique_ptr<asio::io_context>> MakeIoContexts(std::size_t count) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
  }
  return contexts;
}

class HttpHost::Impl {
 public:
  Impl(const Settings& settings, PageRegistry pages, LogSink log)
      : settings_(settings),
        site_root_(SiteRoot(settings.site)),
        pages_(std::move(pages)),
        log_(std::move(log)),
        signer_(LoadOrCreateSecret(settings.secret_file)),
        static_files_(site_root_, {settings.secret_file}),
        application_values_{{"ConnStr", settings.conn_str}, {"ConnStr2", settings.conn_str2}},
        contexts_(MakeIoContexts(settings.io_threads)),
        acceptor_(asio::make_strand(*contexts_.front())),
        pool_(std::min<std::size_t>(settings.threads, std::thread::hardware_concurrency()),
              settings.threads, settings.queue),
        max_connections_(MaxConnections(contexts_.size())) {
    if (!settings.tls_cert.empty()) LoadTls();
  }

  int Bind();
  void Run();
  void Stop();

  // For the sessions.
  void Dispatch(std::shared_ptr<ConnectionBase> session, std::function<void(Answer)> reply,
                http::request<http::string_body>& request, const std::string& remote);
  Answer ErrorAnswer(http::status status) const;
  void LogAccess(const std::string& remote, std::string_view method, std::string_view path,
                 unsigned status, std::uint64_t bytes, Clock::time_point start) const;
  void Decorate(Answer& answer) const;
  void Enter(ConnectionBase* session, std::weak_ptr<ConnectionBase> weak);
  void Leave(ConnectionBase* session);

  const Settings& settings() const { return settings_; }
  bool stopping() const { return stopping_; }

 private:
  void LoadTls();
  void Accept();
  bool HasRoom();
  asio::io_context& NextContext();
  void OnAccept(beast::error_code error, asio::io_context& context, tcp::socket socket);
  bool AcceptWaiting();
  void Serve(asio::io_context& context, tcp::socket socket);
  Answer ServeStatic(const http::request<http::string_body>& request, const std::string& path,
                     bool post) const;
  std::optional<http::status> ReadRequest(const http::request<http::string_body>& request,
                                          RequestData& data) const;
  Answer RunPage(const PageFunction& page, RequestData data) const;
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
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::atomic<std::size_t> next_context_ = 0;  // where the next connection goes
  // Keep each context running while it has no connection, until Stop.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  tcp::acceptor acceptor_;
  tcp protocol_ = tcp::v4();  // the acceptor's, for the sockets that AcceptWaiting takes
  std::optional<ssl::context> tls_;
  WorkerPool pool_;
  std::atomic<bool> stopping_ = false;

  // The connections, so that Stop reaches the idle ones; and their count, so that
  // accepting pauses before the open-file limit is reached.
  std::mutex sessions_mutex_;
  std::unordered_map<ConnectionBase*, std::weak_ptr<ConnectionBase>> sessions_;
  const std::size_t max_connections_;
  bool accept_paused_ = false;
  std::unique_ptr<asio::steady_timer> accept_retry_;
};

namespace {

// One connection: reads a request, has it answered, writes the answer, and then reads
// the next (requests sent ahead wait in the buffer, so they are answered in order).
template <class Stream>
class HttpConnection final : public ConnectionBase,
                             public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  template <class... A>
  HttpConnection(HttpHost::Impl& host, asio::io_context& context, tcp::socket socket, A&... tls)
      : host_(host), context_(context), stream_(std::move(socket), tls...) {
    beast::error_code error;
    const tcp::endpoint peer = Lowest().socket().remote_endpoint(error);
    remote_ = error ? "-" : peer.address().to_string();
  }
  ~HttpConnection() override { host_.Leave(this); }

  void Start() {
    host_.Enter(this, this->shared_from_this());
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      WaitRequest();
    } else {
      Lowest().expires_after(std::chrono::seconds(host_.settings().read_timeout));
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error) return self->Close();
                                self->WaitRequest();
                              });
    }
  }

  asio::io_context& Context() override { return context_; }

  void Halt() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->waiting_) self->Close();
    });
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  // An idle connection holds a small buffer and no thread until its next byte comes.
  void WaitRequest() {
    waiting_ = true;
    if (host_.stopping()) return Close();
    if (buffer_.size() > 0) return ReadHead();
    buffer_.shrink_to_fit();
    Lowest().expires_after(std::chrono::seconds(host_.settings().keep_alive_timeout));
    stream_.async_read_some(buffer_.prepare(1024), [self = this->shared_from_this()](
                                                       beast::error_code error, std::size_t n) {
      if (error) return self->Close();
      self->buffer_.commit(n);
      self->ReadHead();
    });
  }

  // The whole head has one deadline from its first byte, however slowly it trickles.
  void ReadHead() {
    head_.emplace();
    LimitHead(*head_, host_.settings().max_body);
    Lowest().expires_after(std::chrono::seconds(host_.settings().read_timeout));
    http::async_read_header(stream_, buffer_, *head_,
                            [self = this->shared_from_this()](
                                beast::error_code error, std::size_t) { self->OnHead(error); });
  }

  void OnHead(beast::error_code error) {
    waiting_ = false;
    start_ = Clock::now();
    if (error == beast::error::timeout || error == http::error::end_of_stream ||
        error == asio::error::operation_aborted || error == asio::error::connection_reset ||
        error == asio::error::eof) {
      return Close();
    }
    if (error) return Refuse(HeadErrorStatus(error));
    if (const auto refusal = CheckHead(*head_)) return Refuse(*refusal);
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(host_.settings().max_body);
    if (body_->is_done()) return Handle();
    const std::uint64_t size = body_->content_length().value_or(host_.settings().max_body);
    Lowest().expires_after(ForSize(host_.settings().read_timeout, size));
    if (beast::iequals(body_->get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                                 if (e) return self->Close();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *body_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (error == beast::error::timeout || error == http::error::end_of_stream ||
                           error == http::error::partial_message) {
                         return self->Close();
                       }
                       if (error) return self->Refuse(BodyErrorStatus(error));
                       self->Handle();
                     });
  }

  void Handle() {
    request_ = body_->release();
    body_.reset();
    method_ = std::string(request_.method_string());
    const std::string_view target = request_.target();
    const std::string_view raw_path = target.substr(0, target.find('?'));
    path_ = PercentDecode(raw_path, false).value_or(std::string(raw_path));
    auto reply = [self = this->shared_from_this()](Answer answer) {
      asio::post(self->stream_.get_executor(),
                 [self, answer = std::move(answer)]() mutable { self->Reply(std::move(answer)); });
    };
    host_.Dispatch(this->shared_from_this(), std::move(reply), request_, remote_);
  }

  // An error found while reading: answered, then the connection ends.
  void Refuse(http::status status) {
    head_.reset();
    body_.reset();
    request_ = {};
    method_ = "-";
    path_ = "-";
    Answer answer = host_.ErrorAnswer(status);
    answer.close = true;
    Reply(std::move(answer));
  }

  void Reply(Answer answer) {
    host_.Decorate(answer);
    auto& message = answer.message;
    message.version(11);
    keep_ = !answer.close && request_.keep_alive() && !host_.stopping() &&
            ++served_ < host_.settings().keep_alive_max;
    message.keep_alive(keep_);
    std::uint64_t length = message.body().size();
    if (answer.file) length = answer.file_length;
    if (request_.method() == http::verb::head) message.body().clear();
    message.content_length(
        answer.file || request_.method() == http::verb::head ? length : message.body().size());
    status_ = message.result_int();
    bytes_ = length;
    lingering_ = answer.close;
    file_.reset();
    if (answer.file && request_.method() != http::verb::head && answer.file_length > 0) {
      beast::error_code error;
      file_.emplace();
      file_->open(answer.file->path.c_str(), beast::file_mode::scan, error);
      if (!error) file_->seek(answer.file_first, error);
      if (error) {
        host_.LogAccess(remote_, method_, path_, 500, 0, start_);
        return Close();
      }
      file_left_ = answer.file_length;
    }
    answer_ = std::make_unique<http::response<http::string_body>>(std::move(message));
    Lowest().expires_after(ForSize(host_.settings().write_timeout, length));
    http::async_write(stream_, *answer_,
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return self->Close();
                        self->SendFile();
                      });
  }

  void SendFile() {
    if (!file_ || file_left_ == 0) return Sent();
    if (!chunk_) chunk_ = std::make_unique<char[]>(kFileChunk);
    beast::error_code error;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, kFileChunk));
    const std::size_t got = file_->read(chunk_.get(), want, error);
    if (error || got == 0) return Close();
    file_left_ -= got;
    asio::async_write(stream_, asio::buffer(chunk_.get(), got),
                      [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                        if (e) return self->Close();
                        self->SendFile();
                      });
  }

  void Sent() {
    host_.LogAccess(remote_, method_, path_, status_, bytes_, start_);
    answer_.reset();
    file_.reset();
    chunk_.reset();
    if (lingering_) return Linger();
    if (!keep_) return Close();
    WaitRequest();
  }

  // After an error the client may still be sending; its bytes are read and dropped for
  // a moment, so that the close does not reset the connection before the answer is read.
  void Linger() {
    beast::error_code error;
    Lowest().socket().shutdown(tcp::socket::shutdown_send, error);
    Lowest().expires_after(kLingerTime);
    DropInput();
  }

  void DropInput() {
    buffer_.consume(buffer_.size());
    if (lingered_ > kLingerBytes) return Close();
    stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](
                                                       beast::error_code error, std::size_t n) {
      self->lingered_ += n;
      if (error) return self->Close();
      self->DropInput();
    });
  }

  void Close() {
    waiting_ = false;
    beast::error_code error;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, error);
    Lowest().close();
  }

  HttpHost::Impl& host_;
  asio::io_context& context_;
  Stream stream_;
  beast::flat_buffer buffer_{kMaxBufferedBytes};
  std::string remote_;
  bool waiting_ = false;
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<BodyParser> body_;
  http::request<http::string_body> request_;
  std::string method_ = "-";
  std::string path_ = "-";
  Clock::time_point start_;
  std::size_t served_ = 0;
  std::unique_ptr<http::response<http::string_body>> answer_;
  std::optional<beast::file> file_;
  std::uint64_t file_left_ = 0;
  std::unique_ptr<char[]> chunk_;
  unsigned status_ = 0;
  std::uint64_t bytes_ = 0;
  bool keep_ = false;
  bool lingering_ = false;
  std::size_t lingered_ = 0;
};

}  // namespace

HttpHost::HttpHost(const Settings& settings, PageRegistry pages, LogSink log)
    : impl_(std::make_unique<Impl>(settings, std::move(pages), std::move(log))) {}
HttpHost::~HttpHost() = default;
int HttpHost::Bind() { return impl_->Bind(); }
void HttpHost::Run() { impl_->Run(); }
void HttpHost::Stop() { impl_->Stop(); }

void HttpHost::Impl::LoadTls() {
  tls_.emplace(ssl::context::tls_server);
  tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                    ssl::context::single_dh_use);
  beast::error_code error;
  tls_->use_certificate_chain_file(settings_.tls_cert, error);
  if (error) throw Error("tls-cert: cannot read '" + settings_.tls_cert + "': " + error.message());
  tls_->use_private_key_file(settings_.tls_key, ssl::context::pem, error);
  if (error) throw Error("tls-key: cannot read '" + settings_.tls_key + "': " + error.message());
}

int HttpHost::Impl::Bind() {
  const std::string& address = settings_.listen_host;
  beast::error_code error;
  const asio::ip::address ip = asio::ip::make_address(address, error);
  const auto fail = [&] {
    throw Error("cannot listen on " + address + ":" + std::to_string(settings_.listen_port) +
                " (in use, or not an address of this machine)");
  };
  if (error) fail();
  const tcp::endpoint endpoint(ip, static_cast<std::uint16_t>(settings_.listen_port));
  acceptor_.open(endpoint.protocol(), error);
  if (error) fail();
  protocol_ = endpoint.protocol();
  acceptor_.set_option(asio::socket_base::reuse_address(true), error);
  acceptor_.bind(endpoint, error);
  if (error) fail();
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) fail();
  return acceptor_.local_endpoint().port();
}

void HttpHost::Impl::Run() {
  if (stopping_) return;
  for (auto& context : contexts_) keep_running_.push_back(asio::make_work_guard(*context));
  asio::post(acceptor_.get_executor(), [this] { Accept(); });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts_.size(); ++i) {
    threads.emplace_back([context = contexts_[i].get()] { context->run(); });
  }
  contexts_.front()->run();
  for (std::thread& thread : threads) thread.join();
  pool_.Shutdown();
}

void HttpHost::Impl::Stop() {
  stopping_ = true;
  asio::post(acceptor_.get_executor(), [this] {
    beast::error_code error;
    acceptor_.close(error);
    if (accept_retry_) accept_retry_->cancel();
  });
  std::vector<std::shared_ptr<ConnectionBase>> sessions;
  {
    std::lock_guard guard(sessions_mutex_);
    for (auto& [raw, weak] : sessions_) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
  }
  for (auto& session : sessions) session->Halt();
  // Each context ends once its connections have ended.
  asio::post(acceptor_.get_executor(), [this] {
    for (auto& guard : keep_running_) guard.reset();
  });
}

void HttpHost::Impl::Accept() {
  if (stopping_ || !acceptor_.is_open() || !HasRoom()) return;
  asio::io_context& context = NextContext();
  acceptor_.async_accept(asio::make_strand(context),
                         [this, &context](beast::error_code error, tcp::socket socket) {
                           OnAccept(error, context, std::move(socket));
                         });
}

// The event loops take the connections in turn.
asio::io_context& HttpHost::Impl::NextContext() {
  return *contexts_[next_context_++ % contexts_.size()];
}

// Whether another connection may come in; if not, accepting pauses until one leaves.
bool HttpHost::Impl::HasRoom() {
  std::lock_guard guard(sessions_mutex_);
  if (sessions_.size() < max_connections_) return true;
  accept_paused_ = true;  // Leave resumes it
  return false;
}

void HttpHost::Impl::OnAccept(beast::error_code error, asio::io_context& context,
                              tcp::socket socket) {
  if (error == asio::error::operation_aborted || stopping_) return;
  if (error) {
    // Out of files or memory for the moment: the waiting connects stay queued.
    if (!accept_retry_)
      accept_retry_ = std::make_unique<asio::steady_timer>(acceptor_.get_executor());
    accept_retry_->expires_after(std::chrono::milliseconds(50));
    accept_retry_->async_wait([this](beast::error_code e) {
      if (!e) Accept();
    });
    return;
  }
  Serve(context, std::move(socket));
  if (AcceptWaiting()) Accept();
}

// Connects come in crowds (the start of an exam): those that wait already are taken
// at once rather than one per turn of the event loop, so that the kernel's queue of
// them does not overflow. A connect that finds it full is dropped and tried again a
// second later, and its first request waits that second too. A few at a time, so
// that the acceptor's thread still serves its connections. The accepts never wait (the
// acceptor's file is non-blocking from its first asynchronous accept on); asio's own
// accept would wait for the next connect after one that was aborted in the queue.
// False when the limit of connections paused accepting (Leave resumes it).
bool HttpHost::Impl::AcceptWaiting() {
  constexpr int kAtOnce = 256;
  beast::error_code error;
  for (int i = 0; i < kAtOnce && !stopping_; ++i) {
    if (!HasRoom()) return false;
    const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == ECONNABORTED || errno == EPROTO || errno == EINTR) continue;
      break;  // none waits, or an error that the next asynchronous accept meets
    }
    asio::io_context& context = NextContext();
    tcp::socket socket(asio::make_strand(context));
    socket.assign(protocol_, fd, error);
    if (error) {
      ::close(fd);
      break;
    }
    Serve(context, std::move(socket));
  }
  return true;
}

void HttpHost::Impl::Serve(asio::io_context& context, tcp::socket socket) {
  beast::error_code error;
  socket.set_option(tcp::no_delay(true), error);
  if (tls_) {
    std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(*this, context,
                                                                           std::move(socket), *tls_)
        ->Start();
  } else {
    std::make_shared<HttpConnection<beast::tcp_stream>>(*this, context, std::move(socket))->Start();
  }
}

void HttpHost::Impl::Enter(ConnectionBase* session, std::weak_ptr<ConnectionBase> weak) {
  std::lock_guard guard(sessions_mutex_);
  sessions_.emplace(session, std::move(weak));
}

void HttpHost::Impl::Leave(ConnectionBase* session) {
  std::lock_guard guard(sessions_mutex_);
  sessions_.erase(session);
  if (accept_paused_ && sessions_.size() < max_connections_) {
    accept_paused_ = false;
    asio::post(acceptor_.get_executor(), [this] { Accept(); });
  }
}

void HttpHost::Impl::Dispatch(std::shared_ptr<ConnectionBase> session,
                              std::function<void(Answer)> reply,
                              http::request<http::string_body>& request,
                              const std::string& remote) {
  const http::verb method = request.method();
  const std::string_view target = request.target();
  const auto decoded = PercentDecode(target.substr(0, target.find('?')), false);
  if (!decoded || !decoded->starts_with('/')) return reply(ErrorAnswer(http::status::bad_request));
  const PageFunction* page = pages_.Find(*decoded);
  if (method != http::verb::get && method != http::verb::head && method != http::verb::post) {
    Answer answer = ErrorAnswer(http::status::method_not_allowed);
    answer.message.set(http::field::allow, page ? "GET, HEAD, POST" : "GET, HEAD");
    return reply(std::move(answer));
  }
  if (!page) return reply(ServeStatic(request, *decoded, method == http::verb::post));
  RequestData data;
  data.path = *decoded;
  data.remote_addr = remote;
  if (const auto failure = ReadRequest(request, data)) return reply(ErrorAnswer(*failure));
  // The page runs on a worker; the connection waits for it holding no thread.
  auto job = [this, page, data = std::move(data), reply, session,
              guard = asio::make_work_guard(session->Context())]() mutable {
    reply(RunPage(*page, std::move(data)));
  };
  if (!pool_.TrySubmit(std::move(job))) {
    Answer busy = ErrorAnswer(http::status::service_unavailable);
    busy.message.set(http::field::retry_after, "1");
    reply(std::move(busy));
  }
}

// The request line, headers and form of a page request; the status to answer when
// one of them is malformed or too large.
std::optional<http::status> HttpHost::Impl::ReadRequest(
    const http::request<http::string_body>& request, RequestData& data) const {
  data.method = std::string(request.method_string());
  const std::string_view target = request.target();
  if (const auto question = target.find('?'); question != std::string_view::npos) {
    data.query_string = std::string(target.substr(question + 1));
  }
  auto query = ParseUrlEncoded(data.query_string);
  if (!query) return http::status::bad_request;
  data.query = std::move(*query);
  for (const auto& field : request) {
    const std::string_view name = field.name_string(), value = field.value();
    if (EqualsIgnoreCase(name, "Cookie")) {
      for (auto& cookie : ParseCookieHeader(value)) data.cookies.push_back(std::move(cookie));
    } else {
      data.headers.emplace_back(name, value);
    }
  }
  if (request.method() != http::verb::post) return std::nullopt;
  const std::string_view type = request[http::field::content_type];
  const std::string& body = request.body();
  if (EqualsIgnoreCase(MediaType(type), "application/x-www-form-urlencoded")) {
    if (static_cast<std::size_t>(std::count(body.begin(), body.end(), '&')) >= kMaxFields) {
      return http::status::payload_too_large;
    }
    auto fields = ParseUrlEncoded(body);
    if (!fields) return http::status::bad_request;
    data.form = std::move(*fields);
  } else if (EqualsIgnoreCase(MediaType(type), "multipart/form-data")) {
    auto parts = ParseMultipart(body, type);
    if (!parts) return http::status::bad_request;
    if (parts->size() > kMaxFields) return http::status::payload_too_large;
    for (FormPart& part : *parts) {
      if (part.file_name.empty()) {
        data.form.emplace_back(std::move(part.name), std::move(part.content));
      } else {
        data.files.emplace_back(std::move(part.name), UploadedFile{std::move(part.file_name),
                                                                   std::move(part.content_type),
                                                                   std::move(part.content)});
      }
    }
  }
  return std::nullopt;
}

// One page request from start to end on this thread: the page runs, its objects end,
// the thread's page context is cleared and a lock the page still holds is released,
// whatever the page did.
Answer HttpHost::Impl::RunPage(const PageFunction& page, RequestData data) const {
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
    Answer answer = ErrorAnswer(http::status::internal_server_error);
    answer.message.set(http::field::cache_control, "no-store");
    return answer;
  }
  Answer answer;
  answer.page = true;
  auto& message = answer.message;
  // Cookies have Path=/ so that the pages of every folder of the site share them.
  for (const auto& [name, value] : response->cookies()) {
    message.insert(http::field::set_cookie,
                   name + "=" + signer_.Sign(name, value) + "; Path=/; HttpOnly; SameSite=Lax");
  }
  for (const auto& [name, value] : response->headers()) message.set(name, value);
  if (!response->location().empty()) {
    message.result(http::status::found);
    message.set(http::field::location, response->location());
  } else {
    message.result(response->status());
  }
  // Pages answer one person: a browser keeps none of them, so Back after a logout
  // shows nothing of the examinee's.
  message.set(http::field::cache_control, "no-store");
  if (response->status() >= 400 && response->body().empty() && response->location().empty()) {
    message.set(http::field::content_type, "text/html; charset=utf-8");
    message.body() = pages_.ErrorPage(response->status());
  } else {
    message.set(http::field::content_type,
                response->content_type() + "; charset=" + response->charset());
    message.body() = response->body();
  }
  return answer;
}

Answer HttpHost::Impl::ServeStatic(const http::request<http::string_body>& request,
                                   const std::string& path, bool post) const {
  const auto file = static_files_.Find(path);
  if (post) {
    Answer answer = ErrorAnswer(file ? http::status::method_not_allowed : http::status::not_found);
    if (file) answer.message.set(http::field::allow, "GET, HEAD");
    return answer;
  }
  if (!file || ::access(file->path.c_str(), R_OK) != 0) return ErrorAnswer(http::status::not_found);
  const ByteRange range = ResolveRange(request[http::field::range], file->size);
  if (range.kind == ByteRange::kUnsatisfiable) {
    Answer answer = ErrorAnswer(http::status::range_not_satisfiable);
    answer.message.set(http::field::content_range, "bytes */" + std::to_string(file->size));
    return answer;
  }
  Answer answer;
  answer.message.set(http::field::content_type, file->content_type);
  answer.message.set(http::field::accept_ranges, "bytes");
  answer.file = file;
  if (range.kind == ByteRange::kPart) {
    answer.message.result(http::status::partial_content);
    answer.message.set(http::field::content_range,
                       "bytes " + std::to_string(range.first) + "-" +
                           std::to_string(range.first + range.length - 1) + "/" +
                           std::to_string(file->size));
    answer.file_first = range.first;
    answer.file_length = range.length;
  } else {
    answer.file_length = file->size;
  }
  return answer;
}

Answer HttpHost::Impl::ErrorAnswer(http::status status) const {
  Answer answer;
  answer.message.result(status);
  answer.message.set(http::field::content_type, "text/html; charset=utf-8");
  answer.message.body() = pages_.ErrorPage(static_cast<int>(status));
  return answer;
}

void HttpHost::Impl::Decorate(Answer& answer) const {
  auto& message = answer.message;
  message.set(http::field::server, "quorix-host");
  message.set("X-Content-Type-Options", "nosniff");
  message.set("Referrer-Policy", "same-origin");
  message.set("Content-Security-Policy", answer.page ? kPagePolicy : kFilePolicy);
}

// Method, path, status, bytes and time; never a query, cookie or form value.
void HttpHost::Impl::LogAccess(const std::string& remote, std::string_view method,
                               std::string_view path, unsigned status, std::uint64_t bytes,
                               Clock::time_point start) const {
  char took[32] = "-";
  if (start != Clock::time_point{}) {
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    std::snprintf(took, sizeof took, "%.3fms", elapsed.count());
  }
  log_(Timestamp() + " " + remote + " " + Printable(method) + " " + Printable(path) + " " +
       std::to_string(status) + " " + std::to_string(bytes) + " " + took + "\n");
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

std::string WhatOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not an std::exception";
  }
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
