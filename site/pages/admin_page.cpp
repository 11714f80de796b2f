#include "pages/admin_page.h"

#include <algorithm>
#include <limits>

#include "pages/attempt_finish.h"
#include "pages/site_page.h"

namespace quorix::site {

AdminPage::AdminPage(host::Page& p)
    : page(p),
      data(OpenSiteData(p)),
      login(RequireAdmin(p, data)),
      fun(p.CreateObject("QuorixExam.Cls_Fun")) {
  // Results that an administrator looks at include the attempts whose time ran out.
  SweepNow(p, data);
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
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

}  // namespace quorix::site
