// A page's road through the host: its objects bound and ended with it, Response.End
// stopping it, the application lock released, and failures answered with 500.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "host/host_harness.h"
#include "quorix/error.h"
#include "quorix/page_context.h"

namespace quorix::testing {
namespace {

using host::Page;

// A method of the library writes, may end the response, and runs on to its return.
class Writer final : public Object {
 public:
  // Keeps a reference only, so the response must outlive the writer; the page below makes it a
  // local variable for that reason.
  explicit Writer(Response& response) : response_(response) {}
  std::string_view ClassName() const override { return "Writer"; }
  // Reads args[0] for any method name, so every call has to pass a text.
  Variant Invoke(std::string_view method, std::span<const Variant> args) override {
    response_.Write(args[0].ToText());
    // End returns here instead of leaving the method, so the lines below still run. The page
    // itself is stopped later, when the call returns to it.
    if (method == "Finish") response_.End();
    response_.Write("+");  // dropped once the response has ended
    return Variant("returned");
  }

 private:
  Response& response_;
};

TEST(PageEnd, StopsThePageOnceTheCallThatEndedTheResponseReturns) {
  // Counts the statements that must not be reached. It is atomic because pages run on the host's
  // threads, and declared before the host because they hold a reference to it.
  std::atomic<int> reached = 0;
  host::PageRegistry pages;
  pages.Add("/by-call", [&](Page& page) {
    Writer writer(page.response());
    page.Write("a");
    EXPECT_EQ(page.Call(writer, "Write", "b"), Variant("returned"));
    // The method returns normally, but page.Call does not: it ends the page, so neither the count
    // nor "d" follows.
    page.Call(writer, "Finish", "c");
    ++reached;
    page.Write("d");
  });
  pages.Add("/by-page", [&](Page& page) {
    page.Write("a");
    page.End();
  });
  pages.Add("/by-library", [&](Page& page) {
    const ObjectRef fun = page.CreateObject("QuorixExam.Cls_Fun");
    // The empty text is shorter than the minimum of 1, so the library writes the first message and
    // ends the response by itself.
    page.Call(fun, "ShowString", "", 1.0, 50.0, std::int16_t{0}, "请输入用户名！", "太长！");
    ++reached;
  });
  pages.Add("/redirect", [&](Page& page) {
    page.Write("not sent");
    // A redirect keeps what was written before it: the case below expects this text as the body of
    // the 302.
    page.Redirect("/Main.asp");
  });
  RunningHost host(std::move(pages));
  auto client = host.Client();
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  // In /by-call the page writes "a", the first call adds "b+" and the second "c"; its "+" comes
  // after the end and is dropped, which leaves "ab+c".
  const Case cases[] = {
      {"/by-call", 200, "ab+c"},
      {"/by-page", 200, "a"},
      {"/by-library", 200, "请输入用户名！"},
      {"/redirect", 302, "not sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = client->Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body);
  }
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(client->Get("/redirect")->get_header_value("Location"), "/Main.asp");
}

// Builds the objects of a page by hand, without a host, so that the binding can be looked at after
// each step on the test's own thread.
TEST(PageObjects, AreBoundWhenCreatedAndEndedWithThePage) {
  const host::CookieSigner signer(std::string(32, 's'));
  const host::Fields no_values;
  const auto request = std::make_shared<host::HttpRequest>(host::RequestData{}, signer);
  const auto response = std::make_shared<host::HttpResponse>();
  const auto server = std::make_shared<host::HttpServer>("/tmp", "/page.asp");
  const auto application = std::make_shared<host::HttpApplication>(no_values);
  const auto context = std::make_shared<ScriptingContext>(
      request, response, std::make_shared<Session>(), server, application);
  // The server needs the context before it can create a library object; the next test shows the
  // error without it.
  server->Attach(context);
  // Set to another value first, so that the utf-8 found below can only come from the binding.
  response->SetCharset("gbk");

  // A platform object is only created; a library object is bound at once.
  const ObjectRef file_system = server->CreateObject("Scripting.FileSystemObject");
  EXPECT_EQ(page::Current().request, nullptr);
  // The name is in lower case here and mixed case below; both must find the library's class.
  const ObjectRef fun = server->CreateObject("quorixexam.cls_fun");
  EXPECT_EQ(page::Current().request, request);
  EXPECT_EQ(page::Current().response, response);
  EXPECT_EQ(response->charset(), "utf-8");
  const ObjectRef exam = server->CreateObject("QuorixExam.Cls_Exam");

  // fun and exam are still held at this point, so it is EndObjects that unbinds them and not their
  // destruction.
  server->EndObjects();
  EXPECT_EQ(page::Current().request, nullptr);
  EXPECT_EQ(page::Current().scripting_context, nullptr);
}

TEST(PageObjects, CannotBeCreatedOnceThePageIsGone) {
  const auto server = std::make_shared<host::HttpServer>("/tmp", "/page.asp");
  EXPECT_THROW(server->CreateObject("QuorixExam.Cls_Fun"), Error);
}

TEST(PageObjects, LeaveNoContextOnTheThreadForTheNextRequest) {
  host::PageRegistry pages;
  pages.Add("/create", [](Page& page) {
    page.response().SetCharset("gbk");
    page.CreateObject("QuorixExam.Cls_Fun");
    page.CreateObject("QuorixExam.Cls_Exam");
    // Compares addresses, so an equal but different request object would not pass.
    page.Write(page::Current().request.get() == &page.request() ? "bound" : "other");
  });
  pages.Add("/probe",
            [](Page& page) { page.Write(page::Current().request ? "bound" : "unbound"); });
  RunningHost host(std::move(pages));
  // One keep-alive connection: both requests run on the same thread.
  auto client = host.Client();
  // This page runs first to leave something behind if it can. /probe creates no object, so a
  // request found there would be a leftover.
  const auto created = client->Get("/create");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->body, "bound");
  EXPECT_EQ(created->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client->Get("/probe")->body, "unbound");
}

// Each of the first four pages leaves the lock held in its own way: by returning, by one UnLock
// too few, by an exception and by End. /locked then shows that the lock is free again.
TEST(ApplicationLock, IsReleasedWhenTheRequestEndsStillHoldingIt) {
  host::PageRegistry pages;
  pages.Add("/forget", [](Page& page) { page.application().Lock(); });
  // Locks nest: one UnLock takes back one of the two, so the request still holds the lock when it
  // ends.
  pages.Add("/twice", [](Page& page) {
    page.application().Lock();
    page.application().Lock();
    page.application().UnLock();
  });
  pages.Add("/fail", [](Page& page) {
    page.application().Lock();
    throw Error("failed under the lock");
  });
  pages.Add("/end", [](Page& page) {
    page.application().Lock();
    page.End();
  });
  pages.Add("/locked", [](Page& page) {
    // Gives the lock back at the end of the scope, so this page leaves nothing for the host to
    // release.
    ApplicationLock lock(page.application());
    page.Write("ok");
  });
  RunningHost host(std::move(pages));
  for (const char* path : {"/forget", "/twice", "/fail", "/end"}) {
    SCOPED_TRACE(path);
    // Asks only for an answer of some kind, since /fail is answered with an error status.
    ASSERT_TRUE(host.Client()->Get(path));
    // Another connection, so another thread: it would wait forever for a lock not freed.
    const auto locked = host.Client()->Get("/locked");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->body, "ok");
  }
  int notes = 0;
  for (const std::string& line : host.LogLines()) {
    notes += line.find("ended holding the application lock; released") != std::string::npos;
  }
  // One note for each of the four paths; the four visits to /locked must add none.
  EXPECT_EQ(notes, 4);
}

TEST(PageFailure, AnswersAGenericPageAndLogsTheDetail) {
  host::PageRegistry pages;
  pages.Add("/library-error", [](Page& page) {
    // The text and the cookie are set before the failure to show that both are discarded: the
    // answer is the plain error page without Set-Cookie.
    page.Write("partial output");
    page.SetCookie("Users_Paper", "1");
    throw Error("database said: no such table 42");
  });
  pages.Add("/std-error", [](Page&) { throw std::runtime_error("out of range 43"); });
  // An int has no what(), so the log can only say that something else was thrown.
  pages.Add("/odd-throw", [](Page&) { throw 44; });
  pages.Add("/bad-call",
            [](Page& page) { page.Call(page.CreateObject("QuorixExam.Cls_Fun"), "NoSuchMethod"); });
  RunningHost host(std::move(pages));
  struct Case {
    const char* path;
    const char* logged;
  };
  const Case cases[] = {
      {"/library-error", "error in page /library-error: database said: no such table 42"},
      {"/std-error", "error in page /std-error: out of range 43"},
      {"/odd-throw", "error in page /odd-throw: an exception that is not an std::exception"},
      {"/bad-call", "error in page /bad-call: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = host.Client()->Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(result->body, ErrorPageOf(500));
    EXPECT_FALSE(result->has_header("Set-Cookie"));
    // The host is still running when its log is read, so the detail has to be written by the time
    // the client has the answer.
    bool found = false;
    for (const std::string& line : host.LogLines())
      found |= line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(found);
  }
}

TEST(PageHeaders, ArePassedOnExceptThoseTheHostWritesAndValuesWithControls) {
  host::PageRegistry pages;
  pages.Add("/download", [](Page& page) {
    page.Header("Content-Disposition", "attachment; filename=\"a.txt\"");
    page.Header("x-content-type-options", "sniff");
    page.Header("X-Content-Type-Options", "nosniff");  // the same header, replaced
    page.Write("file");
  });
  // The first four headers have to be refused in any letter case. The last two would break the
  // header block: a name with a space, and a value whose line break would start a header of its
  // own.
  const std::pair<const char*, const char*> refused[] = {
      {"Content-Type", "text/html"},
      {"content-length", "1"},
      {"Set-Cookie", "a=b"},
      {"Location", "/x"},
      {"Bad Name", "v"},
      {"X-Split", "a\r\nSet-Cookie: b"},
  };
  for (const auto& [name, value] : refused) {
    // The request loop below builds the path with the same expression, so both must change
    // together.
    pages.Add(std::string("/refused-") + std::to_string(&name - &refused[0].first),
              [name = std::string(name), value = std::string(value)](Page& page) {
                page.Header(name, value);
              });
  }
  RunningHost host(std::move(pages));
  const auto answer = host.Client()->Get("/download");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Content-Disposition"), "attachment; filename=\"a.txt\"");
  EXPECT_EQ(answer->get_header_value_count("X-Content-Type-Options"), 1u);
  EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(answer->body, "file");
  for (const auto& [name, value] : refused) {
    const auto result =
        host.Client()->Get(std::string("/refused-") + std::to_string(&name - &refused[0].first));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 500) << name;
  }
}

TEST(HostStop, FinishesTheRequestUnderWayAndTakesNoMore) {
  // Fulfilled by the page once it runs. A second set_value would throw, so the page can serve only
  // one request.
  std::promise<void> started;
  host::PageRegistry pages;
  pages.Add("/slow", [&](Page& page) {
    started.set_value();
    // Keeps the request open long enough for Stop to be called in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    page.Write("finished");
  });
  RunningHost host(std::move(pages));
  // The client needs a thread of its own, because Get blocks until the answer while this thread
  // stops the host.
  auto slow = std::async(std::launch::async, [&] { return host.Client()->Get("/slow"); });
  // Without this wait Stop could come before the request had reached the page, and the test would
  // show nothing about work under way.
  started.get_future().wait();
  host.Stop();
  const auto result = slow.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "finished");
  // An empty Result means that no exchange took place; an error page from the host would fail
  // here.
  EXPECT_FALSE(host.Client()->Get("/slow"));
}

}  // namespace
}  // namespace quorix::testing
