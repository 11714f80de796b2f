/*
 * Gives each request an application lock made of two parts: SiteLock, one per process, and a
 * DatabaseLock chosen by the application's ConnStr value. Lock and UnLock may nest; the database
 * lock is taken at the outermost Lock and dropped at the matching UnLock. EndRequest frees
 * whatever a page left locked. ScriptingContext only carries the host objects to the page.
 */
#include "quorix/host.h"

#include "quorix/database.h"

namespace quorix {

ScriptingContext::ScriptingContext(std::shared_ptr<Request> request,
                                   std::shared_ptr<Response> response,
                                   std::shared_ptr<Session> session, std::shared_ptr<Server> server,
                                   std::shared_ptr<Application> application)
    : request_(std::move(request)),
      response_(std::move(response)),
      session_(std::move(session)),
      server_(std::move(server)),
      application_(std::move(application)) {}

Variant ScriptingContext::Invoke(std::string_view method, std::span<const Variant>) {
  throw Error("ScriptingContext has no method '" + std::string(method) +
              "': its members are reached through OnStartPage");
}

RequestApplication::RequestApplication() = default;

RequestApplication::~RequestApplication() { EndRequest(); }

// The process's lock first, so that of one process only the holder waits for the
// database's lock; released in the opposite order.
void RequestApplication::Lock() {
  if (ended_) throw Error("Application.Lock: the request has ended");
  SiteLock::Process().Acquire(this);
  if (depth_++ > 0) return;
  try {
    database_lock_ = DatabaseLock::Acquire(Value("ConnStr"));
  } catch (...) {
    // Without the database lock the process lock must not stay held either, or other requests
    // would wait for it.
    depth_ = 0;
    SiteLock::Process().Release(this);
    throw;
  }
}

void RequestApplication::UnLock() {
  if (depth_ == 1 && SiteLock::Process().HeldBy(this)) database_lock_.reset();
  SiteLock::Process().Release(this);  // raises when the request does not hold it
  // Lowered last, so an UnLock that raises leaves the count unchanged.
  --depth_;
}

// Answers whether the request still held the lock. SiteLock knows an owner only by its address, so
// this must run before the object's memory can be reused.
bool RequestApplication::EndRequest() {
  ended_ = true;
  depth_ = 0;
  database_lock_.reset();
  return SiteLock::Process().ReleaseAll(this);
}

SiteLock& SiteLock::Process() {
  static SiteLock lock;
  return lock;
}

void SiteLock::Acquire(const void* owner) {
  std::unique_lock guard(mutex_);
  if (owner_ == owner) {
    ++depth_;
    return;
  }
  free_.wait(guard, [&] { return owner_ == nullptr; });
  owner_ = owner;
  depth_ = 1;
}

void SiteLock::Release(const void* owner) {
  std::unique_lock guard(mutex_);
  if (owner_ != owner) throw Error("Application.UnLock: the lock is not held by this request");
  if (--depth_ == 0) {
    owner_ = nullptr;
    // Unlocked first so that the woken waiter need not wait for the mutex. Waking one is enough,
    // as only one can become the owner.
    guard.unlock();
    free_.notify_one();
  }
}

bool SiteLock::ReleaseAll(const void* owner) {
  std::unique_lock guard(mutex_);
  if (owner_ != owner) return false;
  owner_ = nullptr;
  depth_ = 0;
  guard.unlock();
  free_.notify_one();
  return true;
}

bool SiteLock::HeldBy(const void* owner) const {
  std::lock_guard guard(mutex_);
  return owner_ == owner;
}

}  // namespace quorix
