// The administrator's login against the site's administrators, the logout, and the
// administration frame whose region MainRight the list and form pages are loaded into.
#include <string>

#include "pages/admin_auth.h"
#include "pages/credentials.h"
#include "pages/login_guard.h"
#include "pages/pages.h"
#include "pages/site_page.h"

namespace quorix::site {
namespace {

// The script sends the fields URL-encoded and stays on the page unless the answer is exactly
// 登录成功！, the text LoginPage writes on success; the two must be changed together. Other answers are
// shown in the message line, such as the request to fill in both fields, which LoginPage sends
// without setting an error status.
constexpr std::string_view kLoginForm = R"(<main class="Narrow">
<form id="AdminLoginForm" class="Panel" method="post" action="/admin/Login.asp">
<h1>管理员登录</h1>
<p><label>用户名 <input name="Admin_Name" maxlength="50" autocomplete="username" required></label></p>
<p><label>密码 <input name="Admin_Pass" type="password" maxlength="100" autocomplete="current-password" required></label></p>
<p><button class="Button" type="submit">登录</button></p>
<p id="LoginMessage" class="Message" role="status"></p>
</form>
</main>
<script>
document.getElementById('AdminLoginForm').addEventListener('submit', async (event) => {
  event.preventDefault();
  const message = document.getElementById('LoginMessage');
  message.textContent = '';
  try {
    const answer = await fetch('/admin/Login.asp', {
      method: 'POST',
      body: new URLSearchParams(new FormData(event.target)),
    });
    const text = await answer.text();
    // 401: a wrong name or password; 429: too many failures. Both carry a message.
    const told = answer.ok || answer.status === 401 || answer.status === 429;
    message.textContent = told ? text : '登录暂时无法完成，请稍后再试。';
    if (answer.ok && text === '登录成功！') location.href = '/admin/Index.asp';
  } catch (error) {
    message.textContent = '无法连接服务器，请稍后再试。';
  }
});
</script>
)";

void LoginPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  // Runs for the form as well as the post, ahead of the lookup below, so that a first
  // administrator is there to be found.
  data.admins.EnsureFirst(DataFolder(page.application().Value("ConnStr")) / "admin-password");
  if (!page.IsPost()) {
    WriteTop(page, "管理员登录");
    page.Write(kLoginForm);
    return WriteBottom(page);
  }
  page.SetContentType("text/plain");
  const std::string name = page.Form("Admin_Name");
  const std::string password = page.Form("Admin_Pass");
  // Answered before the attempt is created, so an empty form does not count as a failed login.
  if (name.empty() || password.empty()) return page.Write("请输入用户名和密码！");
  ThrottledLogin attempt(page, AdminLoginThrottle(), name);
  // A refused attempt stops here, before the account is looked up and before any time goes into
  // checking a password.
  if (attempt.Refused()) return;
  const auto account = data.admins.Find(name);
  // A name without an account costs the same time as a wrong password.
  if (!account) SpendVerificationTime(password);
  // An unknown name and a wrong password get one and the same message, so the answer does not tell
  // which names exist. The test for the account comes first because the second half reads its
  // hash.
  if (!account || !VerifyPassword(password, account->password_hash)) {
    attempt.Failed();
    return page.Write("用户名或密码错误！");
  }
  attempt.Succeeded();
  StartAdminLogin(page, data, *account);
  page.Write("登录成功！");
}

// Only a POST ends the login. A plain visit to the address just leads to the login page, so a link
// placed elsewhere cannot log an administrator out.
void LogoutPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  if (page.IsPost()) {
    // RequireAdmin runs as the argument, so the cookies and the posted token are checked before
    // EndAdminLogin does anything.
    EndAdminLogin(page, data, RequireAdmin(page, data));
  }
  page.Redirect("/admin/Login.asp");
}

struct MenuItem {
  std::string_view label;
  // Written unescaped into a quoted script string inside an attribute, so it must contain no
  // quotes and nothing that would need escaping there.
  std::string_view url;
};

