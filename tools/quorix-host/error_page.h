// The page the host answers for an HTTP error of its own (a malformed request, a
// path without page or file, a failed page, a busy host).
#pragma once

#include <string>
#include <string_view>

namespace quorix::host {

// The Chinese name of an error status ("页面不存在" for 404); "请求失败" for one
// without its own.
std::string_view ErrorReason(int status);

// A short page in the site's style: Chinese, lang set, the site's /site.css.
std::string DefaultErrorPage(int status);

}  // namespace quorix::host
