// The temporary exam accounts of a paper (PaperAccounts.asp?Id=N): the list, K accounts
// generated with numbered login names and random passwords, one added by hand, deletes,
// and the list as CSV to print. The accounts live in the paper's own database, which is
// made again (with a note) when it is missing.
#include <set>
#include <string>

#include "pages/account_password.h"
#include "pages/admin_forms.h"
#include "pages/csv.h"
#include "pages/library_text.h"
#include "pages/pages.h"
#include "pages/site_page.h"
#include "quorix/error.h"
#include "quorix/text.h"
#include "store/exam_account_store.h"

namespace quorix::site {
namespace {

// The upper limit of one batch. The form's max attribute, its label and the refusal in
// PaperAccountsAddPage spell out 500 themselves and must change with it.
constexpr std::int64_t kMostGenerated = 500;

std::string ExamConnStr(host::Page& page) { return page.application().Value("ConnStr2"); }

// The paper's accounts; a database made again gives ids after those of its results.
// (Each caller drops the kept logins when it was made again: see LostAccountsForgotten.)
ExamAccountStore AccountsOf(host::Page& page, AdminPage& admin, std::int64_t paper_id) {
  return ExamAccountStore(ExamConnStr(page), paper_id, true,
                          admin.data.paper_upkeep.LargestTemporaryId(paper_id));
}

// The accounts of a database that was lost and made again are gone: so are their logins.
void LostAccountsForgotten(const ExamAccountStore& accounts) {
  if (accounts.made_missing()) CheckedLogins().ForgetAll();
}

// The paper of the request's Id, or nothing after answering 404.
std::optional<Record> PaperOf(host::Page& page, AdminPage& admin) {
  // QueryKey also looks in the form of a post, so this serves the addresses with ?Id=N and the add
  // forms, which carry Id as a hidden field.
  const auto id = QueryKey(page);
  std::optional<Record> paper = id ? admin.data.papers.Find(*id) : std::nullopt;
  if (!paper) AnswerMissing(page, "考试不存在！");
  // The four pages here all get their paper through this function before they open its accounts,
  // so this check comes ahead of any reading or change of them.
  if (paper) admin.RequireOwnPaper(*paper);
  return paper;
}

std::string AccountsUrl(std::int64_t paper_id) {
  return "/admin/PaperAccounts.asp?Id=" + std::to_string(paper_id);
}

// Both add forms on this page post to PaperAccountsAdd.asp, which tells them apart by their field
// names: Prefix and Count for a batch, the Users_ fields for a single account. Renaming a field
// here means renaming it there.
void PaperAccountsPage(host::Page& page) {
  AdminPage admin(page);
  const auto paper = PaperOf(page, admin);
  if (!paper) return;
  StoredText stored(page);
  const std::int64_t id = paper->Whole("Paper_Id");
  ExamAccountStore accounts = AccountsOf(page, admin, id);
  LostAccountsForgotten(accounts);
  // Read once, so the count above the table and the rows in it come from the same list.
  const std::vector<Record> rows = accounts.All();
  const std::string url = AccountsUrl(id);
  Html html(Raw("<section class=\"Fragment\" id=\"PaperAccounts\""));
  html.Attribute("data-url", url) << Raw(">\n<h2>临时考试帐号：")
                                  << stored(paper->Text("Paper_Name")) << Raw("</h2>\n");
  if (accounts.made_missing()) {
    html << Raw("<p class=\"Message\">")
         << "这场考试的帐号数据库不存在，已重新建立（原有的临时帐号已无法恢复）。" << Raw("</p>\n");
  }
  html << Raw("<p class=\"Message\" data-message role=\"status\"></p>\n<div class=\"Row\">"
              "<form class=\"Panel\" data-post data-reload action=\"/admin/PaperAccountsAdd.asp\">")
       << TokenField(admin.login) << Raw("<input type=\"hidden\" name=\"Id\" value=\"") << id
       << Raw("\"><h3>批量生成</h3><label>用户名前缀<input name=\"Prefix\" maxlength=\"30\" "
              "value=\"exam\" required></label><label>数量（1至500）<input name=\"Count\" "
              "type=\"number\" min=\"1\" max=\"500\" value=\"30\" required></label>"
              "<p><button class=\"Button\" type=\"submit\">生成</button></p></form>\n"
              "<form class=\"Panel\" data-post data-reload action=\"/admin/PaperAccountsAdd.asp\">")
       << TokenField(admin.login) << Raw("<input type=\"hidden\" name=\"Id\" value=\"") << id
       << Raw("\"><h3>添加一个</h3><label>用户名<input name=\"Users_LoginName\" maxlength=\"50\" "
              "required></label><label>密码<input name=\"Users_LoginPass\" maxlength=\"50\" "
              "required></label><label>姓名<input name=\"Users_Name\" maxlength=\"255\" "
              "required></label><p><button class=\"Button\" type=\"submit\">添加</button></p>"
              "</form>\n</div>\n<p>")
       << "共" << static_cast<std::int64_t>(rows.size()) << "个帐号。"
       << Raw(" <a class=\"Button Light\" download");
  html.Attribute("href", "/admin/PaperAccountsCsv.asp?Id=" + std::to_string(id))
      << Raw(">下载帐号列表（CSV）</a> ") << LoadLink("/admin/PaperList.asp", "返回考试列表")
      << Raw("</p>\n<div class=\"Scroll\"><table class=\"List\" id=\"AccountList\"><thead><tr>"
             "<th>编号</th><th>用户名</th><th>密码</th><th>姓名</th><th>操作</th></tr></thead>"
             "<tbody>\n");
  for (const Record& row : rows) {
    const std::int64_t users_id = row.Whole("Users_Id");
    const std::string login_name = stored(row.Text("Users_LoginName"));
    // Login name and password are saved through LoginText and shown through stored; Users_Name is
    // saved without LoginText and shown as read. A column that changes its handling must change it
    // where it is saved, here and in the CSV.
    html << Raw("<tr><td>") << users_id << Raw("</td><td>") << login_name << Raw("</td><td>")
         << stored(row.Text("Users_LoginPass")) << Raw("</td><td>") << row.Text("Users_Name")
         << Raw("</td><td>")
         << DeleteButton("/admin/PaperAccountsDel.asp?Id=" + std::to_string(id) +
                             "&Users_Id=" + std::to_string(users_id),
                         "确定删除帐号“" + login_name + "”吗？")
         << Raw("</td></tr>\n");
  }
  if (rows.empty()) html << Raw("<tr><td colspan=\"5\" class=\"Empty\">没有临时帐号</td></tr>\n");
  html << Raw("</tbody></table></div>\n</section>\n");
  Write(page, html);
}

// Numbered names from the first number at which none of them is taken.
std::vector<std::string> FreeNames(const std::string& prefix, std::size_t count,
                                   const std::set<std::string>& taken) {
  // Moves on by a whole block, not by one number. With prefix "exam" and count 30 it tries exam01
  // to exam30; if exam07 is taken it tries exam31 to exam60, and the fourth block is exam091 to
  // exam120, padded to its own last number. The count must be at least 1: with 0 the result would
  // be empty, and the caller reads its last element.
  for (std::uint64_t first = 1;; first += count) {
    std::vector<std::string> names = NumberedLoginNames(prefix, first, count);
    bool free = true;
    // The taken names are in their saved form, so each candidate is put in that form before it is
    // looked up.
    for (const std::string& name : names) free = free && !taken.contains(LoginText(name));
    if (free) return names;
  }
}

// Adds a batch or a single account, by the fields that were posted. Every refusal returns before
// AddAll or Add is reached, so nothing has been written by then; the two success paths each commit
// before they answer.
void PaperAccountsAddPage(host::Page& page) {
  AdminPage admin(page);
  if (!StartAdminPost(admin)) return;
  const auto paper = PaperOf(page, admin);
  if (!paper) return;
  ExamAccountStore accounts = AccountsOf(page, admin, paper->Whole("Paper_Id"));
  LostAccountsForgotten(accounts);
  // The names taken and the new ones in one transaction under the application lock, so
  // that two generators, on this host or another, never add one login name twice.
  const ApplicationLock lock(page.application());
  // Declared after the lock, so it is destroyed before it: the transaction is over by the time
  // another request can take the lock.
  const auto transaction = accounts.Write();
  std::set<std::string> taken;
  // Read inside the transaction and used by both branches: FreeNames skips blocks that touch this
  // set, and the single account is refused when its name is in it.
  for (const Record& row : accounts.All()) taken.insert(row.Text("Users_LoginName"));

  // One of the two fields is enough to mean the batch form, so leaving the other empty brings the
  // batch's own message and not the request for a user name.
  if (!page.Form("Prefix").empty() || !page.Form("Count").empty()) {
    const std::string prefix(TrimSpaces(page.Form("Prefix")));
    const auto count = KeyOf(page.Form("Count"));
    // Measured in the saved form, with 4 kept free for the number. That covers numbers up to 9999;
    // longer ones are caught once the names are known.
    if (prefix.empty() || LibraryWidth(LoginText(prefix)) > kLoginWidth - 4) {
      return page.Write("请输入用户名前缀（不超过46个字符）！");
    }
    // From here the count is between 1 and 500, so the cast to an unsigned size keeps its value
    // and the list of new accounts is not empty.
    if (!count || *count < 1 || *count > kMostGenerated) return page.Write("数量须为1至500！");
    std::vector<ExamAccount> fresh;
    for (const std::string& name : FreeNames(prefix, static_cast<std::size_t>(*count), taken)) {
      // The digits are cut from the name before LoginText is applied, while it still begins with
      // exactly the prefix typed: "exam07" with prefix "exam" gives the display name 考生07.
      fresh.push_back({LoginText(name), RandomPassword(), "考生" + name.substr(prefix.size())});
    }
    // Checking one name is enough, since all in a block have the same prefix and are padded to the
    // same number of digits. It matters when low blocks are taken: at 500 a block, the twentieth
    // ends at 10000, five digits where 4 were kept free.
    if (LibraryWidth(fresh.back().login_name) > kLoginWidth) {
      return page.Write("用户名前缀太长！");
    }
    accounts.AddAll(fresh);
    transaction->Commit();
    return page.Write("成功生成" + std::to_string(fresh.size()) + "个帐号！");
  }

  // Converted first and checked afterwards, so the limits below apply to the values that are
  // saved. The maxlength attributes of the form bind only the browser.
  const ExamAccount account{LoginText(page.Form("Users_LoginName")),
                            LoginText(page.Form("Users_LoginPass")),
                            std::string(TrimSpaces(page.Form("Users_Name")))};
  if (account.login_name.empty()) return page.Write("请输入用户名！");
  if (LibraryWidth(account.login_name) > kLoginWidth) return page.Write("用户名不能大于50个字符！");
  if (account.login_pass.empty()) return page.Write("请输入密码！");
  if (LibraryWidth(account.login_pass) > kLoginWidth) return page.Write("密码不能大于50个字符！");
  if (account.name.empty()) return page.Write("请输入姓名！");
  if (CharacterCount(account.name) > kTextColumnCharacters) return page.Write("姓名太长！");
  // The set was read under the lock still held here, so no other request that takes this lock can
  // add the name between this check and Add.
  if (taken.contains(account.login_name)) return page.Write("该用户名已被使用！");
  accounts.Add(account);
  transaction->Commit();
  page.Write("帐号添加成功！");
}

void PaperAccountsDelPage(host::Page& page) {
  AdminPage admin(page);
  if (!StartAdminPost(admin)) return;
  const auto paper = PaperOf(page, admin);
  if (!paper) return;
  // Taken from the address alone, because the delete button puts both ids there; the paper is
  // looked up first and its own store is the one searched.
  const auto users_id = KeyOf(page.QueryString("Users_Id"));
  ExamAccountStore accounts = AccountsOf(page, admin, paper->Whole("Paper_Id"));
  LostAccountsForgotten(accounts);
  // A missing or malformed key and a key without an account get the same 404.
  if (!users_id || !accounts.Remove(*users_id)) return AnswerMissing(page, "帐号不存在！");
  // Done after the removal, so that a login kept just before the account went is dropped too.
  CheckedLogins().ForgetAll();
  page.Write("帐号删除成功！");
}

void PaperAccountsCsvPage(host::Page& page) {
  AdminPage admin(page);
  const auto paper = PaperOf(page, admin);
  if (!paper) return;
  StoredText stored(page);
  ExamAccountStore accounts = AccountsOf(page, admin, paper->Whole("Paper_Id"));
  LostAccountsForgotten(accounts);
  // Set only once the paper is known, so that the answer for a missing paper does not go out as
  // CSV.
  page.SetContentType("text/csv");
  // The mark has to be the first thing in the file; spreadsheet programs use it to recognise
  // UTF-8, which the Chinese names need.
  page.Write(kUtf8ByteOrderMark);
  CsvWriter csv([&page](std::string_view row) { page.Write(row); });
  csv.Row({"LoginName", "Password", "Name"});
  for (const Record& row : accounts.All()) {
    // The fields go out in the order of the heading row: login name, password, name.
    csv.Text(stored(row.Text("Users_LoginName")))
        .Text(stored(row.Text("Users_LoginPass")))
        .Text(row.Text("Users_Name"))
        .EndRow();
  }
}

}  // namespace

void RegisterAdminAccountPages(host::PageRegistry& pages) {
  // The list page writes these addresses into its forms, links and delete buttons, so a change
  // here needs the same change there.
  pages.Add("/admin/PaperAccounts.asp", &PaperAccountsPage);
  pages.Add("/admin/PaperAccountsAdd.asp", &PaperAccountsAddPage);
  pages.Add("/admin/PaperAccountsDel.asp", &PaperAccountsDelPage);
  pages.Add("/admin/PaperAccountsCsv.asp", &PaperAccountsCsvPage);
}

}  // namespace quorix::site
