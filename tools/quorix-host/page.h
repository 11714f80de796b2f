// What a page of the site sees. A page is a C++ function registered for a path; the
// host runs it for each request of that path on one thread, with a Page that reaches
// the request, the response and the library:
//
//   void LoginPage(host::Page& page) {
//     if (!page.IsPost()) return page.Write(kLoginForm);
//     const ObjectRef exam = page.CreateObject("QuorixExam.Cls_Exam");
//     page.Call(exam, "UsersLogin");  // stops the page when the call ended the response
//   }
//   void RegisterLoginPages(host::PageRegistry& pages) { pages.Add("/Login.asp", &LoginPage); }
//
// The objects a page creates are bound to it (OnStartPage) as they are created and
// ended (OnEndPage) when it ends; an exception that leaves the page answers 500.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "quorix-host/error_page.h"
#include "quorix-host/http_objects.h"
#include "quorix/object.h"

namespace quorix::host {

// Thrown to stop a page whose response has ended; the host catches it and sends what
// the page wrote. Not an std::exception, so that a page's own error handling leaves
// it alone.
struct PageEnded {};

class Page {
 public:
  Page(HttpRequest& request, HttpResponse& response, HttpServer& server,
       HttpApplication& application)
      : request_(request), response_(response), server_(server), application_(application) {}

  // The request: texts, empty when absent (names in any letter case).
  std::string Form(std::string_view name) const { return request_.Form(name); }
  std::string QueryString(std::string_view key) const { return request_.QueryString(key); }
  std::string Cookies(std::string_view name) const { return request_.Cookies(name); }
  std::string ServerVariables(std::string_view name) const {
    return request_.ServerVariables(name);
  }
  bool IsPost() const { return request_.data().method == "POST"; }
  // A file posted in a multipart form, or nullptr.
  const UploadedFile* File(std::string_view name) const { return request_.File(name); }

  // The response.
  void Write(std::string_view text) { response_.Write(text); }
  void SetCookie(std::string_view name, std::string_view value) {
    response_.SetCookie(name, value);
  }
  // The HTTP status of the answer (200 unless set): 403 for a refused form token, 404,
  // 429, 503... A status of 400 or more with nothing written answers the site's error
  // page. Raises Error outside 200 to 599.
  void Status(int status) { response_.SetStatus(status); }
  // A header of the answer: Content-Disposition, X-Content-Type-Options...
  void Header(std::string_view name, std::string_view value) { response_.SetHeader(name, value); }
  // "text/plain", "application/json", ...: the charset is added by the host.
  void SetContentType(std::string_view type) { response_.SetContentType(type); }
  // Ends the response and stops the page.
  [[noreturn]] void End();
  [[noreturn]] void Redirect(std::string_view url);

  // Server.CreateObject: a library object comes bound to this page.
  ObjectRef CreateObject(std::string_view progid) { return server_.CreateObject(progid); }
  std::string MapPath(std::string_view path) { return server_.MapPath(path); }

  // Calls a method by name with arguments as variants. When the call ended the
  // response, the page stops here, as a script page stops after Response.End.
  template <class... A>
  Variant Call(Object& object, std::string_view method, A&&... args) {
    Variant result = quorix::Call(object, method, std::forward<A>(args)...);
    StopIfEnded();
    return result;
  }
  template <class... A>
  Variant Call(const ObjectRef& object, std::string_view method, A&&... args) {
    return Call(Checked(object, method), method, std::forward<A>(args)...);
  }
  // Stops the page when the response has ended.
  void StopIfEnded() const;

  // The host objects themselves, for what the shortcuts above do not cover.
  HttpRequest& request() { return request_; }
  HttpResponse& response() { return response_; }
  HttpServer& server() { return server_; }
  HttpApplication& application() { return application_; }

 private:
  static Object& Checked(const ObjectRef& object, std::string_view method);

  HttpRequest& request_;
  HttpResponse& response_;
  HttpServer& server_;
  HttpApplication& application_;
};

using PageFunction = std::function<void(Page&)>;
// The page of an HTTP error status, for the host's own errors and a page's status
// without a body.
using ErrorPageFunction = std::function<std::string(int status)>;

// The pages of a site by path, letter case ignored ("/login.asp" finds "/Login.asp").
class PageRegistry {
 public:
  // Raises Error for a path that does not start with "/" or that has a page already.
  void Add(std::string_view path, PageFunction page);
  const PageFunction* Find(std::string_view path) const;

  // The site's own error page instead of the host's.
  void SetErrorPage(ErrorPageFunction page) { error_page_ = std::move(page); }
  std::string ErrorPage(int status) const {
    return error_page_ ? error_page_(status) : DefaultErrorPage(status);
  }

 private:
  std::map<std::string, PageFunction, std::less<>> pages_;  // by lower-case path
  ErrorPageFunction error_page_;
};

}  // namespace quorix::host
