// The site's data of one request: one connection on the main database and a store
// per concern on it. The site's tables exist before any store is used.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "quorix/database.h"
#include "store/account_store.h"
#include "store/admin_store.h"
#include "store/attempt_store.h"
#include "store/bank_store.h"
#include "store/category_store.h"
#include "store/mark_store.h"
#include "store/paper_store.h"
#include "store/paper_upkeep_store.h"
#include "store/report_store.h"
#include "store/result_store.h"
#include "store/school_store.h"
#include "store/upload_store.h"

namespace quorix::site {

class SiteData {
 public:
  // `conn_str` and `exam_conn_str` are Application("ConnStr") and ("ConnStr2").
  SiteData(std::string_view conn_str, std::string exam_conn_str);
  SiteData(const SiteData&) = delete;
  SiteData& operator=(const SiteData&) = delete;

  // Runs `write` as one write transaction, committed together with the writes that
  // other requests of this process bring to the same database meanwhile: one of the
  // waiting requests runs a group of them in one transaction, each as a savepoint of
  // its own, so that many requests cost one commit and none sleeps waiting for the
  // database's write lock. `write` gets the SiteData of the request that runs the group
  // and must use only that one (and nothing of its page). Its errors come back to its
  // own request alone; an error of the group's commit comes back to every write of the
  // group, none of which is then stored. Inside a transaction of this SiteData's
  // connection, `write` runs at once as a part of it.
  void Write(const std::function<void(SiteData&)>& write);
  // Whether no write of this process for this database runs, waits or came after
  // `since`: what can wait (pending marks) is written then, when no request waits
  // behind it.
  bool NoWritesSince(std::chrono::steady_clock::time_point since) const;

 private:
  std::string group_;  // which database's group this request's writes join
  Connection db_;      // before the stores, which keep a reference to it

 public:
  AdminStore admins{db_};
  AttemptStore attempts{db_};
  ResultStore results{db_, attempts};
  UploadStore uploads{db_};
  AccountStore accounts;
  PaperStore papers{db_};
  BankStore bank{db_};
  SchoolStore school{db_};
  PaperUpkeepStore paper_upkeep{db_};
  CategoryStore categories{db_};
  MarkStore marks{db_};
  ReportStore reports;
  // The connection itself, for a transaction over several stores' writes.
  Connection& db() { return db_; }
};

}  // namespace quorix::site
