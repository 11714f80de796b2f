// The site's data of one request: one connection on the main database and a store
// per concern on it. The site's tables exist before any store is used.
#pragma once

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

 private:
  Connection db_;  // before the stores, which keep a reference to it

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
