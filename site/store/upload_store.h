// The files that examinees uploaded for their practical tasks (table of
// upload_store.sql); the files themselves lie in the uploads folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/database.h"
#include "store/attempt_store.h"
#include "store/site_database.h"

namespace quorix::site {

class UploadStore {
 public:
  explicit UploadStore(Connection& db) : db_(db) {}

  // Keeps one upload per attempt and question: the new one replaces the rows of the
  // uploads of the same question made since the attempt `started` (seconds since the
  // epoch), in one transaction. Answers the stored names it replaced; their files are
  // the caller's to remove, once the new one is in place.
  std::vector<std::string> Replace(const ExamKey& key, std::int64_t question_id,
                                   std::int64_t started, std::string_view stored_name,
                                   std::string_view original_name, std::int64_t size);
  // The upload stored under `stored_name`: SiteUpload_Original, Users_Id, ExamType,
  // Paper_Id, Question_Id.
  std::optional<Record> Find(std::string_view stored_name);

 private:
  Connection& db_;
};

}  // namespace quorix::site
