// The site's write paths with each database call failing in turn, through the pages: an
// exam's start, an autosave, a hand-in, a teacher's marks and an import of the student
// list. The request of the write is made ready on a site as a browser gets there; then
// it is sent to a copy of that site whose main database is on the faulty backend, with
// the k-th call failing, k = 1, 2, 3 … until it completes. After every failure the page
// answered with an error, the application lock is free, the site's tables hold all of
// the write or none of it, and the same request sent again ends as a clean run does.
#include "support/fault_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quorix/host.h"
#include "site/admin_session.h"
#include "site/site_host.h"
#include "store/site_data.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// The request of a write, as the browser that got there sends it.
struct WriteRequest {
  std::string path;
  CookieJar jar;
  Params form;
  FormParts parts;  // a multipart post when not empty
};

// A host in this process that serves only the page of the write, on a main database of
// its own and the cookie secret of the site that made the request ready; it keeps its
// log. The page runs as the faults' page thread.
class FaultHost {
 public:
  FaultHost(const std::string& path, const std::string& conn_str, const SiteHost& site,
            const fs::path& static_dir) {
    host::PageRegistry all, pages;
    site::RegisterPages(all);
    const host::PageFunction* page = all.Find(path);
    if (page == nullptr) throw std::runtime_error("the site has no page " + path);
    pages.Add(path, [page = *page](host::Page& scope) {
      const FaultyPageThread counted;
      page(scope);
    });
    host::Settings settings;
    settings.listen_host = "127.0.0.1";
    settings.listen_port = 0;
    settings.site = static_dir.string();
    settings.conn_str = conn_str;
    settings.conn_str2 = site.ConnStr2();  // the exam databases, which these writes only read
    settings.secret_file = site.SecretFile();
    settings.threads = 2;
    settings.io_threads = 1;
    host_ =
        std::make_unique<host::HttpHost>(settings, std::move(pages), [this](std::string_view line) {
          const std::lock_guard lock(mutex_);
          log_ += line;
        });
    port_ = host_->Bind();
    runner_ = std::thread([this] { host_->Run(); });
  }
  ~FaultHost() {
    host_->Stop();
    runner_.join();
  }
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  Result Send(const WriteRequest& request) {
    HttpClient client(port_, std::chrono::seconds(20));
    const Headers cookies{{"Cookie", request.jar.Header()}};
    return request.parts.empty() ? client.Post(request.path, cookies, request.form)
                                 : client.Post(request.path, cookies, request.parts);
  }
  std::string Log() {
    const std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::string log_;
  std::unique_ptr<host::HttpHost> host_;
  int port_ = 0;
  std::thread runner_;
};

// One write path: the pages that lead up to it on the site, answering its request; how
// its page tells of success; the columns that two runs fill differently.
struct SiteWrite {
  std::string name;
  std::function<WriteRequest(SiteHost&)> arrange;
  std::function<bool(const HttpAnswer&)> done;
  std::set<std::string, std::less<>> varying;
};

void PrintTo(const SiteWrite& write, std::ostream* out) { *out << write.name; }

// The columns of the clock, which differ between two runs of one write.
std::set<std::string, std::less<>> Clock(std::set<std::string, std::less<>> more = {}) {
  more.insert({"SiteAttempt_Started", "SiteAnswer_Saved", "SiteResult_Time", "SiteMark_Time"});
  return more;
}

// The demo student, logged in, with paper 1 chosen.
CookieJar Student(SiteHost& site) {
  CookieJar jar;
  const auto login = site.Post(
      "/Login.asp", {{"Users_LoginName", "student"}, {"Users_LoginPass", "student123"}}, jar);
  EXPECT_TRUE(login && login->body == "登录成功！");
  site.Post("/Main.asp", {{"Paper_Id", "1"}}, jar);
  return jar;
}

// The attempt under way after a start, and the questions of its sheet in order.
struct Sheet {
  std::string attempt;
  std::vector<std::string> questions;  // the ids
};

Sheet Started(SiteHost& site, CookieJar& jar) {
  const auto start = site.Post("/Exam.asp", {}, jar);
  EXPECT_TRUE(start && start->status == 302);
  const std::string body = site.Get("/Exam.asp", jar)->body;
  Sheet sheet{Between(body, "data-attempt=\"", "\""), {}};
  static const std::regex kField("name=\"QuestionA([0-9]+)\"");
  std::set<std::string> seen;
  for (std::sregex_iterator it(body.begin(), body.end(), kField), end; it != end; ++it) {
    if (seen.insert((*it)[1]).second) sheet.questions.push_back((*it)[1]);
  }
  EXPECT_GE(sheet.questions.size(), 3u);
  return sheet;
}

// The hand-in of every question answered "A", the first one saved before.
WriteRequest HandIn(SiteHost& site) {
  CookieJar jar = Student(site);
  const Sheet sheet = Started(site, jar);
  site.Post("/Save.asp", {{"Attempt", sheet.attempt}, {"QuestionA" + sheet.questions[0], "B"}},
            jar);
  WriteRequest request{"/Submit.asp", jar, {{"TimeOutDo", "0"}, {"Attempt", sheet.attempt}}, {}};
  for (const std::string& id : sheet.questions) request.form.emplace_back("QuestionA" + id, "A");
  return request;
}

constexpr const char* kAdminPassword = "pw-admin-0001";

AdminSession Administrator(SiteHost& site) {
  site::SiteData data(site.ConnStr(), site.ConnStr2());
  data.admins.Add("admin", kAdminPassword, 1);
  return AdminSession(site, "admin", kAdminPassword);
}

const SiteWrite kWrites[] = {
    {"Start",
     [](SiteHost& site) {
       return WriteRequest{"/Exam.asp", Student(site), {}, {}};
     },
     [](const HttpAnswer& a) {
       return a.status == 302 && a.get_header_value("Location") == "/Exam.asp";
     },
     // The drawing and the order of its options are random.
     Clock({"SiteAttempt_Questions", "SiteSheet_Html"})},
    {"Autosave",
     [](SiteHost& site) {
       CookieJar jar = Student(site);
       const Sheet sheet = Started(site, jar);
       site.Post("/Save.asp",
                 {{"Attempt", sheet.attempt}, {"QuestionA" + sheet.questions[0], "旧"}}, jar);
       return WriteRequest{"/Save.asp",
                           jar,
                           {{"Attempt", sheet.attempt},
                            {"QuestionA" + sheet.questions[0], "新"},
                            {"QuestionA" + sheet.questions[1], "乙"},
                            {"QuestionA" + sheet.questions[2], "丙"}},
                           {}};
     },
     [](const HttpAnswer& a) { return a.status == 200 && a.body.starts_with("{\"saved\":"); },
     Clock()},
    {"HandIn", HandIn,
     [](const HttpAnswer& a) {
       return a.status == 302 && a.get_header_value("Location").starts_with("/Result.asp?Id=");
     },
     Clock()},
    {"Marking",
     [](SiteHost& site) {
       WriteRequest hand_in = HandIn(site);
       const auto handed = site.Post(hand_in.path, hand_in.form, hand_in.jar);
       EXPECT_TRUE(handed && handed->status == 302);
       AdminSession admin = Administrator(site);
       // The teacher sees the answers first, as one does before marking them.
       const auto marking = site.Get("/admin/Marking.asp?Paper=1", admin.jar);
       EXPECT_TRUE(marking && marking->status == 200);
       WriteRequest request{
           "/admin/MarkSave.asp", admin.jar, {{"CsrfToken", admin.token}, {"Paper", "1"}}, {}};
       const QueryResult waiting = site.db().backend().Query(
           "SELECT SiteResult_Id, Question_Id FROM SiteMark WHERE SiteMark_ByHand = 1", {});
       EXPECT_GE(waiting.rows.size(), 2u) << "the demo paper has a short answer and a task";
       for (const auto& row : waiting.rows) {
         const std::string key = row[0].ToText() + "_" + row[1].ToText();
         request.form.emplace_back("Mark_" + key, "1");
         request.form.emplace_back("Comment_" + key, "评语" + key);
       }
       return request;
     },
     [](const HttpAnswer& a) { return a.status == 200 && a.body == "评分保存成功！"; }, Clock()},
    {"StudentImport",
     [](SiteHost& site) {
       AdminSession admin = Administrator(site);
       const auto own = site.db().backend().Query(
           "SELECT Classes_Name, Department_Name FROM StudentList WHERE Student_LoginName = "
           "'student'",
           {});
       // Two new students in a new class of a new department, and the demo student's
       // password changed.
       const std::string csv =
           "LoginName,Password,Name,Class,Department\r\n"
           "s2026001,pw-1,李四,新一班,新学院\r\n"
           "s2026002,pw-2,王五,新一班,新学院\r\n"
           "student,pw-new,张三," +
           own.rows.at(0)[0].ToText() + "," + own.rows.at(0)[1].ToText() + "\r\n";
       return WriteRequest{"/admin/StudentImport.asp",
                           admin.jar,
                           {},
                           {{"CsrfToken", admin.token, "", ""},
                            {"Step", "Store", "", ""},
                            {"File", csv, "list.csv", "text/csv"}}};
     },
     [](const HttpAnswer& a) {
       return a.status == 200 && a.body.find("导入成功！保存了3名考生。") != std::string::npos;
     },
     Clock()},
};

class SiteFaults : public ::testing::TestWithParam<SiteWrite> {};

TEST_P(SiteFaults, EveryFailureLeavesAllOfTheWriteOrNone) {
  // The faulty backend forwards to SQLite files; the PostgreSQL run has nothing to add.
  if (OnPostgres()) GTEST_SKIP() << "SQLite's fault backend";
  const SiteWrite& write = GetParam();
  SiteHost site;
  site.db().Execute("UPDATE Paper SET Paper_Check = 0");  // a sheet may leave answers open
  const WriteRequest request = write.arrange(site);
  ASSERT_FALSE(::testing::Test::HasFailure()) << "the pages before the write failed";

  TempDir copies;
  const fs::path static_dir = copies.path() / "static";
  fs::create_directory(static_dir);
  const std::string original = copies.File("original.db");
  const Variant into[] = {Variant(original)};
  site.db().Execute("VACUUM INTO ?", into);
  const auto snapshot = [&](const std::string& file) {
    Connection db;
    db.Open("sqlite:" + file);
    return SnapshotOf(db, write.varying);
  };
  const Snapshot before = snapshot(original);
  // Each run on a copy of its own, so that nothing a run left in the process (a hand-in
  // kept for its retry, a tables check) belongs to the next.
  int runs = 0;
  const auto copy = [&] {
    const fs::path folder = copies.path() / ("run" + std::to_string(runs++));
    fs::create_directory(folder);
    fs::copy_file(original, folder / "main.db");
    return (folder / "main.db").string();
  };

  PageFaults faults;
  Snapshot clean;
  {
    const std::string file = copy();
    FaultHost host(request.path, FaultyConnStr("sqlite:" + file), site, static_dir);
    const auto answer = host.Send(request);
    ASSERT_TRUE(answer && write.done(*answer)) << (answer ? answer->body : "(no answer)") << "\n"
                                               << host.Log();
    clean = snapshot(file);
  }
  ASSERT_NE(clean, before) << "the clean run wrote nothing";

  // One run with the k-th call failing; answers whether the sweep goes on.
  const auto run = [&](FaultHost& host, const std::string& file, std::int64_t k) {
    faults.Arm(k);
    const auto answer = host.Send(request);
    const bool failed = faults.Fired();
    faults.Arm(0);
    if (!answer) {
      ADD_FAILURE() << "no answer with a fault at call " << k;
      return false;
    }
    const Snapshot now = snapshot(file);
    if (!failed) {
      EXPECT_TRUE(write.done(*answer)) << answer->status << " " << answer->body;
      EXPECT_EQ(now, clean) << "a run without a fault differs from the clean run:\n"
                            << Difference(clean, now);
      return false;
    }
    SCOPED_TRACE("fault at call " + std::to_string(k));
    const std::string log = host.Log();
    EXPECT_FALSE(write.done(*answer)) << "the failure was answered as a success";
    EXPECT_GE(answer->status, 500) << answer->body;
    EXPECT_NE(log.find("injected database fault"), std::string::npos)
        << "the fault did not reach the page:\n"
        << log;
    EXPECT_EQ(log.find("ended holding the application lock"), std::string::npos) << log;
    EXPECT_TRUE(SiteLock::Process().HeldBy(nullptr)) << "the application lock is held";
    EXPECT_TRUE(now == before || now == clean) << "the site holds part of the write:\n"
                                               << Difference(before, now);

    const auto retry = host.Send(request);
    EXPECT_TRUE(retry && write.done(*retry))
        << "the write sent again fails: " << (retry ? retry->body : "(no answer)");
    const Snapshot again = snapshot(file);
    EXPECT_EQ(again, clean) << "the write sent again ends elsewhere than a clean run:\n"
                            << Difference(clean, again);
    return !::testing::Test::HasFailure();
  };
  std::int64_t k = 1;
  for (bool go_on = true; go_on; ++k) {
    const std::string file = copy();
    {
      FaultHost host(request.path, FaultyConnStr("sqlite:" + file), site, static_dir);
      go_on = run(host, file, k);
    }
    // The copy goes once its pooled handles are closed.
    CloseIdleConnections();
    fs::remove_all(fs::path(file).parent_path());
  }
  // k is one past the run that met no fault.
  ::testing::Test::RecordProperty("calls", std::to_string(k - 2));
  EXPECT_GT(k, 2) << "no database call was failed";
}

INSTANTIATE_TEST_SUITE_P(Writes, SiteFaults, ::testing::ValuesIn(kWrites),
                         [](const auto& write) { return write.param.name; });

}  // namespace
}  // namespace quorix::testing
