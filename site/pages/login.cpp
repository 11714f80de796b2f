// The examinee login: a form on GET; on POST the library checks the account, sets the
// login cookies and answers the message that the form's script shows.
#include <string>
#include <string_view>

#include "pages/library_text.h"
#include "pages/login_guard.h"
#include "pages/pages.h"

namespace quorix::site {
namespace {

// What UsersLogin answers when an account logged in.
constexpr std::string_view kLoginDone = "登录成功！";

constexpr std::string_view kLoginForm = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>考生登录</title>
<link rel="stylesheet" href="/site.css">
</head>
<body>
<main class="Narrow Panel">
<form id="LoginForm" method="post" action="/Login.asp">
<h1>考生登录</h1>
<p><label>用户名 <input name="Users_LoginName" maxlength="50" autocomplete="username" required></label></p>
<p><label>密码 <input name="Users_LoginPass" type="password" maxlength="50" autocomplete="current-password" required></label></p>
<p><button class="Button" type="submit">登录</button></p>
<p id="LoginMessage" class="Message" role="status"></p>
</form>
<p class="Muted"><a href="/admin/Login.asp">管理员登录</a></p>
</main>
<script>
document.getElementById('LoginForm').addEventListener('submit', async (event) => {
  event.preventDefault();
  const message = document.getElementById('LoginMessage');
  message.textContent = '';
  try {
    const answer = await fetch('/Login.asp', {
      method: 'POST',
      body: new URLSearchParams(new FormData(event.target)),
    });
    const text = await answer.text();
    // 401: a wrong name or password; 429: too many failures. Both carry a message.
    const told = answer.ok || answer.status === 401 || answer.status === 429;
    message.textContent = told ? text : '登录暂时无法完成，请稍后再试。';
    if (answer.ok && text === '登录成功！') location.href = '/Main.asp';
  } catch (error) {
    message.textContent = '无法连接服务器，请稍后再试。';
  }
});
</script>
</body>
</html>
)";

void LoginPage(host::Page& page) {
  if (!page.IsPost()) return page.Write(kLoginForm);
  // The message is plain text for the form's script.
  page.SetContentType("text/plain");
  const ObjectRef exam = page.CreateObject("QuorixExam.Cls_Exam");
  // An empty field tries no password: the library asks for it.
  const std::string name = LoginText(page.Form("Users_LoginName"));
  if (name.empty() || LoginText(page.Form("Users_LoginPass")).empty()) {
    page.Call(exam, "UsersLogin");
    return;
  }
  // The throttle keys the name as the library compares it: trimmed and HTML-encoded.
  ThrottledLogin attempt(page, ExamineeLoginThrottle(), name);
  if (attempt.Refused()) return;
  // Called without the page's stop, so that the answer can be looked at afterwards.
  quorix::Call(*exam, "UsersLogin");
  if (page.response().body() == kLoginDone) return attempt.Succeeded();
  attempt.Failed();
}

}  // namespace

void RegisterLoginPages(host::PageRegistry& pages) { pages.Add("/Login.asp", &LoginPage); }

}  // namespace quorix::site
