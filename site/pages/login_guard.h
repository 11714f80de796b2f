// Both logins go through a LoginThrottle (login_throttle.h) kept for the process: one
// for the examinees' login, one for the administrators'. A failed try is answered with
// HTTP 401, which the host's access log records with the address; a locked name or
// address with HTTP 429 and the time to wait. The answers are the same for names that
// exist and names that do not.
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

  // When the name or the address is locked: answers 429 with the message and true.
  bool RefusedAsLocked();
  // The password was right.
  void Succeeded();
  // The password was wrong (or the name has no account): waits the delay the throttle
  // asked for and sets the status 401. The page writes its message.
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

}  // namespace quorix::site
