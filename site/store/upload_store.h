// The files that examinees uploaded for their practical tasks (table of
// upload_store.sql); the files themselves lie in the uploads folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorix/database.h"
#include "store/attempt_store.h"
#include "store/site_database.h"

namespace quorix::site {

class UploadStore {
 public:
  explicit UploadStore(Connection& db) : db_(db) {}

  void Add(const ExamKey& key, std::int64_t question_id, std::string_view stored_name,
           std::string_view original_name, std::int64_t size);
  // The upload stored under `stored_name`: SiteUpload_Original, Users_Id, ExamType,
  // Paper_Id, Question_Id.
  std::optional<Record> Find(std::string_view stored_name);

 private:
  Connection& db_;
};

}  // namespace quorix::site
