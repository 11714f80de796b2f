// The host objects of one page request over HTTP: Request, Response, Server and
// Application as the library sees them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorix-host/cookie_signer.h"
#include "quorix-host/form_data.h"
#include "quorix/host.h"
#include "quorix/page_objects.h"

namespace quorix::host {

struct UploadedFile {
  std::string file_name;
  std::string content_type;
  std::string content;
};

// What the host read off the wire for one request.
struct RequestData {
  std::string method;
  std::string path;          // decoded: the running page
  std::string query_string;  // as sent, without "?"
  std::string remote_addr;
  Fields query;
  Fields form;  // url-encoded or multipart fields without a file
  std::vector<std::pair<std::string, UploadedFile>> files;
  Fields headers;
  Fields cookies;  // as sent: signed values
};

class HttpRequest final : public Request {
 public:
  HttpRequest(RequestData data, const CookieSigner& signer)
      : data_(std::move(data)), signer_(signer) {}

  std::string Form(std::string_view name) const override;
  std::string QueryString(std::string_view key) const override;
  // The plain value of a cookie whose signature holds; empty otherwise.
  std::string Cookies(std::string_view name) const override;
  // "Script_Name", "QUERY_STRING", "REQUEST_METHOD", "REMOTE_ADDR" and "HTTP_" with a
  // header's name (not the cookies, which pages read verified through Cookies).
  std::string ServerVariables(std::string_view name) const override;

  const RequestData& data() const { return data_; }
  const UploadedFile* File(std::string_view name) const;

 private:
  RequestData data_;
  const CookieSigner& signer_;
};

class HttpResponse final : public Response {
 public:
  void Write(std::string_view text) override;
  void End() override { ended_ = true; }
  bool Ended() const override { return ended_; }
  // Raises Error for a name that cannot be a cookie's; the value is any text.
  void SetCookie(std::string_view name, std::string_view value) override;
  void SetCharset(std::string_view charset) override;
  void SetCodePage(int code_page) override { code_page_ = code_page; }

  // The media type without its charset ("text/plain"); the default is "text/html".
  void SetContentType(std::string_view type);
  // Sends the browser to `url` and ends the response.
  void Redirect(std::string_view url);
  // 200 unless set; raises Error outside 200 to 599.
  void SetStatus(int status);
  // A header of the answer (Content-Disposition, say), replacing one of the same name.
  // Raises Error for a name that is no token or that the host writes itself
  // (Content-Type, Content-Length, Location, Set-Cookie, Transfer-Encoding,
  // Connection), and for a value with a control character.
  void SetHeader(std::string_view name, std::string_view value);

  int status() const { return status_; }
  const std::string& body() const { return body_; }
  const std::string& content_type() const { return content_type_; }
  const std::string& charset() const { return charset_; }
  const std::string& location() const { return location_; }
  const std::vector<std::pair<std::string, std::string>>& cookies() const { return cookies_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  std::string body_;
  bool ended_ = false;
  std::string content_type_ = "text/html";
  std::string charset_ = "utf-8";
  int code_page_ = 65001;
  std::string location_;
  int status_ = 200;
  std::vector<std::pair<std::string, std::string>> cookies_;  // in the order first set
  std::vector<std::pair<std::string, std::string>> headers_;  // in the order first set
};

class HttpServer final : public Server {
 public:
  HttpServer(std::string site_root, std::string script_name)
      : site_root_(std::move(site_root)), script_name_(std::move(script_name)) {}

  std::string MapPath(std::string_view path) override;
  // A library object ("QuorixExam." + class) is bound to the page with OnStartPage and
  // ended with the page; a platform object is only created.
  ObjectRef CreateObject(std::string_view name) override;

  // The context handed to OnStartPage; held weakly, as the context holds this server.
  void Attach(std::weak_ptr<ScriptingContext> context) { context_ = std::move(context); }
  // OnEndPage of every library object the page created, in the order created. All are
  // ended even when one raises; the first error is raised afterwards.
  void EndObjects();

 private:
  std::string site_root_;
  std::string script_name_;
  std::weak_ptr<ScriptingContext> context_;
  PageObjects objects_;
};

class HttpApplication final : public RequestApplication {
 public:
  explicit HttpApplication(const Fields& values) : values_(values) {}

  std::string Value(std::string_view name) const override { return JoinedValues(values_, name); }

 private:
  const Fields& values_;
};

}  // namespace quorix::host
