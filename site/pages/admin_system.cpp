// The question categories (list, add, rename, delete refused while questions use
// them), the administrators (kept by those of the highest type: add, remove, set the
// type), and every administrator's own password.
#include <filesystem>
#include <string>

#include "pages/admin_forms.h"
#include "pages/credentials.h"
#include "pages/library_text.h"
#include "pages/pages.h"
#include "pages/site_page.h"
#include "quorix/text.h"

namespace quorix::site {
namespace {

// Type 1 keeps the administrators; type 3 sees only their own questions (the library's
// counts read AdminType002 so).
constexpr int kHighestType = 1;
// This one table feeds the select box, the name shown after a change and the check of a posted
// type. A row added here therefore becomes offered and accepted at once, and a value without a row
// is refused by PostedType.
constexpr std::pair<int, std::string_view> kAdminTypes[] = {
    {1, "系统管理员"}, {2, "管理员"}, {3, "出题教师（只管理自己的试题）"}};
constexpr std::size_t kShortestPassword = 10;
// Counted in bytes, while the shortest length counts characters. Forty Chinese characters of three
// UTF-8 bytes each make 120 bytes and are refused, although the form's maxlength of 100 lets them
// through.
constexpr std::size_t kLongestPassword = 100;

// ---- Categories ----

void CategoryListPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  const std::vector<Record> categories = admin.data.categories.WithCounts();
  // The records are copied into generic rows because the table builder works from named rows and
  // the column settings passed beside them.
  std::vector<NamedRow> rows;
  for (const Record& category : categories) {
    rows.push_back({category.Whole("QuestionCategory_Id"), category.Text("QuestionCategory_Name"),
                    category.Whole("Question_Count")});
  }
  Html html(
      Raw("<section class=\"Fragment\" id=\"CategoryList\">\n<h2>试题分类</h2>\n"
          "<p class=\"Message\" data-message role=\"status\"></p>\n"));
  html << NamedRowsTable(admin.login,
                         {"CategoryTable", "分类", "QuestionCategory_Name",
                          "/admin/CategorySave.asp", "/admin/CategoryDel.asp?Id=", "试题数"},
                         rows)
       << Raw("</section>\n");
  Write(page, html);
}

void CategorySavePage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  // A false here ends the handler with nothing further written; the other posts that change
  // categories or administrators begin the same way.
  if (!StartAdminPost(admin)) return;
  const std::string name = TypedField(page, "QuestionCategory_Name");
  if (name.empty()) return page.Write("请输入分类名称！");
  if (CharacterCount(name) > kTextColumnCharacters) return page.Write("分类名称不能超过255个字！");
  // The key decides between the two uses of this address: with one the category is renamed, and
  // without a usable one the name is added as a new category.
  const auto id = KeyOf(page.Form("Id"));
  const auto same = admin.data.categories.Named(name);
  // Both sides are optional. When adding, id is empty, so any category of that name refuses the
  // post. When renaming category 5, a match on 5 itself passes, so saving an unchanged name works,
  // while a match on 7 is refused.
  if (same && same != id) return page.Write("已有同名的分类！");
  if (!id) {
    admin.data.categories.Add(name);
    return page.Write("分类添加成功！");
  }
  if (!admin.data.categories.Rename(*id, name)) return AnswerMissing(page, "分类不存在！");
  page.Write("分类修改成功！");
}

void CategoryDelPage(host::Page& page) {
  AdminPage admin(page);
  admin.RequireType(kAdministratorType);
  if (!StartAdminPost(admin)) return;
  const auto id = QueryKey(page);
  if (!id) return AnswerMissing(page, "分类不存在！");
  // The page makes no count of its own: Remove reports in one result how many questions still use
  // the category and whether it was missing. With 3 questions left, the answer names the 3 and
  // success is not reported.
  const CategoryRemoval removal = admin.data.categories.Remove(*id);
  if (removal.questions > 0) {
    return page.Write("该分类下还有" + std::to_string(removal.questions) +
                      "道试题，不能删除！请先删除或移走这些试题。");
  }
  if (removal.missing) return AnswerMissing(page, "分类不存在！");
  page.Write("分类删除成功！");
}

// ---- Administrators ----

std::string_view TypeName(int type) {
  for (const auto& [value, name] : kAdminTypes) {
    if (value == type) return name;
  }
  // Reached for a number that has no row in the table, so a caller always gets some text to show.
  return "未知";
}

// Builds the type box for each row of the list, with the account's type preselected, and for the
// add form, which passes 2 so that a new account starts as 管理员. The label goes into aria-label
// because a table row has no visible label beside the box.
Html TypeSelect(int current, std::string_view label) {
  Html html(Raw("<select name=\"SiteAdmin_Type\""));
  html.Attribute("aria-label", label) << Raw(">");
  for (const auto& [value, name] : kAdminTypes) {
    (html << Raw("<option")).Attribute("value", std::to_string(value))
        << Raw(value == current ? " selected>" : ">") << name << Raw("</option>");
  }
  html << Raw("</select>");
  return html;
}

