// What the library needs of the web server's page host: the request, the response,
// application values and lock, path mapping and object creation. A host (the
// in-memory one of the tests and the page runner, or the HTTP host) implements these.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quorix/object.h"
#include "quorix/variant.h"

namespace quorix {

class DatabaseLock;

class Request {
 public:
  virtual ~Request() = default;
  // Each answers the value as text, empty when absent. A form field posted several
  // times answers its values joined by ", " in posting order.
  virtual std::string Form(std::string_view name) const = 0;
  virtual std::string QueryString(std::string_view key) const = 0;
  virtual std::string Cookies(std::string_view name) const = 0;
  // "Script_Name" (the running page's path) and "QUERY_STRING" (without "?").
  virtual std::string ServerVariables(std::string_view name) const = 0;
};

class Response {
 public:
  virtual ~Response() = default;
  // Appends in call order; once the response has ended, nothing more is sent.
  virtual void Write(std::string_view text) = 0;
  virtual void End() = 0;
  virtual bool Ended() const = 0;
  // A cookie without expiry or path of its own.
  virtual void SetCookie(std::string_view name, std::string_view value) = 0;
  virtual void SetCharset(std::string_view charset) = 0;
  virtual void SetCodePage(int code_page) = 0;
};

// The host's per-user state: bound for every page, not used by the library.
class Session {
 public:
  virtual ~Session() = default;
};

class Server {
 public:
  virtual ~Server() = default;
  // A path of the site to the physical path; raises Error for a path that would
  // leave the site.
  virtual std::string MapPath(std::string_view path) = 0;
  // A new platform object ("Scripting.FileSystemObject", "ADODB.Stream") or library
  // object by its name.
  virtual ObjectRef CreateObject(std::string_view name) = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  // "ConnStr", "ConnStr2": empty when the site has not set them.
  virtual std::string Value(std::string_view name) const = 0;
  // One lock for all requests of the site. A request may take it more than once;
  // the host releases what a request still holds when the request ends.
  virtual void Lock() = 0;
  virtual void UnLock() = 0;
};

// The Application of one request, for hosts to build on: Lock and UnLock take the
// process-wide SiteLock with the request as its owner, and EndRequest releases what
// the request still holds. A lock asked for after the end is refused, since nothing
// would release it. When ConnStr names a PostgreSQL database the lock also holds that
// database's DatabaseLock, so that it reaches every host of the site.
class RequestApplication : public Application {
 public:
  RequestApplication();
  ~RequestApplication() override;
  void Lock() override;
  void UnLock() override;
  // Answers whether the request still held the lock.
  bool EndRequest();

 private:
  bool ended_ = false;
  int depth_ = 0;
  std::unique_ptr<DatabaseLock> database_lock_;
};

// The scripting context that the host hands to OnStartPage.
class ScriptingContext : public Object {
 public:
  ScriptingContext(std::shared_ptr<Request> request, std::shared_ptr<Response> response,
                   std::shared_ptr<Session> session, std::shared_ptr<Server> server,
                   std::shared_ptr<Application> application);

  std::string_view ClassName() const override { return "ScriptingContext"; }
  Variant Invoke(std::string_view method, std::span<const Variant> args) override;

  const std::shared_ptr<Request>& request() const { return request_; }
  const std::shared_ptr<Response>& response() const { return response_; }
  const std::shared_ptr<Session>& session() const { return session_; }
  const std::shared_ptr<Server>& server() const { return server_; }
  const std::shared_ptr<Application>& application() const { return application_; }

 private:
  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<Application> application_;
};

// The process-wide lock behind Application.Lock. An owner is one request; it may
// acquire again while it holds the lock, and ReleaseAll frees whatever it still holds.
class SiteLock {
 public:
  static SiteLock& Process();

  void Acquire(const void* owner);
  // Raises Error when the owner does not hold the lock.
  void Release(const void* owner);
  // Returns true when the owner held the lock.
  bool ReleaseAll(const void* owner);
  bool HeldBy(const void* owner) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable free_;
  const void* owner_ = nullptr;
  int depth_ = 0;
};

// Application.Lock for a scope: released on every path out of it, also when the
// database raises between lock and unlock.
class ApplicationLock {
 public:
  explicit ApplicationLock(Application& application) : application_(application) {
    application_.Lock();
  }
  // A destructor must not throw: a lock that the request no longer holds (released
  // by the host at the end of the request, or unlocked by hand) is simply left.
  ~ApplicationLock() {
    try {
      application_.UnLock();
    } catch (const Error&) {
    }
  }
  ApplicationLock(const ApplicationLock&) = delete;
  ApplicationLock& operator=(const ApplicationLock&) = delete;

 private:
  Application& application_;
};

}  // namespace quorix
