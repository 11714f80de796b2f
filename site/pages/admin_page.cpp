/*
 * Gives the administration pages their checked start, their refusals and some shared form parts. A
 * page constructs AdminPage first, which opens the data and checks the login; the Require methods
 * then compare that login with the paper or questions at hand. A refusal writes its answer and
 * ends the page, so the code after such a call runs only for those who may go on. AcceptAdminPost
 * checks the login too, but without the sweep and the library object.
 */
#include "pages/admin_page.h"

#include <algorithm>
#include <limits>

#include "pages/attempt_finish.h"
#include "pages/site_page.h"

namespace quorix::site {

// Members are initialised in the order of their declaration in the struct, whatever the order
// here, so moving one there changes when the login is checked.
AdminPage::AdminPage(host::Page& p)
    : page(p),
      data(OpenSiteData(p)),
      login(RequireAdmin(p, data)),
      fun(p.CreateObject("QuorixExam.Cls_Fun")) {
  // Results that an administrator looks at include the attempts whose time ran out.
  SweepNow(p, data);
}

namespace {

[[noreturn]] void Refuse(host::Page& page, std::string_view message) {
  page.Status(403);
  if (page.IsPost()) {
    page.SetContentType("text/plain");
    page.Write(message);
  } else {
    Write(page, Html(Raw("<p class=\"Message\">")) << message << Raw("</p>"));
  }
  page.End();
}

}  // namespace

void AdminPage::RequireType(int lowest) {
  // A smaller number means more rights: with lowest 2, types 1 and 2 pass, while 3 and 0 are
  // refused.
  if (login.account.type < kSystemType || login.account.type > lowest) {
    Refuse(page, "您没有权限进行此操作！");
  }
}

void AdminPage::RequireOwnQuestions(std::span<const std::int64_t> question_ids) {
  if (login.account.type != kOwnQuestionsType) return;
  for (const std::int64_t id : question_ids) {
    const auto question = data.bank.Question(id);
    if (question && question->Whole("Question_Admin") != login.account.id) {
      Refuse(page, "您只能管理自己添加的试题！");
    }
  }
}

void AdminPage::RequireOwnPaper(const Record& paper) {
  if (login.account.type == kOwnQuestionsType && paper.Whole("Paper_Admin") != login.account.id) {
    Refuse(page, "您只能管理自己添加的考试！");
  }
}

void AdminPage::RequireOwnPaper(std::optional<std::int64_t> paper_id) {
  if (login.account.type != kOwnQuestionsType || !paper_id) return;
  // A paper that does not exist passes, and the caller has to answer that case.
  if (const auto paper = data.papers.Find(*paper_id)) RequireOwnPaper(*paper);
}

bool AcceptAdminPost(host::Page& page) {
  SiteData data = OpenSiteData(page);
  RequireAdmin(page, data);
  page.SetContentType("text/plain");
  if (page.IsPost()) return true;
  page.Write("请通过管理页面提交！");
  return false;
}

Html CategoryOptions(AdminPage& admin, std::int64_t current, bool all) {
  Html options;
  if (all) options << Raw("<option value=\"0\">全部分类</option>");
  for (const Record& category : admin.data.bank.Categories()) {
    const std::string id = std::to_string(category.Whole("QuestionCategory_Id"));
    (options << Raw("<option")).Attribute("value", id)
        << Raw(admin.page.Call(admin.fun, "BeSelect", id, std::to_string(current)).ToText())
        << Raw(">") << category.Text("QuestionCategory_Name") << Raw("</option>");
  }
  return options;
}

Html TypeOptions(AdminPage& admin, int current, bool all) {
  Html options;
  if (all) options << Raw("<option value=\"-1\">全部题型</option>");
  for (std::int16_t type = 0; type < 6; ++type) {
    const std::string value = std::to_string(type);
    (options << Raw("<option")).Attribute("value", value)
        << Raw(admin.page.Call(admin.fun, "BeSelect", value, std::to_string(current)).ToText())
        << Raw(">") << Raw(admin.page.Call(admin.fun, "SelectCategory", type).ToText())
        << Raw("</option>");
  }
  return options;
}

std::int16_t Clamp16(std::int64_t value) {
  // A plain cast would wrap: 40000 would become -25536, whereas here it is held at 32767.
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

}  // namespace quorix::site
