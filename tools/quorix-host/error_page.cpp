/*
 * Turns a status number into a small complete HTML page whose title and heading both carry the
 * number and its Chinese phrase, so 404 shows "404 页面不存在" and an unlisted 418 shows "418 请求失败".
 */
#include "quorix-host/error_page.h"

#include <utility>

namespace quorix::host {

std::string_view ErrorReason(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {400, "请求有误"},         {403, "拒绝访问"},         {404, "页面不存在"},
      {405, "不支持该请求方式"}, {408, "请求超时"},         {413, "提交的内容过大"},
      {414, "地址过长"},         {415, "不支持该内容编码"}, {416, "请求的范围无效"},
      {429, "请求过于频繁"},     {431, "请求头过大"},       {500, "服务器内部错误"},
      {503, "服务器繁忙"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return "请求失败";
}

std::string DefaultErrorPage(int status) {
  const std::string title = std::to_string(status) + " " + std::string(ErrorReason(status));
  // Only these two statuses are likely to pass by waiting; for the others the paragraph holds just
  // the link home. The texts inserted are a number and fixed phrases, so nothing here needs HTML
  // escaping.
  const std::string_view advice = status == 503 || status == 429 ? "请稍后再试。" : "";
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<meta "
         "name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         title +
         "</title>\n<link rel=\"stylesheet\" href=\"/site.css\">\n</head>\n"
         "<body>\n<div class=\"ErrorPage\">\n<h1>" +
         title + "</h1>\n<p>" + std::string(advice) +
         "<a href=\"/\">返回首页</a></p>\n</div>\n</body>\n</html>\n";
}

}  // namespace quorix::host