constexpr MenuItem kQuestionMenu[] = {
    {"试题列表", "/admin/QuestionList.asp"},
    {"添加试题", "/admin/QuestionForm.asp"},
    {"导入试题", "/admin/QuestionImport.asp"},
};
constexpr MenuItem kPaperMenu[] = {
    {"考试列表", "/admin/PaperList.asp"},
    {"添加考试", "/admin/PaperForm.asp"},
    {"成绩列表", "/admin/ResultList.asp"},
};
constexpr MenuItem kSchoolMenu[] = {
    {"考生名单", "/admin/StudentList.asp"},
    {"导入名单", "/admin/StudentImport.asp"},
    {"院系与班级", "/admin/ClassList.asp"},
};
constexpr MenuItem kSystemMenu[] = {
    {"试题分类", "/admin/CategoryList.asp"},
    {"管理员", "/admin/AdminList.asp"},
    {"修改密码", "/admin/Password.asp"},
};

// Takes a span, so menus of different lengths can be passed without giving their size.
void WriteMenu(Html& html, std::string_view heading, std::span<const MenuItem> items) {
  html << Raw("<h2>") << heading << Raw("</h2><ul>");
  for (const MenuItem& item : items) {
    // The menu's addresses are the site's own constants.
    html << Raw("<li><a href=\"javascript:void(0);\" onclick=\"SetRContent('MainRight','")
         << Raw(item.url) << Raw("');\">") << item.label << Raw("</a></li>");
  }
  html << Raw("</ul>\n");
}

void IndexPage(host::Page& page) {
  SiteData data = OpenSiteData(page);
  // Comes before the first output, so a browser without a login is redirected and receives no part
  // of the frame.
  const AdminLogin login = RequireAdmin(page, data);
  WriteTop(page, "管理后台", "AdminBody");
  Html html(
      Raw("<header class=\"TopBar\"><h1>考试管理</h1><form method=\"post\" "
          "action=\"/admin/Logout.asp\">"));
  // The logout button is an ordinary form and needs the token field, because LogoutPage checks it.
  // Delete buttons carry no such field; for scripts the token also stands in the data-csrf-token
  // attribute of MainRight.
  html << login.account.name << " " << TokenField(login)
       << Raw("<button class=\"Button Light\" type=\"submit\">退出</button></form></header>\n"
              "<div class=\"AdminFrame\">\n<nav class=\"MainLeft\" id=\"MainLeft\">\n");
  WriteMenu(html, "题库管理", kQuestionMenu);
  WriteMenu(html, "考试管理", kPaperMenu);
  WriteMenu(html, "考生管理", kSchoolMenu);
  WriteMenu(html, "系统管理", kSystemMenu);
  (html << Raw("</nav>\n<main class=\"MainRight\" id=\"MainRight\""))
          .Attribute("data-csrf-token", login.token)
      << Raw("></main>\n</div>\n");
  Write(page, html);
  // The order matters: SetRContent is not defined in this page's own markup, so admin.js is loaded
  // before the call, and both follow the MainRight element that the call fills. The question list
  // is what an administrator sees first.
  WriteBottom(page, Raw("<script src=\"/admin.js\"></script>\n"
                        "<script>SetRContent('MainRight','/admin/QuestionList.asp');</script>\n"));
}

void AdminHomePage(host::Page& page) { page.Redirect("/admin/Index.asp"); }

}  // namespace

void RegisterAdminLoginPages(host::PageRegistry& pages) {
  pages.Add("/admin/Login.asp", &LoginPage);
  pages.Add("/admin/Logout.asp", &LogoutPage);
  pages.Add("/admin/Index.asp", &IndexPage);
  // The folder's address is registered with and without its final slash; both lead to the frame,
  // which sends on to the login page when there is no login.
  pages.Add("/admin/", &AdminHomePage);
  pages.Add("/admin", &AdminHomePage);
}

}  // namespace quorix::site
