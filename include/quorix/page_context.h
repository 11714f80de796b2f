// The per-thread record of the current page's host objects, shared by every object of
// the library on that thread.
#pragma once

#include <memory>

#include "quorix/host.h"

namespace quorix {

struct PageContext {
  ObjectRef scripting_context;
  std::shared_ptr<Request> request;
  std::shared_ptr<Response> response;
  std::shared_ptr<Session> session;
  std::shared_ptr<Server> server;
  std::shared_ptr<Application> application;
};

namespace page {

// The record of this thread.
PageContext& Current();

// OnStartPage's common steps: bind the six references from the scripting context
// (raises Error when the variant is not one) and set the response to UTF-8.
void Bind(const Variant& scripting_context);
// OnEndPage's common step: clear the six references, the scripting context first.
void Clear();

// Keeps this thread's page context for the scope: a page that runs a library object on
// a page of its own (OnStartPage binds that page, OnEndPage clears it) gets its own
// objects' context back at the end.
class KeptContext {
 public:
  KeptContext() : kept_(Current()) {}
  ~KeptContext() { Current() = std::move(kept_); }
  KeptContext(const KeptContext&) = delete;
  KeptContext& operator=(const KeptContext&) = delete;

 private:
  PageContext kept_;
};

}  // namespace page

// The bound host objects; each raises Error when the thread has no page context.
Request& CurrentRequest();
Response& CurrentResponse();
Server& CurrentServer();
Application& CurrentApplication();

}  // namespace quorix
