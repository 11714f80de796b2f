// Both logins go through a LoginThrottle (login_throttle.h) kept for the process: one
// for the examinees' login, one for the administrators'. A failed try is answered with
// HTTP 401, which the host's access log records with the address; a try that comes
// before its delay has passed, or for a locked name or address, with HTTP 429, a
// Retry-After header and the time to wait. No page thread ever waits out a delay. The answers are
// the same for names that exist and names that do not.
#pragma once

#include <string>
#include <string_view>

#include "pages/login_throttle.h"
#include "quorix-host/page.h"

namespace quorix::site {

LoginThrottle& ExamineeLoginThrottle();
LoginThrottle& AdminLoginThrottle();
// Both throttles made again with `policy`, forgetting every failure (for tests).
void ResetLoginThrottles(const ThrottlePolicy& policy = {});

// One login try of the request.
class ThrottledLogin {
 public:
  // `name` is the login name in the form the login compares.
  ThrottledLogin(host::Page& page, LoginThrottle& throttle, std::string name);

  // When the try comes too soon or the name or the address is locked: answers 429 with
  // Retry-After and the message, and true. The password is then not to be checked.
  bool Refused();
  // The password was right.
  void Succeeded();
  // The password was wrong (or the name has no account): sets the status 401 at once.
  // The page writes its message.
  void Failed();

 private:
  host::Page& page_;
  LoginThrottle& throttle_;
  std::string name_;
  std::string address_;
  ThrottleAnswer answer_;
};

// "登录失败次数过多，请N分钟后再试！" for the time left, rounded up to whole minutes.
std::string LockedMessage(std::chrono::seconds left);
// "登录失败次数过多，请N秒后再试！" for the delay left, rounded up to whole seconds.
std::string WaitMessage(std::chrono::milliseconds left);

}  // namespace quorix::site
