/*
 * Ties one login request to a process-wide throttle. Building a ThrottledLogin already counts the
 * try through Attempt; Refused turns the stored answer into a 429 response, and the page then
 * reports the outcome with Succeeded or Failed. The mutex here guards only the two throttle
 * pointers, as each throttle locks its own books.
 */
#include "pages/login_guard.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quorix::site {
namespace {

struct Throttles {
  std::mutex mutex;
  std::shared_ptr<LoginThrottle> examinee = std::make_shared<LoginThrottle>();
  std::shared_ptr<LoginThrottle> admin = std::make_shared<LoginThrottle>();
};

Throttles& Process() {
  static Throttles throttles;
  return throttles;
}

}  // namespace

LoginThrottle& ExamineeLoginThrottle() {
  const std::lock_guard lock(Process().mutex);
  return *Process().examinee;
}

LoginThrottle& AdminLoginThrottle() {
  const std::lock_guard lock(Process().mutex);
  return *Process().admin;
}

void ResetLoginThrottles(const ThrottlePolicy& policy) {
  const std::lock_guard lock(Process().mutex);
  // The old ones are kept alive: a request under way may still hold a reference.
  static std::vector<std::shared_ptr<LoginThrottle>> retired;
  retired.push_back(Process().examinee);
  retired.push_back(Process().admin);
  Process().examinee = std::make_shared<LoginThrottle>(policy);
  Process().admin = std::make_shared<LoginThrottle>(policy);
}

// Members are initialised in the order the class declares them, so `answer_` must stay last: its
// Attempt reads `name_` and `address_`.
ThrottledLogin::ThrottledLogin(host::Page& page, LoginThrottle& throttle, std::string name)
    : page_(page),
      throttle_(throttle),
      name_(std::move(name)),
      address_(page.ServerVariables("REMOTE_ADDR")),
      answer_(throttle_.Attempt(name_, address_)) {}

bool ThrottledLogin::Refused() {
  if (!answer_.refused()) return false;
  // Retry-After takes whole seconds, so a wait of 1200 ms is rounded up to 2.
  const auto retry =
      answer_.locked ? answer_.lock_left : std::chrono::ceil<std::chrono::seconds>(answer_.wait);
  page_.Status(429);
  page_.Header("Retry-After", std::to_string(retry.count()));
  page_.SetContentType("text/plain");
  page_.Write(answer_.locked ? LockedMessage(answer_.lock_left) : WaitMessage(answer_.wait));
  return true;
}

void ThrottledLogin::Succeeded() { throttle_.Succeeded(name_, address_); }

// Attempt has counted the failure already, so nothing more is recorded.
void ThrottledLogin::Failed() { page_.Status(401); }

std::string LockedMessage(std::chrono::seconds left) {
  // 60 seconds give (60 + 59) / 60 = 1 minute and 61 give 2; the lower bound keeps the message
  // from saying 0.
  const auto minutes = std::max<std::int64_t>(1, (left.count() + 59) / 60);
  return "登录失败次数过多，请" + std::to_string(minutes) + "分钟后再试！";
}

std::string WaitMessage(std::chrono::milliseconds left) {
  const auto seconds =
      std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
  return "登录失败次数过多，请" + std::to_string(seconds) + "秒后再试！";
}

}  // namespace quorix::site