// The message for a new password that is too short or too long, or "".
std::string PasswordFault(std::string_view password) {
  if (CharacterCount(password) < kShortestPassword) return "密码至少要10个字符！";
  if (password.size() > kLongestPassword) return "密码不能超过100个字节！";
  return "";
}

void AdminListPage(host::Page& page) {
  AdminPage admin(page);
  Html html(Raw("<section class=\"Fragment\" id=\"AdminList\">\n<h2>管理员</h2>\n"));
  // Someone of another type still gets a complete section holding a message, and returns before
  // the accounts are read. The posts answer the same case with status 403 instead.
  if (admin.login.account.type != kHighestType) {
    html << Raw("<p class=\"Message\">") << "只有系统管理员可以管理管理员。"
         << Raw("</p>\n</section>\n");
    return Write(page, html);
  }
  html << Raw(
      "<p class=\"Message\" data-message role=\"status\"></p>\n<table class=\"List\">"
      "<thead><tr><th>编号</th><th>用户名</th><th>类型</th><th>操作</th></tr></thead>"
      "<tbody>\n");
  for (const AdminAccount& account : admin.data.admins.All()) {
    const std::string id = std::to_string(account.id);
    html << Raw("<tr><td>") << account.id << Raw("</td><td>") << account.name
         << Raw("</td><td><form class=\"Inline\" data-post data-reload "
                "action=\"/admin/AdminType.asp\">")
         << TokenField(admin.login) << Raw("<input type=\"hidden\" name=\"Id\"");
    html.Attribute("value", id) << Raw(">") << TypeSelect(account.type, "类型" + account.name)
                                << Raw(" <button class=\"Button Light\" type=\"submit\">设置"
                                       "</button></form></td><td class=\"Actions\">");
    // The administrator's own row gets no delete button. AdminDelPage tests this again, since a
    // post need not come from this table.
    if (account.id != admin.login.account.id) {
      html << DeleteButton("/admin/AdminDel.asp?Id=" + id,
                           "确定删除管理员“" + account.name + "”吗？");
    }
    html << Raw("</td></tr>\n");
  }
  html << Raw("</tbody></table>\n<form class=\"Panel\" data-post data-reload "
              "action=\"/admin/AdminAdd.asp\">")
       << TokenField(admin.login)
       << Raw("<h3>添加管理员</h3><label>用户名<input name=\"SiteAdmin_Name\" maxlength=\"50\" "
              "required autocomplete=\"off\"></label><label>密码（至少10个字符）<input "
              "name=\"SiteAdmin_Password\" type=\"password\" minlength=\"10\" maxlength=\"100\" "
              "required autocomplete=\"new-password\"></label><label>类型")
       << TypeSelect(2, "新管理员类型")
       << Raw("</label><p><button class=\"Button\" type=\"submit\">添加</button></p></form>\n"
              "</section>\n");
  Write(page, html);
}

// A post that only the highest type may make; others are answered 403.
bool HighestTypeOnly(AdminPage& admin) {
  // The general checks of a post come first, then the type. Callers return at once on false and
  // add no text of their own, because the 403 answer is already written here.
  if (!StartAdminPost(admin)) return false;
  if (admin.login.account.type == kHighestType) return true;
  admin.page.Status(403);
  admin.page.Write("只有系统管理员可以管理管理员！");
  return false;
}

// An absent field, one that is no key and a number outside the table all give an empty result; a
// posted 9, for example, matches no row. The table's own int is returned, so the posted number is
// never narrowed.
std::optional<int> PostedType(host::Page& page) {
  const auto type = KeyOf(page.Form("SiteAdmin_Type"));
  if (!type) return std::nullopt;
  for (const auto& [value, name] : kAdminTypes) {
    if (value == *type) return value;
  }
  return std::nullopt;
}

void AdminAddPage(host::Page& page) {
  AdminPage admin(page);
  if (!HighestTypeOnly(admin)) return;
  const std::string name = TypedField(page, "SiteAdmin_Name");
  // Read directly from the form, not through TypedField as the name is. PasswordPage reads its
  // passwords the same way, so text typed identically in both places compares equal.
  const std::string password = page.Form("SiteAdmin_Password");
  const auto type = PostedType(page);
  if (name.empty() || CharacterCount(name) > 50)
    return page.Write("请输入用户名（不超过50个字）！");
  if (const std::string fault = PasswordFault(password); !fault.empty()) return page.Write(fault);
  if (!type) return page.Write("请选择管理员类型！");
  // The database is asked only after the typed fields have passed, so a faulty form costs no
  // lookup.
  if (admin.data.admins.Find(name)) return page.Write("该用户名已被使用！");
  admin.data.admins.Add(name, password, *type);
  page.Write("管理员添加成功！");
}

