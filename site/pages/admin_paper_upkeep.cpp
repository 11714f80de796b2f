// Deleting a paper (its row, its exam database, its results and uploads, after a
// confirmation that names how many results go) and copying one (settings and
// composition under a new name, closed, with its own new exam database).
#include <filesystem>
#include <string>

#include "pages/admin_forms.h"
#include "pages/library_text.h"
#include "pages/pages.h"
#include "pages/site_page.h"
#include "store/exam_account_store.h"

namespace quorix::site {
namespace {

void PaperDelPage(host::Page& page) {
  AdminPage admin(page);
  if (!StartAdminPost(admin)) return;
  const auto id = QueryKey(page);
  admin.RequireOwnPaper(id);
  const std::string exam_conn_str = page.application().Value("ConnStr2");
  const std::int64_t results = id ? admin.data.paper_upkeep.CountResults(*id) : 0;
  {
    const ApplicationLock lock(page.application());
    if (!id || !admin.data.paper_upkeep.Remove(*id)) return AnswerMissing(page, "考试不存在！");
  }
  // The row is gone: nothing reads the files any more.
  RemoveExamDatabase(exam_conn_str, *id);
  CheckedLogins().ForgetAll();  // the paper's temporary accounts went with its database
  std::error_code ignored;
  std::filesystem::remove_all(
      DataFolder(page.application().Value("ConnStr")) / "uploads" / ("Paper" + std::to_string(*id)),
      ignored);
  page.Write("考试删除成功！同时删除了" + std::to_string(results) + "份成绩。");
}

void PaperCopyPage(host::Page& page) {
  AdminPage admin(page);
  if (!StartAdminPost(admin)) return;
  const auto id = QueryKey(page);
  const auto paper = id ? admin.data.papers.Find(*id) : std::nullopt;
  if (!paper) return AnswerMissing(page, "考试不存在！");
  admin.RequireOwnPaper(*paper);
  PaperUpkeepStore& upkeep = admin.data.paper_upkeep;
  const std::int64_t owner = admin.login.account.id;
  NewExamDatabase database(page.application().Value("ConnStr2"));
  const ApplicationLock lock(page.application());
  Transaction transaction(admin.data.db());
  const std::string base = paper->Text("Paper_Name") + LibraryEncoded("（副本");
  std::string name = base + "）";
  for (int n = 2; upkeep.NameTaken(name, owner); ++n) name = base + std::to_string(n) + "）";
  const std::int64_t copy = upkeep.Copy(*id, name, owner);
  database.Place(copy);
  transaction.Commit();
  page.Write("考试复制成功！新考试为关闭状态，请修改名称和日期后再开放。");
}

}  // namespace

void RegisterPaperUpkeepPages(host::PageRegistry& pages) {
  pages.Add("/admin/PaperDel.asp", &PaperDelPage);
  pages.Add("/admin/PaperCopy.asp", &PaperCopyPage);
}

}  // namespace quorix::site
