// The question bank's categories: their names are the site's; the library reads only
// QuestionCategory_Id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

struct CategoryRemoval {
  bool removed = false;
  bool missing = false;
  std::int64_t questions = 0;  // using it, when it was kept
};

class CategoryStore {
 public:
  explicit CategoryStore(Connection& db) : db_(db) {}

  // QuestionCategory_Id, QuestionCategory_Name, Question_Count, by id.
  std::vector<Record> WithCounts();
  std::optional<std::int64_t> Named(std::string_view name);
  std::int64_t Add(std::string_view name);
  bool Rename(std::int64_t id, std::string_view name);
  // Refused while questions use it.
  CategoryRemoval Remove(std::int64_t id);

 private:
  Connection& db_;
};

}  // namespace quorix::site
