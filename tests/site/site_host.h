// The site's pages on a host in this process, over a fresh demo site (made by the
// quorix-db program) on the backend that the tests run on (a SQLite folder, or a
// PostgreSQL database of its own, dropped with the host), and a browser's cookies for
// it: for the tests that go through the pages as a browser does.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/http_client.h"
#include "pages/pages.h"
#include "quorix-host/cookie_signer.h"
#include "quorix-host/http_host.h"
#include "quorix/database.h"
#include "support/test_support.h"

namespace quorix::testing {

// The cookies of one browser as the host signed them, by name.
class CookieJar {
 public:
  // Keeps the cookies that an answer sets.
  void Take(const HttpAnswer& response) {
    for (std::size_t i = 0; i < response.get_header_value_count("Set-Cookie"); ++i) {
      const std::string line = response.get_header_value("Set-Cookie", i);
      const std::size_t equals = line.find('=');
      wire[line.substr(0, equals)] = line.substr(equals + 1, line.find(';') - equals - 1);
    }
  }
  std::string Header() const {
    std::string header;
    for (const auto& [name, value] : wire)
      header += (header.empty() ? "" : "; ") + name + "=" + value;
    return header;
  }

  std::map<std::string, std::string> wire;
};

// The text of a page between `before` and the next `end`, or "(not found)".
inline std::string Between(const std::string& body, const std::string& before,
                           const std::string& end) {
  const std::size_t start = body.find(before);
  if (start == std::string::npos) return "(not found)";
  const std::size_t from = start + before.size();
  return body.substr(from, body.find(end, from) - from);
}

class SiteHost {
 public:
  // `log` receives the host's log lines (the access log among them).
  explicit SiteHost(host::LogSink log = [](std::string_view) {}) {
    const std::string data = dir_.File("data");
    if (OnPostgres()) {
      postgres_ = std::make_unique<PostgresDatabase>();
      conn_str_ = conn_str2_ = postgres_->uri();
      // The site's files have a folder of their own there; set before the host's
      // threads start.
      std::filesystem::create_directories(data);
      ::setenv("QUORIX_SITE_FILES", data.c_str(), 1);
    } else {
      conn_str_ = "sqlite:" + data + "/main.db";
      conn_str2_ = "sqlite:" + data + "/papers";
    }
    const std::string where = OnPostgres() ? "--postgres '" + conn_str_ + "'" : data;
    const int status =
        std::system((std::string(QUORIX_DB_BIN) + " demo " + where + " >/dev/null").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("quorix-db demo failed");
    Start(SecretFile(), std::move(log));
  }
  // A second host on the databases and the secret file of `first`, on a port of its
  // own: as two hosts behind one load balancer.
  struct SameSite {};
  SiteHost(SameSite, const SiteHost& first)
      : conn_str_(first.conn_str_), conn_str2_(first.conn_str2_) {
    Start(first.SecretFile(), [](std::string_view) {});
  }
  ~SiteHost() {
    host_->Stop();
    runner_.join();
    db_.Close();
  }
  SiteHost(const SiteHost&) = delete;
  SiteHost& operator=(const SiteHost&) = delete;

  const std::string& ConnStr() const { return conn_str_; }
  const std::string& ConnStr2() const { return conn_str2_; }
  // The folder of the site's files (uploads, the first password).
  std::string DataFolder() const { return dir_.File("data"); }
  // The file of the secret that signs the cookies.
  std::string SecretFile() const { return dir_.File("secret"); }
  // The main database, for arranging and checking rows.
  Connection& db() { return db_; }
  // An open connection on a paper's own database.
  std::unique_ptr<Connection> ExamDb(int paper_id) const {
    auto exam = std::make_unique<Connection>();
    exam->Open(ConnStr2() + "/Paper" + std::to_string(paper_id) + ".mdb");
    return exam;
  }
  // A cookie value as the host would have set it.
  std::string Signed(const std::string& name, const std::string& value) const {
    return signer_->Sign(name, value);
  }

  // A request with the jar's cookies; the cookies of the answer go into the jar.
  Result Get(const std::string& path, CookieJar& jar) {
    return Kept(Client().Get(path, Headers{{"Cookie", jar.Header()}}), jar);
  }
  Result Post(const std::string& path, const Params& form, CookieJar& jar) {
    return Kept(Client().Post(path, Headers{{"Cookie", jar.Header()}}, form), jar);
  }
  // A multipart form, as a browser posts a file.
  Result PostFiles(const std::string& path, const FormParts& items, CookieJar& jar) {
    return Kept(Client().Post(path, Headers{{"Cookie", jar.Header()}}, items), jar);
  }

 private:
  void Start(const std::string& secret_file, host::LogSink log) {
    std::filesystem::create_directory(dir_.path() / "static");
    host::Settings settings;
    settings.listen_host = "127.0.0.1";
    settings.listen_port = 0;
    settings.site = dir_.File("static");
    settings.conn_str = conn_str_;
    settings.conn_str2 = conn_str2_;
    settings.secret_file = secret_file;
    host::PageRegistry pages;
    site::RegisterPages(pages);
    host_ = std::make_unique<host::HttpHost>(settings, std::move(pages), std::move(log));
    signer_ = std::make_unique<host::CookieSigner>(host::LoadOrCreateSecret(settings.secret_file));
    db_.Open(settings.conn_str);
    port_ = host_->Bind();
    runner_ = std::thread([this] { host_->Run(); });
  }

  HttpClient Client() const { return HttpClient(port_, std::chrono::seconds(20)); }
  static Result Kept(Result result, CookieJar& jar) {
    if (result) jar.Take(*result);
    return result;
  }

  TempDir dir_;
  std::unique_ptr<PostgresDatabase> postgres_;  // on PostgreSQL; dropped last
  std::string conn_str_, conn_str2_;
  std::unique_ptr<host::HttpHost> host_;
  int port_ = 0;
  std::thread runner_;
  std::unique_ptr<host::CookieSigner> signer_;
  Connection db_;
};

}  // namespace quorix::testing
