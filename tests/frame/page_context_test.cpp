// The shared page context: every object of a thread reads one record, bound by any
// OnStartPage and cleared by any OnEndPage.
#include "quorix/page_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "quorix/error.h"
#include "quorix/memory_host.h"
#include "support/test_support.h"

namespace quorix {
namespace {

TEST(PageContextTest, EveryClassBindsTheResponseToUtf8) {
  testing::TestSite site;
  for (const char* progid : {"QuorixExam.Cls_Fun", "QuorixExam.Cls_Fso", "QuorixExam.Cls_Paper",
                             "QuorixExam.Cls_Question", "QuorixExam.Cls_Exam"}) {
    MemoryPage page(site.Input());
    ObjectRef object = CreateObject(progid);
    Call(*object, "OnStartPage", page.Context());
    EXPECT_EQ(page.Output().charset, "utf-8") << progid;
    EXPECT_EQ(page.Output().code_page, 65001) << progid;
    EXPECT_EQ(
        &CurrentResponse(),
        std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject())->response().get());
    Call(*object, "OnEndPage");
    EXPECT_EQ(page::Current().scripting_context, nullptr) << progid;
  }
}

TEST(PageContextTest, TwoObjectsOfOnePageShareTheContext) {
  testing::TestSite site;
  MemoryPage page(site.Input());
  ObjectRef fun = CreateObject("QuorixExam.Cls_Fun");
  ObjectRef exam = CreateObject("QuorixExam.Cls_Exam");
  Call(*fun, "OnStartPage", page.Context());
  Call(*exam, "OnStartPage", page.Context());
  const PageContext& bound = page::Current();
  ASSERT_NE(bound.request, nullptr);
  CurrentResponse().Write("one response");
  EXPECT_EQ(page.Output().body, "one response");

  // Once any object has ended the page, the others are without context too.
  Call(*exam, "OnEndPage");
  for (auto* member :
       {static_cast<const void*>(bound.scripting_context.get()),
        static_cast<const void*>(bound.request.get()),
        static_cast<const void*>(bound.response.get()),
        static_cast<const void*>(bound.session.get()), static_cast<const void*>(bound.server.get()),
        static_cast<const void*>(bound.application.get())}) {
    EXPECT_EQ(member, nullptr);
  }
  EXPECT_THROW(CurrentResponse(), Error);
  EXPECT_THROW(CurrentRequest(), Error);
  // Ending again, or ending an object whose slots were never used, has no effect.
  EXPECT_NO_THROW(Call(*fun, "OnEndPage"));
  EXPECT_NO_THROW(Call(*exam, "OnEndPage"));
}

TEST(PageContextTest, EachThreadHasItsOwnRecord) {
  testing::TestSite site;
  MemoryPage page(site.Input());
  ObjectRef fun = CreateObject("QuorixExam.Cls_Fun");
  Call(*fun, "OnStartPage", page.Context());
  bool other_thread_bound = true;
  std::thread([&] { other_thread_bound = page::Current().response != nullptr; }).join();
  EXPECT_FALSE(other_thread_bound);
  EXPECT_NE(page::Current().response, nullptr);
  Call(*fun, "OnEndPage");
}

TEST(PageContextTest, AMethodAfterItsOwnEndRaisesEvenWhenThePageIsBoundAgain) {
  testing::TestSite site;
  const struct {
    const char* progid;
    const char* method;
  } cases[] = {{"QuorixExam.Cls_Question", "QuestionDel"},
               {"QuorixExam.Cls_Question", "ImporDo"},
               {"QuorixExam.Cls_Exam", "UsersLogin"},
               {"QuorixExam.Cls_Paper", "PaperAdd"}};
  for (const auto& c : cases) {
    MemoryPage page(site.Input());
    ObjectRef object = CreateObject(c.progid);
    ObjectRef fun = CreateObject("QuorixExam.Cls_Fun");
    Call(*object, "OnStartPage", page.Context());
    Call(*object, "OnEndPage");
    Call(*fun, "OnStartPage", page.Context());  // the thread's context is bound again
    EXPECT_THROW(Call(*object, c.method), Error) << c.progid << "." << c.method;
    Call(*fun, "OnEndPage");
  }
}

TEST(PageContextTest, OnStartPageRefusesWhatIsNotAContext) {
  ObjectRef fun = CreateObject("QuorixExam.Cls_Fun");
  EXPECT_THROW(Call(*fun, "OnStartPage", "text"), Error);
  EXPECT_THROW(Call(*fun, "OnStartPage", CreateObject("QuorixExam.Cls_Fun")), Error);
}

TEST(PageContextTest, AdministrationClassesOpenTheMainDatabaseAtStart) {
  testing::TestSite site;
  for (const char* progid : {"QuorixExam.Cls_Paper", "QuorixExam.Cls_Question"}) {
    PageInput input = site.Input();
    input.application["ConnStr"] = "sqlite:" + (site.root() / "missing.db").string();
    MemoryPage page(input);
    ObjectRef object = CreateObject(progid);
    try {
      Call(*object, "OnStartPage", page.Context());
      ADD_FAILURE() << progid << " did not open the main database";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("missing.db' does not exist"), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(site.root() / "missing.db"));
    Call(*object, "OnEndPage");
  }
  // The exam class opens it only in its methods.
  PageInput input = site.Input();
  input.application["ConnStr"] = "";
  MemoryPage page(input);
  ObjectRef exam = CreateObject("QuorixExam.Cls_Exam");
  EXPECT_NO_THROW(Call(*exam, "OnStartPage", page.Context()));
  Call(*exam, "OnEndPage");
}

TEST(SiteLockTest, ARequestThatStillHoldsTheLockReleasesItAtItsEnd) {
  testing::TestSite site;
  auto first = std::make_unique<MemoryPage>(site.Input());
  Application& application =
      *std::dynamic_pointer_cast<ScriptingContext>(first->Context().ToObject())->application();
  application.Lock();
  application.Lock();  // taken twice by one request
  bool second_got_it = false;
  std::thread waiter([&] {
    MemoryPage second(site.Input());
    auto& app =
        *std::dynamic_pointer_cast<ScriptingContext>(second.Context().ToObject())->application();
    ApplicationLock guard(app);
    second_got_it = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_got_it);
  EXPECT_TRUE(first->End());  // held, and now released
  waiter.join();
  EXPECT_TRUE(second_got_it);
}

TEST(SiteLockTest, NoLockIsTakenAfterTheRequestEnded) {
  testing::TestSite site;
  MemoryPage page(site.Input());
  Application& application =
      *std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject())->application();
  {
    ApplicationLock guard(application);
    // The request ends inside the guard's scope: the guard then leaves quietly.
    EXPECT_TRUE(page.End());
  }
  EXPECT_THROW(application.Lock(), Error);
  // Another request gets the lock at once.
  MemoryPage other(site.Input());
  auto& next =
      *std::dynamic_pointer_cast<ScriptingContext>(other.Context().ToObject())->application();
  ApplicationLock guard(next);
  EXPECT_TRUE(other.End());
}

TEST(SiteLockTest, TheGuardReleasesWhenTheWriteRaises) {
  testing::TestSite site;
  MemoryPage page(site.Input());
  Application& application =
      *std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject())->application();
  try {
    ApplicationLock guard(application);
    site.db().Execute("INSERT INTO NoSuchTable VALUES (1)");
    ADD_FAILURE() << "the insert did not raise";
  } catch (const Error&) {
  }
  EXPECT_FALSE(page.End());
  EXPECT_THROW(application.UnLock(), Error);  // not held any more
}

}  // namespace
}  // namespace quorix

