/*
 * Gives a page its request, response and server objects. The request side answers lookups by name,
 * ignoring case, from data already parsed, and passes cookies through the signer first. The
 * response side sends nothing: its setters check their input, raise Error on bad values and keep
 * the rest in fields. Redirect sets the ended flag, after which Write and SetCookie change nothing
 * while the other setters still take effect. The server side maps paths and creates objects tied
 * to the page's context.
 */
#include "quorix-host/http_objects.h"

#include <algorithm>

#include "quorix/error.h"
#include "quorix/site_path.h"

namespace quorix::host {
namespace {

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// A token of RFC 6265: no blanks, separators or control characters.
bool IsCookieName(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7f ||
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos;
  });
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be negative there, fall
    // below 0x20 and count as a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// "HTTP_USER_AGENT" names the header "User-Agent".
bool HeaderMatches(std::string_view header, std::string_view variable) {
  if (header.size() != variable.size()) return false;
  // Both sides are folded, so "User-Agent" and "USER_AGENT" each become "USER_AGENT"; 'a' (97)
  // less 32 is 'A' (65).
  const auto fold = [](char c) { return c == '-' ? '_' : c >= 'a' && c <= 'z' ? char(c - 32) : c; };
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (fold(header[i]) != fold(variable[i])) return false;
  }
  return true;
}

}  // namespace

std::string HttpRequest::Form(std::string_view name) const {
  return JoinedValues(data_.form, name);
}

std::string HttpRequest::QueryString(std::string_view key) const {
  return JoinedValues(data_.query, key);
}

std::string HttpRequest::Cookies(std::string_view name) const {
  for (const auto& [cookie, wire] : data_.cookies) {
    if (!EqualsIgnoreCase(cookie, name)) continue;
    // A browser may send a name twice (set for two paths): the first good one counts.
    if (auto value = signer_.Verify(cookie, wire)) return std::move(*value);
  }
  // An absent cookie and one whose copies all fail verification look the same to the page: an
  // empty string.
  return {};
}

std::string HttpRequest::ServerVariables(std::string_view name) const {
  if (EqualsIgnoreCase(name, "Script_Name")) return data_.path;
  if (EqualsIgnoreCase(name, "QUERY_STRING")) return data_.query_string;
  if (EqualsIgnoreCase(name, "REQUEST_METHOD")) return data_.method;
  if (EqualsIgnoreCase(name, "REMOTE_ADDR")) return data_.remote_addr;
  constexpr std::string_view kHeader = "HTTP_";
  // The raw Cookie header is withheld, as its values have not passed the signer; Cookies is the
  // way to read them. Unknown names also give an empty string.
  if (!StartsWithIgnoreCase(name, kHeader) || EqualsIgnoreCase(name, "HTTP_COOKIE")) return {};
  std::string joined;
  for (const auto& [header, value] : data_.headers) {
    if (!HeaderMatches(header, name.substr(kHeader.size()))) continue;
    // A header sent twice, with "a" and then "b", reads as "a, b".
    if (!joined.empty()) joined += ", ";
    joined += value;
  }
  return joined;
}

// The pointer leads into the request's own data, so it must not outlive that data; null means no
// such field.
const UploadedFile* HttpRequest::File(std::string_view name) const {
  for (const auto& [field, file] : data_.files) {
    if (EqualsIgnoreCase(field, name)) return &file;
  }
  return nullptr;
}

void HttpResponse::Write(std::string_view text) {
  if (!ended_) body_ += text;
}

void HttpResponse::SetCookie(std::string_view name, std::string_view value) {
  if (!IsCookieName(name)) {
    throw Error("Response.Cookies: '" + std::string(name) + "' cannot be a cookie name");
  }
  if (ended_) return;
  for (auto& cookie : cookies_) {
    // Names are compared exactly here, though Cookies ignores case: "Id" and "id" are kept as two
    // cookies.
    if (cookie.first == name) {
      cookie.second = value;
      return;
    }
  }
  cookies_.emplace_back(name, value);
}

void HttpResponse::SetCharset(std::string_view charset) {
  // The cookie name rule serves here too: it refuses the blanks and ';' that would let a charset
  // add further parameters to the content type.
  if (!IsCookieName(charset)) {
    throw Error("Response.Charset: '" + std::string(charset) + "' is not a character set name");
  }
  charset_ = charset;
}

void HttpResponse::SetContentType(std::string_view type) {
  // With ';' refused, "text/html; charset=utf-8" raises; the character set goes through
  // SetCharset.
  if (type.empty() || HasControl(type) || type.find(';') != std::string_view::npos) {
    throw Error("Response.ContentType: '" + std::string(type) + "' is not a media type");
  }
  content_type_ = type;
}

void HttpResponse::Redirect(std::string_view url) {
  if (url.empty() || HasControl(url)) throw Error("Response.Redirect: the address is not valid");
  location_ = url;
  // This doesn't stop the page's code, which runs on after the call; text written earlier stays in
  // the body.
  ended_ = true;
}

void HttpResponse::SetStatus(int status) {
  // Interim 1xx codes are refused, since this is the final answer; 200 and 599 both pass.
  if (status < 200 || status > 599) {
    throw Error("Response.Status: " + std::to_string(status) + " is not a status to answer");
  }
  status_ = status;
}

void HttpResponse::SetHeader(std::string_view name, std::string_view value) {
  static constexpr std::string_view kHostOwned[] = {"Content-Type",      "Content-Length",
                                                    "Location",          "Set-Cookie",
                                                    "Transfer-Encoding", "Connection"};
  bool owned = false;
  for (std::string_view host_owned : kHostOwned)
    owned = owned || EqualsIgnoreCase(name, host_owned);
  if (!IsCookieName(name) || owned) {
    throw Error("Response.AddHeader: '" + std::string(name) + "' cannot be set by a page");
  }
  // CR and LF count as control characters, so a value cannot end its line and begin another
  // header.
  if (HasControl(value))
    throw Error("Response.AddHeader: the value of " + std::string(name) +
                " holds a control character");
  for (auto& header : headers_) {
    if (EqualsIgnoreCase(header.first, name)) {
      // The first spelling of the name stays: "X-Mode" and then "x-mode" leaves one "X-Mode" with
      // the later value.
      header.second = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

std::string HttpServer::MapPath(std::string_view path) {
  return MapSitePath(site_root_, script_name_, path);
}

ObjectRef HttpServer::CreateObject(std::string_view name) {
  // Locking keeps the context alive during the call, and gives null once the page's context is
  // gone. Only "QuorixExam." names then raise; others are created with a null context.
  const std::shared_ptr<ScriptingContext> context = context_.lock();
  if (!context && StartsWithIgnoreCase(name, "QuorixExam.")) {
    throw Error("Server.CreateObject: the page of this server has ended");
  }
  return objects_.Create(name, Variant(ObjectRef(context)));
}

void HttpServer::EndObjects() { objects_.End(); }

}  // namespace quorix::host
