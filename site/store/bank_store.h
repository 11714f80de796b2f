// The question bank as the library keeps it (its Question and QuestionCategory
// tables), for the administration pages. Read only: questions are written by the
// library's question methods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

struct QuestionFilter {
  std::int64_t category = 0;  // 0: all
  int type = -1;              // -1: all
  std::int64_t admin = 0;     // 0: every owner's; else only this administrator's
  std::string title;          // "": any; else titles holding this text as typed
};

class BankStore {
 public:
  explicit BankStore(Connection& db) : db_(db) {}

  // QuestionCategory_Id and QuestionCategory_Name, in the order of their ids.
  std::vector<Record> Categories();
  std::int64_t CountQuestions(const QuestionFilter& filter);
  // Newest first, with QuestionCategory_Name.
  std::vector<Record> Questions(const QuestionFilter& filter, std::int64_t offset,
                                std::int64_t count);
  std::optional<Record> Question(std::int64_t question_id);
  // Whether a question of this stored title exists, in any category.
  bool HasTitle(const std::string& stored_title);

 private:
  Connection& db_;
};

}  // namespace quorix::site
