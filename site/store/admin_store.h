// The site's administrators and their live logins (tables of admin_store.sql).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/database.h"

namespace quorix::site {

struct AdminAccount {
  std::int64_t id = 0;
  std::string name;
  std::string password_hash;
  int type = 0;
};

// The first line of the start script's password file, without the line end and
// trailing blanks; nothing when the file is missing or the line empty.
std::optional<std::string> FirstPassword(const std::filesystem::path& password_file);

class AdminStore {
 public:
  explicit AdminStore(Connection& db) : db_(db) {}

  std::optional<AdminAccount> Find(std::string_view name);
  std::optional<AdminAccount> ById(std::int64_t id);
  // Keeps the password as a salted hash; answers the new id.
  std::int64_t Add(std::string_view name, std::string_view password, int type);
  // Every administrator by id.
  std::vector<AdminAccount> All();
  int CountOfType(int type);
  // Both refuse (false) to take the last administrator of type `kept` from it, checked
  // and written in one statement, so that two such changes at once cannot leave none;
  // false also when there is no such administrator.
  bool SetType(std::int64_t id, int type, int kept);
  // The administrator with every login of theirs.
  bool Remove(std::int64_t id, int kept);
  // A new salted hash; every login of theirs but the one of `kept_token` ends. False when
  // there is no such administrator.
  bool SetPassword(std::int64_t id, std::string_view password, std::string_view kept_token);

  // With no administrator yet, makes "admin" with the first line of the file
  // `password_file`, when that file exists.
  void EnsureFirst(const std::filesystem::path& password_file);

  // The live logins by their token (kept as its digest): made at the login, good
  // until `expires`, ended by the logout. Adding one drops the expired.
  void AddLogin(std::int64_t admin_id, std::string_view token, std::int64_t expires,
                std::int64_t now);
  bool LoginLive(std::int64_t admin_id, std::string_view token, std::int64_t now);
  void EndLogin(std::string_view token);

 private:
  Connection& db_;
};

}  // namespace quorix::site