void AdminTypePage(host::Page& page) {
  AdminPage admin(page);
  if (!HighestTypeOnly(admin)) return;
  const auto id = KeyOf(page.Form("Id"));
  const auto type = PostedType(page);
  // Without a usable key there is no lookup, and the empty result gives the same answer as an
  // unknown account.
  const auto account = id ? admin.data.admins.ById(*id) : std::nullopt;
  if (!account) return AnswerMissing(page, "管理员不存在！");
  if (!type) return page.Write("请选择管理员类型！");
  // The test that one system administrator stays and the change are one step across
  // hosts too: two demotions at once on PostgreSQL would each see the other's account.
  const ApplicationLock lock(page.application());
  // The account is there: a refusal means it is the last system administrator.
  if (!admin.data.admins.SetType(*id, *type, kHighestType)) {
    return page.Write("至少要保留一名系统管理员！");
  }
  // The type came from PostedType and so has a row in the table; the fallback name cannot appear
  // here.
  page.Write("类型设置成功！已设为" + std::string(TypeName(*type)) + "。");
}

void AdminDelPage(host::Page& page) {
  AdminPage admin(page);
  if (!HighestTypeOnly(admin)) return;
  const auto id = QueryKey(page);
  // An empty id never equals the account's own number, so a missing key passes this test and is
  // answered as not found by the next one.
  if (id == admin.login.account.id) return page.Write("不能删除自己！");
  if (!id || !admin.data.admins.ById(*id)) return AnswerMissing(page, "管理员不存在！");
  const ApplicationLock lock(page.application());  // as for a change of type
  // Since nobody deletes themselves, a refusal needs a change made meanwhile. If the last two
  // system administrators delete each other at once, the first to get the lock succeeds, and the
  // second would remove the only one left.
  if (!admin.data.admins.Remove(*id, kHighestType)) {
    return page.Write("至少要保留一名系统管理员！");
  }
  page.Write("管理员删除成功！");
}

// ---- The own password ----

constexpr std::string_view kPasswordForm = R"(<section class="Fragment" id="PasswordPage">
<h2>修改密码</h2>
<form class="Panel Narrow" data-post action="/admin/Password.asp">
@TOKEN@
<label>原密码<input name="OldPassword" type="password" maxlength="100" required autocomplete="current-password"></label>
<label>新密码（至少10个字符）<input name="NewPassword" type="password" minlength="10" maxlength="100" required autocomplete="new-password"></label>
<label>再输一次新密码<input name="NewPassword2" type="password" minlength="10" maxlength="100" required autocomplete="new-password"></label>
<p><button class="Button" type="submit">修改</button></p>
<p class="Message" data-message role="status"></p>
</form>
</section>
)";

// The start script's first password, once the administrator has a password of their
// own, opens nothing and goes.
void ForgetFirstPassword(host::Page& page, std::string_view old_password) {
  const std::filesystem::path file =
      DataFolder(page.application().Value("ConnStr")) / "admin-password";
  std::error_code ignored;
  // The file goes only if the password just replaced is the one it holds, so a change by an
  // administrator with another password leaves it. The error code keeps a failed removal from
  // throwing, as the new password is already stored by then.
  if (FirstPassword(file) == old_password) std::filesystem::remove(file, ignored);
}

void PasswordPage(host::Page& page) {
  AdminPage admin(page);
  // One address serves both steps: any request but a post gets the form, and the form posts back
  // here.
  if (!page.IsPost()) {
    std::string form(kPasswordForm);
    // The 7 is the length of the placeholder and must change with it. If the placeholder were
    // dropped from the form, find would return npos and replace would throw.
    form.replace(form.find("@TOKEN@"), 7, TokenField(admin.login).str());
    return page.Write(form);
  }
  page.SetContentType("text/plain");
  const std::string old_password = page.Form("OldPassword");
  const std::string new_password = page.Form("NewPassword");
  // The old password is tested before the new one is looked at, so a wrong one gets the same
  // answer whatever else was typed.
  if (!VerifyPassword(old_password, admin.login.account.password_hash)) {
    return page.Write("原密码不正确！");
  }
  if (const std::string fault = PasswordFault(new_password); !fault.empty()) {
    return page.Write(fault);
  }
  if (new_password != page.Form("NewPassword2")) return page.Write("两次输入的新密码不一致！");
  admin.data.admins.SetPassword(admin.login.account.id, new_password, admin.login.token);
  // Must follow SetPassword: if storing the new password throws, the first password still works
  // and its file has to stay.
  ForgetFirstPassword(page, old_password);
  page.Write("密码修改成功！");
}

}  // namespace

// The handlers have internal linkage, so other files reach them through these addresses. The forms
// and delete buttons above repeat the addresses as text, so a changed address must be changed
// there too.
void RegisterAdminSystemPages(host::PageRegistry& pages) {
  pages.Add("/admin/CategoryList.asp", &CategoryListPage);
  pages.Add("/admin/CategorySave.asp", &CategorySavePage);
  pages.Add("/admin/CategoryDel.asp", &CategoryDelPage);
  pages.Add("/admin/AdminList.asp", &AdminListPage);
  pages.Add("/admin/AdminAdd.asp", &AdminAddPage);
  pages.Add("/admin/AdminType.asp", &AdminTypePage);
  pages.Add("/admin/AdminDel.asp", &AdminDelPage);
  pages.Add("/admin/Password.asp", &PasswordPage);
}

}  // namespace quorix::site