namespace quorix {
namespace {

TEST(MemoryHostTest, RequestValuesAsAPageReadsThem) {
  PageInput input;
  input.form["Many"] = {"v1", "v2", "v3"};
  input.form["One"] = {"x"};
  input.cookies["Users_Paper"] = "12";
  input.query["Id"] = "3";
  input.server_variables["Script_Name"] = "/list.asp";
  MemoryPage page(input);
  auto context = std::dynamic_pointer_cast<ScriptingContext>(page.Context().ToObject());
  const Request& request = *context->request();
  EXPECT_EQ(request.Form("Many"), "v1, v2, v3");
  EXPECT_EQ(request.Form("one"), "x");
  EXPECT_EQ(request.Form("Absent"), "");
  EXPECT_EQ(request.Cookies("Users_Paper"), "12");
  EXPECT_EQ(request.QueryString("Id"), "3");
  EXPECT_EQ(request.ServerVariables("SCRIPT_NAME"), "/list.asp");
  EXPECT_EQ(request.ServerVariables("QUERY_STRING"), "");

  Response& response = *context->response();
  response.Write("a");
  response.SetCookie("Users_Id", "3");
  response.SetCookie("ExamType", "1");
  response.End();
  response.Write("b");  // nothing more is sent once the response has ended
  EXPECT_EQ(page.Output().body, "a");
  EXPECT_TRUE(page.Output().ended);
  const std::vector<std::pair<std::string, std::string>> cookies = {{"Users_Id", "3"},
                                                                    {"ExamType", "1"}};
  EXPECT_EQ(page.Output().cookies, cookies);
}

}  // namespace
}  // namespace quorix
