// Open files: a database handle opened read-only is not kept for writes, and the
// host under a low open-file limit refuses or delays some of many clients but serves
// everyone again once they are gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "host/host_harness.h"
#include "quorix/database.h"
#include "quorix/error.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// Runs `steps` in a child process and answers what it reported: empty when it passed.
// Root may write any file, so the child drops to "nobody" then and owns `dir`.
std::string InChildWithoutRoot(const fs::path& dir, const std::function<void()>& steps) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      EXPECT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  }
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    std::string failure;
    try {
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        throw Error("cannot become nobody");
      }
      steps();
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "failed";
    }
    if (!failure.empty() && ::write(report[1], failure.data(), failure.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(report[1]);
  const std::string failure = ReadAll(report[0]);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not finish";
  return failure;
}

TEST(DatabaseFiles, AHandleOpenedReadOnlyIsNotKeptForWrites) {
  TempDir dir;
  const std::string file = dir.File("main.db");
  CreateDatabase(file, "CREATE TABLE T (a INTEGER);");
  const std::string failure = InChildWithoutRoot(dir.path(), [&] {
    {
      // The write-ahead log and its index are made now, writable, and stay. (Under
      // another name of the file, so that its idle handle is not the one taken next.)
      Connection first;
      first.Open("sqlite:" + dir.File(".") + "/main.db");
      first.Execute("INSERT INTO T VALUES (0)");
    }
    ::chmod(file.c_str(), 0444);
    {
      Connection connection;
      connection.Open("sqlite:" + file);
      bool refused = false;
      try {
        connection.Execute("INSERT INTO T VALUES (1)");
      } catch (const Error&) {
        refused = true;  // the file is read-only: so is the handle
      }
      if (!refused) throw Error("a read-only file took a write");
    }  // the handle goes back to the pool
    ::chmod(file.c_str(), 0644);
    for (int i = 0; i < 3; ++i) {
      Connection connection;
      connection.Open("sqlite:" + file);
      connection.Execute("INSERT INTO T VALUES (2)");
    }
    Connection check;
    check.Open("sqlite:" + file);
    Recordset rows;
    rows.Open("SELECT COUNT(*) AS n FROM T", check);
    if (rows.Field("n").ToText() != "4") throw Error("rows: " + rows.Field("n").ToText());
  });
  EXPECT_EQ(failure, "");
}

std::string LoginRequest(const std::string& name, const std::string& password) {
  const std::string body = "Users_LoginName=" + name + "&Users_LoginPass=" + password;
  return "POST /Login.asp HTTP/1.1\r\nHost: q\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(DatabaseFiles, UnderALowFileLimitManyClientsPassAndEveryoneIsServedAfter) {
  TempDir dir;
  const std::string data = dir.File("data");
  ASSERT_EQ(std::system((std::string(QUORIX_DB_BIN) + " demo " + data + " >/dev/null").c_str()), 0);
  {
    // Ten more open papers, so that an unknown name opens twelve exam databases.
    Connection db;
    db.Open("sqlite:" + data + "/main.db");
    db.Execute("CREATE TEMP TABLE Model AS SELECT * FROM Paper WHERE Paper_Id = 1");
    for (int id = 3; id <= 12; ++id) {
      const Variant values[] = {id};
      db.Execute("UPDATE Model SET Paper_Id = ?", values);
      db.Execute("INSERT INTO Paper SELECT * FROM Model");
      CreateDatabase(data + "/papers/Paper" + std::to_string(id) + ".mdb", ExamSchemaSql());
    }
  }
  fs::create_directory(dir.path() / "www");
  const Program host =
      StartProgram({"--site", dir.File("www"), "--listen", "127.0.0.1:0", "--secret-file",
                    dir.File("secret"), "--conn-str", "sqlite:" + data + "/main.db", "--conn-str2",
                    "sqlite:" + data + "/papers", "--threads", "32"},
                   dir.File("host.log"), 128);
  const int port = ListeningPort(host);
  ASSERT_NE(port, 0) << FileText(dir.File("host.log"));

  // Far more clients at once than the limit has files for.
  std::vector<std::unique_ptr<RawSocket>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<RawSocket>(port));
    // Failed logins under names of their own, so that no name's throttle locks it.
    clients.back()->Send(i % 2 ? LoginRequest("nobody" + std::to_string(i), "x")
                               : LoginRequest("student", "student123"));
  }
  int answered = 0;
  for (const auto& client : clients) {
    const RawResponse answer = ParseResponse(client->Read(30));
    if (answer.status == 200 || answer.status == 401) ++answered;
  }
  clients.clear();
  EXPECT_GT(answered, 0);

  const struct {
    std::string name;
    const char* password;
    int status;
    const char* message;
  } logins[] = {
      {"student", "student123", 200, "登录成功！"},
      {"temp1", "temp123", 200, "登录成功！"},
      {"nobody", "x", 401, "未找到您的考试项目！"},
  };
  for (int round = 0; round < 10; ++round) {
    for (const auto& login : logins) {
      const std::string name =
          login.status == 200 ? login.name : login.name + "-" + std::to_string(round);
      SCOPED_TRACE(name + " round " + std::to_string(round));
      const RawResponse answer = Exchange(port, LoginRequest(name, login.password), 20);
      EXPECT_EQ(answer.status, login.status);
      EXPECT_EQ(answer.body, login.message);
    }
  }
  ::kill(host.pid, SIGTERM);
  const int status = Wait(host.pid);
  // A host that died (a sanitizer's report, say) tells why at the end of its log.
  const std::string log = FileText(dir.File("host.log"));
  EXPECT_EQ(status, 0) << log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
  ::close(host.out);
}

}  // namespace
}  // namespace quorix::testing
