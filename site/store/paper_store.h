// The papers as the library keeps them (its Paper table), for the site's pages. Read
// only: papers are written by the library's paper methods.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

class PaperStore {
 public:
  explicit PaperStore(Connection& db) : db_(db) {}

  // Papers open today, newest first, and one of them.
  std::vector<Record> Open();
  std::optional<Record> OpenPaper(std::int64_t paper_id);
  std::optional<Record> Find(std::int64_t paper_id);
  // Every paper, newest first.
  std::vector<Record> All();

 private:
  Connection& db_;
};

}  // namespace quorix::site
