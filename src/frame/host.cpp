#include "quorix/host.h"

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

void RequestApplication::Lock() {
  if (ended_) throw Error("Application.Lock: the request has ended");
  SiteLock::Process().Acquire(this);
}

void RequestApplication::UnLock() { SiteLock::Process().Release(this); }

bool RequestApplication::EndRequest() {
  ended_ = true;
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
