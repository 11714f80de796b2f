/*
 * Keeps the host objects of the page now running, one set per thread, so code deep in a page can
 * reach them without passing them along. Bind fills the set from the scripting context and Clear
 * empties it; between the two, the Current functions return references, and outside that span they
 * raise.
 */
#include "quorix/page_context.h"

namespace quorix {
namespace {

thread_local PageContext current_page;

[[noreturn]] void ThrowUnbound(const char* member) {
  throw Error(std::string("No page context on this thread: ") + member +
              " is not bound (OnStartPage has not run, or OnEndPage has)");
}

template <class T>
T& Bound(const std::shared_ptr<T>& member, const char* name) {
  if (!member) ThrowUnbound(name);
  return *member;
}

}  // namespace

namespace page {

PageContext& Current() { return current_page; }

void Bind(const Variant& scripting_context) {
  ObjectRef object = scripting_context.ToObject();
  auto context = std::dynamic_pointer_cast<ScriptingContext>(object);
  if (!context) throw Error("OnStartPage: the argument is not the host's scripting context");
  PageContext& page = current_page;
  page.scripting_context = context;
  page.request = context->request();
  page.response = context->response();
  page.session = context->session();
  page.server = context->server();
  page.application = context->application();
  // Bound raises if the host gave no response, so the next line can use it unchecked. 65001 is the
  // code page of UTF-8, matching the charset.
  Bound(page.response, "Response").SetCharset("utf-8");
  page.response->SetCodePage(65001);
}

// Without this the thread would keep the finished request's objects alive and offer them to later
// code.
void Clear() {
  PageContext& page = current_page;
  page.scripting_context.reset();
  page.request.reset();
  page.response.reset();
  page.session.reset();
  page.server.reset();
  page.application.reset();
}

}  // namespace page

Request& CurrentRequest() { return Bound(current_page.request, "Request"); }
Response& CurrentResponse() { return Bound(current_page.response, "Response"); }
Server& CurrentServer() { return Bound(current_page.server, "Server"); }
Application& CurrentApplication() { return Bound(current_page.application, "Application"); }

}  // namespace quorix
