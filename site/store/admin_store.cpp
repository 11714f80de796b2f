/*
 * Keeps administrator rows and their login rows in step over one shared connection. Passwords go
 * in as hashes and tokens as digests, so a caller passes the plain value and the store converts it
 * before binding. Changes that touch both tables run in a transaction, and the rule that one
 * administrator of a given type must remain is part of the SQL itself. EnsureFirst fills an empty
 * table through Add.
 */
#include "store/admin_store.h"

#include <fstream>

#include "pages/credentials.h"
#include "quorix/error.h"
#include "store/site_database.h"

namespace quorix::site {
namespace {

// Passes an empty lookup through as nullopt, so Find and ById can hand over SelectRow's answer
// untested.
std::optional<AdminAccount> Admin(const std::optional<Record>& row) {
  if (!row) return std::nullopt;
  return AdminAccount{row->Whole("SiteAdmin_Id"), row->Text("SiteAdmin_Name"),
                      row->Text("SiteAdmin_Password"),
                      static_cast<int>(row->Whole("SiteAdmin_Type"))};
}

// Ends in a blank because the callers append their WHERE or ORDER BY directly.
constexpr std::string_view kAdminColumns =
    "SELECT SiteAdmin_Id, SiteAdmin_Name, SiteAdmin_Password, SiteAdmin_Type FROM SiteAdmin ";

}  // namespace

std::optional<AdminAccount> AdminStore::Find(std::string_view name) {
  const Variant params[] = {name};
  return Admin(SelectRow(db_, std::string(kAdminColumns) + "WHERE SiteAdmin_Name = ?", params));
}

std::optional<AdminAccount> AdminStore::ById(std::int64_t id) {
  const Variant params[] = {Key(id)};
  return Admin(SelectRow(db_, std::string(kAdminColumns) + "WHERE SiteAdmin_Id = ?", params));
}

std::int64_t AdminStore::Add(std::string_view name, std::string_view password, int type) {
  const Variant params[] = {name, HashPassword(password), type};
  return db_.backend().InsertRow(
      "INSERT INTO SiteAdmin (SiteAdmin_Name, SiteAdmin_Password, SiteAdmin_Type) "
      "VALUES (?, ?, ?)",
      params, "SiteAdmin_Id");
}

std::vector<AdminAccount> AdminStore::All() {
  std::vector<AdminAccount> accounts;
  for (const Record& row : SelectRows(db_, std::string(kAdminColumns) + "ORDER BY SiteAdmin_Id")) {
    // The row converts to a filled optional, so Admin cannot answer nullopt here and the
    // dereference holds.
    accounts.push_back(*Admin(row));
  }
  return accounts;
}

// Count(*) without GROUP BY yields one row even when nothing matches, hence no test before the
// arrow.
int AdminStore::CountOfType(int type) {
  const Variant params[] = {type};
  return static_cast<int>(
      SelectRow(db_, "SELECT Count(*) AS Total FROM SiteAdmin WHERE SiteAdmin_Type = ?", params)
          ->Whole("Total"));
}

namespace {

// The row may lose its type `kept` (the ? after the id): it has another, or others have it.
constexpr std::string_view kKeepsOne =
    " WHERE SiteAdmin_Id = ? AND (SiteAdmin_Type <> ? OR (SELECT Count(*) FROM SiteAdmin AS Other "
    "WHERE Other.SiteAdmin_Type = SiteAdmin.SiteAdmin_Type) > 1)";

}  // namespace

// Giving somebody the type `kept` cannot lower the number who have it, so that branch needs no
// guard. Otherwise kKeepsOne decides: with kept = 1 and a single type 1 administrator the count is
// 1, no row matches and the answer is false; with two of them the count is 2 and the change goes
// through.
bool AdminStore::SetType(std::int64_t id, int type, int kept) {
  if (type == kept) {
    const Variant params[] = {type, Key(id)};
    return db_.Execute("UPDATE SiteAdmin SET SiteAdmin_Type = ? WHERE SiteAdmin_Id = ?", params) >
           0;
  }
  const Variant params[] = {type, Key(id), kept};
  return db_.Execute("UPDATE SiteAdmin SET SiteAdmin_Type = ?" + std::string(kKeepsOne), params) >
         0;
}

bool AdminStore::Remove(std::int64_t id, int kept) {
  Transaction transaction(db_);
  const Variant params[] = {Key(id), kept};
  const bool removed = db_.Execute("DELETE FROM SiteAdmin" + std::string(kKeepsOne), params) > 0;
  const Variant logins[] = {Key(id)};
  // Logins go only when the guarded delete took the administrator; a refused removal leaves them
  // logged in.
  if (removed) db_.Execute("DELETE FROM SiteAdminLogin WHERE SiteAdmin_Id = ?", logins);
  transaction.Commit();
  return removed;
}

bool AdminStore::SetPassword(std::int64_t id, std::string_view password,
                             std::string_view kept_token) {
  // The new hash and the end of the other logins are committed together, so neither takes effect
  // without the other.
  Transaction transaction(db_);
  const Variant params[] = {HashPassword(password), Key(id)};
  const bool set =
      db_.Execute("UPDATE SiteAdmin SET SiteAdmin_Password = ? WHERE SiteAdmin_Id = ?", params) > 0;
  // Whoever knew the old password is logged out everywhere else.
  const Variant logins[] = {Key(id), TokenDigest(kept_token)};
  db_.Execute("DELETE FROM SiteAdminLogin WHERE SiteAdmin_Id = ? AND SiteAdminLogin_Token <> ?",
              logins);
  transaction.Commit();
  return set;
}

std::optional<std::string> FirstPassword(const std::filesystem::path& password_file) {
  std::ifstream file(password_file);
  std::string password;
  if (!file || !std::getline(file, password)) return std::nullopt;
  // getline has already taken the '\n'; this drops the '\r' of a Windows line end and trailing
  // spaces, so "abc \r" becomes "abc". Leading blanks and tabs stay part of the password.
  while (!password.empty() && (password.back() == '\r' || password.back() == ' ')) {
    password.pop_back();
  }
  if (password.empty()) return std::nullopt;
  return password;
}

void AdminStore::EnsureFirst(const std::filesystem::path& password_file) {
  // One administrator of whatever name or type is enough to stop here, before the file is read.
  if (SelectRow(db_, "SELECT SiteAdmin_Id FROM SiteAdmin LIMIT 1")) return;
  const std::optional<std::string> first = FirstPassword(password_file);
  if (!first) return;
  const std::string& password = *first;
  // Two first requests at once: the name is unique, so the second insert fails and
  // the administrator made by the first stays.
  try {
    Add("admin", password, 1);
  } catch (const Error&) {
    // Tells a lost race from other failures: if "admin" is still not there, the insert failed for
    // another reason and the error goes on to the caller.
    if (!Find("admin")) throw;
  }
}

void AdminStore::AddLogin(std::int64_t admin_id, std::string_view token, std::int64_t expires,
                          std::int64_t now) {
  // Clears expired logins of all administrators, not just this one. The test `<= now` is the exact
  // opposite of the `> now` in LoginLive, so no live login is dropped.
  const Variant expired[] = {Key(now)};
  db_.Execute("DELETE FROM SiteAdminLogin WHERE SiteAdminLogin_Expires <= ?", expired);
  const Variant params[] = {TokenDigest(token), Key(admin_id), Key(expires)};
  db_.Execute(
      "INSERT INTO SiteAdminLogin (SiteAdminLogin_Token, SiteAdmin_Id, SiteAdminLogin_Expires) "
      "VALUES (?, ?, ?)",
      params);
}

// The token is looked up by equality, so TokenDigest must give the same result each time, unlike
// the salted password hash. A login with expires = 1000 is live at 999 and over at 1000.
bool AdminStore::LoginLive(std::int64_t admin_id, std::string_view token, std::int64_t now) {
  if (token.empty()) return false;
  const Variant params[] = {TokenDigest(token), Key(admin_id), Key(now)};
  return SelectRow(db_,
                   "SELECT SiteAdmin_Id FROM SiteAdminLogin WHERE SiteAdminLogin_Token = ? "
                   "AND SiteAdmin_Id = ? AND SiteAdminLogin_Expires > ?",
                   params)
      .has_value();
}

void AdminStore::EndLogin(std::string_view token) {
  const Variant params[] = {TokenDigest(token)};
  db_.Execute("DELETE FROM SiteAdminLogin WHERE SiteAdminLogin_Token = ?", params);
}

}  // namespace quorix::site
