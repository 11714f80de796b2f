// The host killed with SIGKILL at random moments while administrators import
// questions and add papers and an examinee starts exams, saves answers and hands the
// sheets in, 20 times over one site: after every kill the database passes its
// integrity check, every write the host answered as done is there (an autosave with
// its value, or a later save of the same answer), and nothing is half stored (an
// import has all its blocks or none, a paper its exam database, a result its graded
// sheet). The test speaks plain HTTP/1.1 over its own sockets, so it does not lean on
// the host's engine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paper/paper_forms.h"
#include "quorix/database.h"
#include "support/test_support.h"

namespace quorix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Answer {
  int status = 0;
  std::map<std::string, std::string> cookies;  // set by the answer
  std::string location;
  std::string body;
};

std::string FormEncoded(const std::map<std::string, std::string>& fields) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    for (const std::string* part : {&name, &value}) {
      for (const char c : *part) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.') {
          text += c;
        } else {
          text += '%';
          text += kDigits[byte >> 4];
          text += kDigits[byte & 15];
        }
      }
      if (part == &name) text += '=';
    }
  }
  return text;
}

// One request on its own connection ("Connection: close"); nothing when the host does
// not answer a whole response (refused, reset, or killed while answering).
std::optional<Answer> Request(int port, const std::string& method, const std::string& path,
                              const std::map<std::string, std::string>& cookies,
                              const std::map<std::string, std::string>& form = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string cookie_header;
  for (const auto& [name, value] : cookies) {
    cookie_header += (cookie_header.empty() ? "" : "; ") + name + "=" + value;
  }
  const std::string body = method == "POST" ? FormEncoded(form) : "";
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!cookie_header.empty()) request += "Cookie: " + cookie_header + "\r\n";
  if (method == "POST") {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  bool sent = true;
  for (std::size_t done = 0; sent && done < request.size();) {
    const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    sent = n > 0;
    done += sent ? static_cast<std::size_t>(n) : 0;
  }
  std::string raw;
  char buffer[8192];
  for (ssize_t n; sent && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  const std::size_t head_end = raw.find("\r\n\r\n");
  if (!sent || head_end == std::string::npos || !raw.starts_with("HTTP/1.1 ")) return std::nullopt;
  Answer answer;
  answer.status = std::atoi(raw.c_str() + 9);
  std::size_t length = std::string::npos;
  for (std::size_t line = raw.find("\r\n") + 2; line < head_end;) {
    const std::size_t end = raw.find("\r\n", line);
    const std::string header = raw.substr(line, end - line);
    line = end + 2;
    const std::size_t colon = header.find(':');
    std::string name = header.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = header.substr(colon + 2);
    if (name == "set-cookie") {
      const std::size_t equals = value.find('=');
      answer.cookies[value.substr(0, equals)] =
          value.substr(equals + 1, value.find(';') - equals - 1);
    } else if (name == "location") {
      answer.location = value;
    } else if (name == "content-length") {
      length = std::stoul(value);
    }
  }
  answer.body = raw.substr(head_end + 4);
  // A body cut short by the kill is no answer.
  if (length != std::string::npos && answer.body.size() != length) return std::nullopt;
  return answer;
}

// One browser: its cookies, kept from every answer.
struct Browser {
  int port = 0;
  std::map<std::string, std::string> cookies;

  std::optional<Answer> Get(const std::string& path) {
    return Keep(Request(port, "GET", path, cookies));
  }
  std::optional<Answer> Post(const std::string& path,
                             const std::map<std::string, std::string>& form) {
    return Keep(Request(port, "POST", path, cookies, form));
  }
  std::optional<Answer> Keep(std::optional<Answer> answer) {
    if (answer) {
      for (const auto& [name, value] : answer->cookies) cookies[name] = value;
    }
    return answer;
  }
};

// The quorix-host program on a free port of loopback; killed by the test.
class HostProcess {
 public:
  HostProcess(const fs::path& data, const fs::path& static_dir) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string main_db = "sqlite:" + (data / "main.db").string();
    const std::string papers = "sqlite:" + (data / "papers").string();
    const std::string secret = (data / "secret").string();
    const std::string site = static_dir.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execl(QUORIX_HOST_BIN, QUORIX_HOST_BIN, "--listen", "127.0.0.1:0", "--site", site.c_str(),
              "--conn-str", main_db.c_str(), "--conn-str2", papers.c_str(), "--secret-file",
              secret.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::size_t colon = line.rfind(':');
    if (!line.starts_with("quorix-host: listening on") || colon == std::string::npos) {
      Kill();
      throw std::runtime_error("the host did not start: '" + line + "'");
    }
    port_ = std::atoi(line.c_str() + colon + 1);
  }
  ~HostProcess() { Kill(); }

  int port() const { return port_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// What the clients asked for and what the host said was done.
struct Ledger {
  std::vector<std::vector<std::string>> imports;  // the titles of each import tried
  std::set<std::size_t> imports_done;
  std::vector<std::string> papers;  // the name of each paper add tried
  std::set<std::size_t> papers_done;
  std::set<std::int64_t> results_done;  // the result ids of the hand-ins answered
  // The autosaves in the order sent, each with whether the host answered it, and as
  // saved.
  struct Save {
    std::string attempt, question, value;
    bool answered = false, saved = false;
  };
  std::vector<Save> saves;
};

const std::string kAdminPassword = "crash-test-password";

// Logs in the administrator; answers the form token, or "" when the host went away.
std::string AdminLogin(Browser& admin) {
  const auto login =
      admin.Post("/admin/Login.asp", {{"Admin_Name", "admin"}, {"Admin_Pass", kAdminPassword}});
  if (!login || login->body != "登录成功！") return "";
  const auto frame = admin.Get("/admin/Index.asp");
  const std::string before = "data-csrf-token=\"";
  const std::size_t start = frame ? frame->body.find(before) : std::string::npos;
  if (start == std::string::npos) return "";
  return frame->body.substr(start + before.size(),
                            frame->body.find('"', start + before.size()) - start - before.size());
}

// Writes until the host stops answering.
void AdministratorTraffic(Browser& admin, const std::string& token, int round, Ledger& ledger) {
  for (int i = 0;; ++i) {
    if (i % 2 == 0) {
      std::vector<std::string> titles;
      std::string text;
      for (int b = 0; b < 3; ++b) {
        titles.push_back("崩溃" + std::to_string(round) + "-" + std::to_string(i) + "-" +
                         std::to_string(b) + "（&nbsp;&nbsp;）");
        text += "崩溃" + std::to_string(round) + "-" + std::to_string(i) + "-" + std::to_string(b) +
                "（对）\n备注\n\n";
      }
      ledger.imports.push_back(titles);
      const auto answer = admin.Post("/admin/QuestionImport.asp", {{"CsrfToken", token},
                                                                   {"Question_Category", "1"},
                                                                   {"Question_Type", "0"},
                                                                   {"Question_Content", text},
                                                                   {"Step", "Store"}});
      if (!answer) return;
      if (answer->body.find("导入成功！") != std::string::npos) {
        ledger.imports_done.insert(ledger.imports.size() - 1);
      }
    } else {
      const std::string name = "崩溃考试" + std::to_string(round) + "-" + std::to_string(i);
      ledger.papers.push_back(name);
      const auto answer = admin.Post(
          "/admin/PaperAdd.asp", testing::With(testing::ValidForm(name), {{"CsrfToken", token}}));
      if (!answer) return;
      if (answer->body.find("新考试添加成功！") != std::string::npos) {
        ledger.papers_done.insert(ledger.papers.size() - 1);
      }
    }
  }
}

// The attempt under way on the sheet of /Exam.asp and its first questions' ids.
struct Sheet {
  std::string attempt;
  std::vector<std::string> questions;
};
Sheet SheetOf(const std::string& page) {
  static const std::regex kAttempt("data-attempt=\"([0-9]+)\"");
  static const std::regex kField("name=\"QuestionA([0-9]+)\"");
  Sheet sheet;
  std::smatch found;
  if (!std::regex_search(page, found, kAttempt)) return sheet;
  sheet.attempt = found[1];
  for (std::sregex_iterator it(page.begin(), page.end(), kField), end;
       it != end && sheet.questions.size() < 3; ++it) {
    if (std::find(sheet.questions.begin(), sheet.questions.end(), (*it)[1]) ==
        sheet.questions.end()) {
      sheet.questions.push_back((*it)[1]);
    }
  }
  return sheet;
}

void ExamineeTraffic(Browser& examinee, int round, Ledger& ledger) {
  for (int i = 0;; ++i) {
    if (!examinee.Post("/Exam.asp", {})) return;
    const auto page = examinee.Get("/Exam.asp");
    if (!page) return;
    const Sheet sheet = SheetOf(page->body);
    for (const std::string& question : sheet.questions) {
      // Every value sent is new, so that the stored one tells which save it was.
      const std::string value = "r" + std::to_string(round) + "-" + std::to_string(i) + "-" +
                                std::to_string(ledger.saves.size());
      ledger.saves.push_back({sheet.attempt, question, value});
      const auto saved =
          examinee.Post("/Save.asp", {{"Attempt", sheet.attempt}, {"QuestionA" + question, value}});
      if (!saved) return;
      ledger.saves.back().answered = true;
      ledger.saves.back().saved = saved->status == 200;
    }
    const auto handed = examinee.Post("/Submit.asp", {{"TimeOutDo", "0"}});
    if (!handed) return;
    const std::string prefix = "/Result.asp?Id=";
    if (handed->status == 302 && handed->location.starts_with(prefix)) {
      ledger.results_done.insert(std::stoll(handed->location.substr(prefix.size())));
    }
  }
}

// Each autosave answered as saved holds its value, unless a later save of the same
// answer replaced it (one answered as saved, or one that the kill cut off).
void ExpectSavesKept(Connection& db, const std::vector<Ledger::Save>& saves) {
  std::map<std::pair<std::string, std::string>, std::vector<const Ledger::Save*>> by_answer;
  for (const Ledger::Save& save : saves) by_answer[{save.attempt, save.question}].push_back(&save);
  for (const auto& [answer, sent] : by_answer) {
    std::size_t last_saved = sent.size();
    for (std::size_t i = 0; i < sent.size(); ++i) last_saved = sent[i]->saved ? i : last_saved;
    if (last_saved == sent.size()) continue;
    const Variant key[] = {Variant::FromInt64(std::stoll(answer.first)),
                           Variant::FromInt64(std::stoll(answer.second))};
    const QueryResult stored = db.backend().Query(
        "SELECT SiteAnswer_Value FROM SiteAnswer WHERE SiteAttempt_Id = ? AND Question_Id = ?",
        key);
    ASSERT_EQ(stored.rows.size(), 1u)
        << "the save of attempt " << answer.first << ", question " << answer.second << " is gone";
    const std::string value = stored.rows[0][0].ToText();
    bool known = false;
    for (std::size_t i = last_saved; i < sent.size(); ++i) {
      const bool may_hold = sent[i]->saved || !sent[i]->answered;
      known = known || (may_hold && sent[i]->value == value);
    }
    EXPECT_TRUE(known) << "attempt " << answer.first << ", question " << answer.second << " holds '"
                       << value << "', not '" << sent[last_saved]->value
                       << "' as saved, nor a later value";
  }
}

TEST(HostCrash, KilledMidWriteKeepsEveryAnsweredWriteAndNothingHalf) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  const int made =
      std::system((std::string(QUORIX_DB_BIN) + " demo " + data.string() + " >/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0);
  {
    std::ofstream(data / "admin-password") << kAdminPassword << "\n";
    fs::permissions(data / "admin-password", fs::perms::owner_read | fs::perms::owner_write);
    Connection db;
    db.Open("sqlite:" + (data / "main.db").string());
    // Blank sheets are taken, and the examinee may hand in again and again.
    db.Execute("UPDATE Paper SET Paper_Check = 0, Paper_ReDo = 1");
  }
  fs::create_directory(dir.path() / "static");

  // The logins (slow on purpose: the password hash) live across the restarts.
  Browser admin, examinee;
  std::string token;
  {
    HostProcess host(data, dir.path() / "static");
    admin.port = examinee.port = host.port();
    token = AdminLogin(admin);
    ASSERT_FALSE(token.empty());
    const auto login =
        examinee.Post("/Login.asp", {{"Users_LoginName", "temp1"}, {"Users_LoginPass", "temp123"}});
    ASSERT_TRUE(login && login->body == "登录成功！");
  }

  std::mt19937 random(20261222);
  Ledger ledger;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      HostProcess host(data, dir.path() / "static");
      admin.port = examinee.port = host.port();
      Ledger examinee_ledger;
      std::thread admin_traffic([&] { AdministratorTraffic(admin, token, round, ledger); });
      std::thread examinee_traffic([&] { ExamineeTraffic(examinee, round, examinee_ledger); });
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 600)(random)));
      host.Kill();
      admin_traffic.join();
      examinee_traffic.join();
      ledger.results_done.insert(examinee_ledger.results_done.begin(),
                                 examinee_ledger.results_done.end());
      ledger.saves.insert(ledger.saves.end(), examinee_ledger.saves.begin(),
                          examinee_ledger.saves.end());
    }

    Connection db;
    db.Open("sqlite:" + (data / "main.db").string());
    const QueryResult check = db.backend().Query("PRAGMA integrity_check", {});
    ASSERT_EQ(check.rows.size(), 1u);
    EXPECT_EQ(check.rows[0][0].ToText(), "ok");
    for (std::size_t i = 0; i < ledger.imports.size(); ++i) {
      std::size_t stored = 0;
      for (const std::string& title : ledger.imports[i]) {
        const Variant key[] = {title};
        stored +=
            db.backend().Query("SELECT 1 FROM Question WHERE Question_Title = ?", key).rows.size();
      }
      EXPECT_TRUE(stored == 0 || stored == ledger.imports[i].size())
          << "import " << i << ": " << stored;
      if (ledger.imports_done.count(i)) {
        EXPECT_EQ(stored, ledger.imports[i].size()) << "import " << i;
      }
    }
    for (std::size_t i = 0; i < ledger.papers.size(); ++i) {
      const Variant key[] = {ledger.papers[i]};
      const QueryResult rows =
          db.backend().Query("SELECT Paper_Id FROM Paper WHERE Paper_Name = ?", key);
      EXPECT_LE(rows.rows.size(), 1u) << ledger.papers[i];
      if (ledger.papers_done.count(i)) {
        EXPECT_EQ(rows.rows.size(), 1u) << ledger.papers[i];
      }
      // A paper answered as added has its exam database, with its tables. (One stored
      // but not answered may lack it: the site's PaperAdd page makes it after the
      // library has stored the row.)
      if (ledger.papers_done.count(i) && rows.rows.size() == 1) {
        const std::string exam_db =
            (data / "papers" / ("Paper" + rows.rows[0][0].ToText() + ".mdb")).string();
        EXPECT_EQ(testing::ErrorOf([&] {
                    Connection paper;
                    paper.Open("sqlite:" + exam_db);
                    paper.backend().Query("SELECT COUNT(*) FROM Users", {});
                  }),
                  "(no error)")
            << exam_db;
      }
    }
    for (const std::int64_t id : ledger.results_done) {
      const Variant key[] = {Variant::FromInt64(id)};
      const QueryResult rows = db.backend().Query(
          "SELECT SiteResult_Sheet FROM SiteResult WHERE SiteResult_Id = ?", key);
      ASSERT_EQ(rows.rows.size(), 1u) << "result " << id;
      EXPECT_FALSE(rows.rows[0][0].ToText().empty()) << "result " << id;
    }
    ExpectSavesKept(db, ledger.saves);
    if (::testing::Test::HasFailure()) break;
  }
  ::testing::Test::RecordProperty("imports", std::to_string(ledger.imports.size()) + " tried, " +
                                                 std::to_string(ledger.imports_done.size()) +
                                                 " done");
  ::testing::Test::RecordProperty("papers", std::to_string(ledger.papers.size()) + " tried, " +
                                                std::to_string(ledger.papers_done.size()) +
                                                " done");
  ::testing::Test::RecordProperty("results", std::to_string(ledger.results_done.size()) + " done");
  const auto saved = std::count_if(ledger.saves.begin(), ledger.saves.end(),
                                   [](const Ledger::Save& save) { return save.saved; });
  ::testing::Test::RecordProperty("autosaves", std::to_string(ledger.saves.size()) + " sent, " +
                                                   std::to_string(saved) + " saved");
  // The rounds wrote something, and the host answered writes between its kills.
  EXPECT_FALSE(ledger.imports_done.empty());
  EXPECT_FALSE(ledger.papers_done.empty());
  EXPECT_FALSE(ledger.results_done.empty());
  EXPECT_GT(saved, 0);
}

}  // namespace
}  // namespace quorix
