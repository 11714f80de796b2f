/*
 * Keeps the site's own tables in the same database as the papers and questions, and offers typed
 * reads and writes over them. A SiteStore opens its connection when constructed and creates
 * missing tables on the process's first use of that connection string; its queries then run
 * through Select or SelectOne, which turn rows into Records read by column name. An attempt at an
 * exam lives in one SiteDraw row: KeepDraw or RestartDraw opens it, and StoreResult closes it and
 * writes the result in one transaction.
 */
#include "pages/site_store.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "pages/credentials.h"
#include "quorix/date.h"
#include "quorix/error.h"

namespace quorix::site {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";

// The site's tables; IF NOT EXISTS, so that they are made once in each database.
constexpr std::string_view kSiteSchema[] = {
    "CREATE TABLE IF NOT EXISTS SiteAdmin ("
    " SiteAdmin_Id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " SiteAdmin_Name TEXT NOT NULL UNIQUE,"
    " SiteAdmin_Password TEXT NOT NULL,"
    " SiteAdmin_Type INTEGER NOT NULL)",
    // A login's signed cookies cannot be taken back from a browser; its row here can:
    // the logout deletes it, and it expires.
    "CREATE TABLE IF NOT EXISTS SiteAdminLogin ("
    " SiteAdminLogin_Token TEXT PRIMARY KEY,"
    " SiteAdmin_Id INTEGER NOT NULL,"
    " SiteAdminLogin_Expires INTEGER NOT NULL)",
    // One drawing per examinee and exam; the exam page and the submission read it.
    "CREATE TABLE IF NOT EXISTS SiteDraw ("
    " Users_Id INTEGER NOT NULL, ExamType INTEGER NOT NULL, Paper_Id INTEGER NOT NULL,"
    " SiteDraw_Questions TEXT NOT NULL,"
    " SiteDraw_Started INTEGER NOT NULL,"
    " SiteDraw_Submitted INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (Users_Id, ExamType, Paper_Id))",
    "CREATE TABLE IF NOT EXISTS SiteResult ("
    " SiteResult_Id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " Users_Id INTEGER NOT NULL, ExamType INTEGER NOT NULL, Paper_Id INTEGER NOT NULL,"
    " Users_Name TEXT, SiteResult_Score REAL, SiteResult_FullScore REAL,"
    " SiteResult_TrueFalse REAL, SiteResult_Single REAL, SiteResult_Multiple REAL,"
    " SiteResult_FillIn REAL, SiteResult_FillInAnswers TEXT, SiteResult_ShortAnswers TEXT,"
    " SiteResult_PracticalAnswers TEXT, SiteResult_Sheet TEXT,"
    " SiteResult_TimedOut INTEGER, SiteResult_Time DATETIME)",
    "CREATE INDEX IF NOT EXISTS SiteResult_Examinee ON SiteResult (Users_Id, ExamType, Paper_Id)",
    "CREATE TABLE IF NOT EXISTS SiteUpload ("
    " SiteUpload_Name TEXT PRIMARY KEY, SiteUpload_Original TEXT,"
    " Users_Id INTEGER, ExamType INTEGER, Paper_Id INTEGER, Question_Id INTEGER,"
    " SiteUpload_Size INTEGER, SiteUpload_Time DATETIME)",
};

// A database's tables are made once per process; later stores only open it.
bool FirstUseOf(const std::string& conn_str) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  const std::lock_guard lock(mutex);
  // The connection string itself is the key, so two spellings of one file each count as a first
  // use; the repeated CREATE statements then change nothing.
  return seen.insert(conn_str).second;
}

// The namespace is needed: a plain Today() in here would find this function and call itself.
std::string Today() { return FormatDate(quorix::Today()); }
// The local date and time of now, as the tables store dates.
std::string Now() {
  const std::time_t now = static_cast<std::time_t>(NowSeconds());
  std::tm local{};
  // Fills the local struct, where localtime would return a buffer shared by all threads.
  localtime_r(&now, &local);
  // A tm counts years from 1900 and months from 0, so 125 and 0 stand for January 2025.
  return FormatDate(MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec));
}

Variant Key(std::int64_t value) { return Variant::FromInt64(value); }

// Takes SelectOne's answer as it is, so that for FindAdmin and AdminById a missing row becomes a
// missing account.
std::optional<AdminAccount> Admin(const std::optional<Record>& row) {
  if (!row) return std::nullopt;
  return AdminAccount{row->Whole("SiteAdmin_Id"), row->Text("SiteAdmin_Name"),
                      row->Text("SiteAdmin_Password"),
                      static_cast<int>(row->Whole("SiteAdmin_Type"))};
}

KeptDraw Draw(const Record& row) {
  return {row.Text("SiteDraw_Questions"), row.Whole("SiteDraw_Started"),
          row.Whole("SiteDraw_Submitted") != 0};
}

}  // namespace

Record::Record(const std::vector<std::string>& columns, std::vector<Variant> values) {
  // Stops at the shorter of the two lists, so a column without a value is left out and reading it
  // throws.
  for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    values_.emplace(columns[i], std::move(values[i]));
  }
}

// An unknown column throws instead of reading as empty, so a misspelt name, or a query that did
// not select the column, shows at the first read.
const Variant& Record::operator[](std::string_view column) const {
  const auto found = values_.find(column);
  if (found == values_.end()) throw Error("No column '" + std::string(column) + "' in the row");
  return found->second;
}

// Null and empty both read as "". A caller that must tell a missing value from a blank one uses
// operator[] and IsNull, as PaperMatrixOf does for the points.
std::string Record::Text(std::string_view column) const {
  const Variant& value = (*this)[column];
  return value.IsNull() || value.IsEmpty() ? std::string() : value.ToText();
}

// Null becomes 0 here and in Number, so a sum over LEFT JOIN columns or a flag that was not set
// needs no check of its own.
std::int64_t Record::Whole(std::string_view column) const {
  const Variant& value = (*this)[column];
  return value.IsNull() || value.IsEmpty() ? 0 : value.ToInt64();
}

double Record::Number(std::string_view column) const {
  const Variant& value = (*this)[column];
  return value.IsNull() || value.IsEmpty() ? 0 : value.ToDouble();
}

SiteStore::SiteStore(std::string_view conn_str) : conn_str_(conn_str) {
  db_.Open(conn_str);
  if (FirstUseOf(conn_str_)) EnsureTables();
}

std::filesystem::path SiteStore::DatabaseFile(std::string_view conn_str) {
  if (!conn_str.starts_with(kSqlitePrefix)) {
    throw Error("The connection string '" + std::string(conn_str) + "' names no sqlite: file");
  }
  return std::filesystem::path(std::string(conn_str.substr(kSqlitePrefix.size())));
}

// The path is made absolute first: "sqlite:main.db" alone would have an empty parent, and so it
// gives the process's working directory.
std::filesystem::path SiteStore::DataFolder(std::string_view conn_str) {
  return std::filesystem::absolute(DatabaseFile(conn_str)).parent_path();
}

void SiteStore::EnsureTables() {
  // The statements run in the order of the array, and the index has to come after the SiteResult
  // table it is made on.
  for (std::string_view statement : kSiteSchema) db_.Execute(statement);
}

std::vector<Record> SiteStore::Select(std::string_view sql, std::span<const Variant> params) {
  return SelectFrom(db_, sql, params);
}

std::vector<Record> SelectFrom(Connection& db, std::string_view sql,
                               std::span<const Variant> params) {
  QueryResult result = db.backend().Query(sql, params);
  std::vector<Record> records;
  records.reserve(result.rows.size());
  // The values are moved out of the query's result, which is not read again.
  for (auto& row : result.rows) records.emplace_back(result.columns, std::move(row));
  return records;
}

// Fetches everything the query matches and keeps the first row, so a query that can match many
// rows should carry its own LIMIT 1, as HasResult does.
std::optional<Record> SiteStore::SelectOne(std::string_view sql, std::span<const Variant> params) {
  std::vector<Record> records = Select(sql, params);
  if (records.empty()) return std::nullopt;
  return std::move(records.front());
}

std::optional<AdminAccount> SiteStore::FindAdmin(std::string_view name) {
  const Variant params[] = {name};
  return Admin(SelectOne("SELECT * FROM SiteAdmin WHERE SiteAdmin_Name = ?", params));
}

std::optional<AdminAccount> SiteStore::AdminById(std::int64_t id) {
  const Variant params[] = {Key(id)};
  return Admin(SelectOne("SELECT * FROM SiteAdmin WHERE SiteAdmin_Id = ?", params));
}

// Takes the plain password and stores only its hash. The name column is UNIQUE, so a name already
// in use makes the insert throw, which EnsureFirstAdmin relies on.
std::int64_t SiteStore::AddAdmin(std::string_view name, std::string_view password, int type) {
  const Variant params[] = {name, HashPassword(password), type};
  db_.Execute(
      "INSERT INTO SiteAdmin (SiteAdmin_Name, SiteAdmin_Password, SiteAdmin_Type) "
      "VALUES (?, ?, ?)",
      params);
  // Belongs to the connection's latest insert, so it has to be read before anything else is
  // inserted.
  return db_.backend().LastInsertId();
}

// Creates the account "admin" from the first line of the file admin-password beside the database,
// and only while there is no administrator at all. A missing file or a blank first line changes
// nothing, so a later call tries again.
void SiteStore::EnsureFirstAdmin() {
  if (SelectOne("SELECT SiteAdmin_Id FROM SiteAdmin LIMIT 1")) return;
  std::ifstream file(DataFolder(conn_str_) / "admin-password");
  std::string password;
  if (!file || !std::getline(file, password)) return;
  // getline leaves the carriage return of a Windows line ending in place. Spaces at the end go
  // too, while those at the front stay part of the password.
  while (!password.empty() && (password.back() == '\r' || password.back() == ' ')) {
    password.pop_back();
  }
  if (password.empty()) return;
  // Two first requests at once: the name is unique, so the second insert fails and
  // the administrator made by the first stays.
  try {
    AddAdmin("admin", password, 1);
  } catch (const Error&) {
    // Without an "admin" row the insert failed for some other reason, which the caller has to see.
    if (!FindAdmin("admin")) throw;
  }
}

void SiteStore::AddAdminLogin(std::int64_t admin_id, std::string_view token, std::int64_t expires,
                              std::int64_t now) {
  // Each new login clears the expired ones, so the table does not need a separate clean-up. A
  // login that expires exactly now counts as over, both here and in AdminLoginLive.
  const Variant expired[] = {Key(now)};
  db_.Execute("DELETE FROM SiteAdminLogin WHERE SiteAdminLogin_Expires <= ?", expired);
  // The table holds the token's digest, not the token, so AdminLoginLive and EndAdminLogin must
  // digest it the same way to find the row.
  const Variant params[] = {TokenDigest(token), Key(admin_id), Key(expires)};
  db_.Execute(
      "INSERT INTO SiteAdminLogin (SiteAdminLogin_Token, SiteAdmin_Id, SiteAdminLogin_Expires) "
      "VALUES (?, ?, ?)",
      params);
}

// The token has to be unexpired and belong to this very administrator: a live token presented with
// another id finds no row.
bool SiteStore::AdminLoginLive(std::int64_t admin_id, std::string_view token, std::int64_t now) {
  if (token.empty()) return false;
  const Variant params[] = {TokenDigest(token), Key(admin_id), Key(now)};
  return SelectOne(
             "SELECT SiteAdmin_Id FROM SiteAdminLogin WHERE SiteAdminLogin_Token = ? "
             "AND SiteAdmin_Id = ? AND SiteAdminLogin_Expires > ?",
             params)
      .has_value();
}

// Ends the one login that holds the token; the administrator's other logins stay, and an unknown
// token deletes nothing.
void SiteStore::EndAdminLogin(std::string_view token) {
  const Variant params[] = {TokenDigest(token)};
  db_.Execute("DELETE FROM SiteAdminLogin WHERE SiteAdminLogin_Token = ?", params);
}

// Both ends of the period are included, so a paper that starts and ends today is open today.
std::vector<Record> SiteStore::OpenPapers() {
  const Variant params[] = {Today(), Today()};
  return Select(
      "SELECT * FROM Paper WHERE Paper_State = 0 AND Paper_StartTime <= ? "
      "AND Paper_EndTime >= ? ORDER BY Paper_Id DESC",
      params);
}

// Repeats the conditions of OpenPapers for one paper. The two must change together, or a paper in
// the list could not be opened.
std::optional<Record> SiteStore::OpenPaper(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id), Today(), Today()};
  return SelectOne(
      "SELECT * FROM Paper WHERE Paper_Id = ? AND Paper_State = 0 AND Paper_StartTime <= ? "
      "AND Paper_EndTime >= ?",
      params);
}

// Ignores state and dates, so it also finds papers that OpenPaper leaves out.
std::optional<Record> SiteStore::Paper(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id)};
  return SelectOne("SELECT * FROM Paper WHERE Paper_Id = ?", params);
}

// The exam type is part of the key because students and temporary accounts have separate ids:
// student 5 and temporary account 5 are two examinees.
std::optional<KeptDraw> SiteStore::FindDraw(const ExamKey& key) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id)};
  const auto row = SelectOne(
      "SELECT * FROM SiteDraw WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ?", params);
  if (!row) return std::nullopt;
  return Draw(*row);
}

// Without a row, the UPDATE changes nothing and the INSERT adds one. With a submitted row, the
// UPDATE restarts it and the primary key makes the INSERT a no-op. With an open row, neither
// changes it. The caller must therefore go on with the returned drawing, whose questions may not
// be the ones passed in.
KeptDraw SiteStore::KeepDraw(const ExamKey& key, std::string_view questions, std::int64_t now) {
  // Both statements share these parameters, so the INSERT has to list its columns in the order of
  // the UPDATE's placeholders.
  const Variant params[] = {questions, Key(now), Key(key.users_id), key.exam_type,
                            Key(key.paper_id)};
  Transaction transaction(db_);
  // Replaces a submitted drawing; a drawing that is still under way stays.
  db_.Execute(
      "UPDATE SiteDraw SET SiteDraw_Questions = ?, SiteDraw_Started = ?, SiteDraw_Submitted = 0 "
      "WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ? AND SiteDraw_Submitted = 1",
      params);
  db_.Execute(
      "INSERT OR IGNORE INTO SiteDraw (SiteDraw_Questions, SiteDraw_Started, Users_Id, ExamType, "
      "Paper_Id) VALUES (?, ?, ?, ?, ?)",
      params);
  transaction.Commit();
  return FindDraw(key).value();
}

// Reopens a submitted drawing with the same questions and a new start. A drawing still under way
// is returned unchanged; with no drawing at all, value() throws.
KeptDraw SiteStore::RestartDraw(const ExamKey& key, std::int64_t now) {
  const Variant params[] = {Key(now), Key(key.users_id), key.exam_type, Key(key.paper_id)};
  db_.Execute(
      "UPDATE SiteDraw SET SiteDraw_Started = ?, SiteDraw_Submitted = 0 "
      "WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ? AND SiteDraw_Submitted = 1",
      params);
  return FindDraw(key).value();
}

// Claims the drawing first and writes the result only if the claim succeeds. Of two submissions of
// one attempt, the first changes one row and goes on; the second changes none and gets nothing
// back, so an attempt has one result at most.
std::optional<std::int64_t> SiteStore::StoreResult(const ExamKey& key, std::int64_t started,
                                                   const ResultRow& result) {
  Transaction transaction(db_);
  // The start time identifies the attempt: a late submission of one started at 1000 cannot claim
  // the drawing once it has been restarted at 2000.
  const Variant claim[] = {Key(key.users_id), key.exam_type, Key(key.paper_id), Key(started)};
  const std::int64_t claimed = db_.Execute(
      "UPDATE SiteDraw SET SiteDraw_Submitted = 1 WHERE Users_Id = ? AND ExamType = ? "
      "AND Paper_Id = ? AND SiteDraw_Started = ? AND SiteDraw_Submitted = 0",
      claim);
  if (claimed != 1) return std::nullopt;
  // Bound by position, so the order must match the sixteen columns below; hand_in goes into
  // SiteResult_TimedOut as a number.
  const Variant row[] = {Key(key.users_id),
                         key.exam_type,
                         Key(key.paper_id),
                         result.users_name,
                         result.score,
                         result.full_score,
                         result.true_false,
                         result.single_choice,
                         result.multiple_choice,
                         result.fill_in,
                         result.fill_in_answers,
                         result.short_answers,
                         result.practical_answers,
                         result.sheet,
                         static_cast<int>(result.hand_in),
                         Now()};
  db_.Execute(
      "INSERT INTO SiteResult (Users_Id, ExamType, Paper_Id, Users_Name, SiteResult_Score, "
      "SiteResult_FullScore, SiteResult_TrueFalse, SiteResult_Single, SiteResult_Multiple, "
      "SiteResult_FillIn, SiteResult_FillInAnswers, SiteResult_ShortAnswers, "
      "SiteResult_PracticalAnswers, SiteResult_Sheet, SiteResult_TimedOut, SiteResult_Time) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row);
  const std::int64_t id = db_.backend().LastInsertId();
  transaction.Commit();
  return id;
}

// The owner is part of the condition, so another examinee's result id finds nothing, just like an
// unknown one. A paper_id of 0, as a student's Owner() gives, lifts the limit to one paper. The
// LEFT JOIN keeps a result whose paper is gone, with an empty name.
std::optional<Record> SiteStore::Result(std::int64_t result_id, const ResultOwner& owner) {
  const Variant params[] = {Key(owner.users_id), owner.exam_type, Key(owner.paper_id),
                            Key(result_id)};
  return SelectOne(
      "SELECT SiteResult.*, Paper.Paper_Name AS Paper_Name FROM SiteResult "
      "LEFT JOIN Paper ON Paper.Paper_Id = SiteResult.Paper_Id "
      "WHERE Users_Id = ?1 AND ExamType = ?2 AND (?3 = 0 OR SiteResult.Paper_Id = ?3) "
      "AND SiteResult_Id = ?4",
      params);
}

// Uses the owner rule of Result and lists the newest first. The answer lists and the sheet are not
// selected, so reading those columns from these rows throws.
std::vector<Record> SiteStore::ResultsOf(const ResultOwner& owner) {
  const Variant params[] = {Key(owner.users_id), owner.exam_type, Key(owner.paper_id)};
  return Select(
      "SELECT SiteResult_Id, SiteResult.Paper_Id AS Paper_Id, SiteResult_Score, "
      "SiteResult_FullScore, SiteResult_Time, Paper.Paper_Name AS Paper_Name FROM SiteResult "
      "LEFT JOIN Paper ON Paper.Paper_Id = SiteResult.Paper_Id "
      "WHERE Users_Id = ?1 AND ExamType = ?2 AND (?3 = 0 OR SiteResult.Paper_Id = ?3) "
      "ORDER BY SiteResult_Id DESC",
      params);
}

bool SiteStore::HasResult(const ExamKey& key) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id)};
  return SelectOne(
             "SELECT SiteResult_Id FROM SiteResult WHERE Users_Id = ? AND ExamType = ? "
             "AND Paper_Id = ? LIMIT 1",
             params)
      .has_value();
}

// The stored name is the primary key and must be new: a repeated one makes the insert fail instead
// of replacing the earlier upload. Original names may repeat.
void SiteStore::AddUpload(const ExamKey& key, std::int64_t question_id,
                          std::string_view stored_name, std::string_view original_name,
                          std::int64_t size) {
  const Variant params[] = {stored_name,       original_name,    Key(key.users_id), key.exam_type,
                            Key(key.paper_id), Key(question_id), Key(size),         Now()};
  db_.Execute(
      "INSERT INTO SiteUpload (SiteUpload_Name, SiteUpload_Original, Users_Id, ExamType, "
      "Paper_Id, Question_Id, SiteUpload_Size, SiteUpload_Time) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      params);
}

std::vector<Record> SiteStore::Categories() {
  return Select(
      "SELECT QuestionCategory_Id, QuestionCategory_Name FROM QuestionCategory "
      "ORDER BY QuestionCategory_Id ASC");
}

// A class whose department is missing still appears, with a null department name.
std::vector<Record> SiteStore::Classes() {
  return Select(
      "SELECT Classes.Classes_Id AS Classes_Id, Classes.Classes_Name AS Classes_Name, "
      "Department.Department_Name AS Department_Name FROM Classes "
      "LEFT JOIN Department ON Department.Department_Id = Classes.Classes_Department "
      "ORDER BY Classes.Classes_Id ASC");
}

// Each filter has a value that switches it off: 0 for the category and the administrator, a
// negative number for the type, where 0 is a real type. Category 3, type -1 and administrator 0
// count all questions of category 3.
std::int64_t SiteStore::CountQuestions(const QuestionFilter& filter) {
  const Variant params[] = {Key(filter.category), filter.type, Key(filter.admin)};
  return SelectOne(
             "SELECT Count(*) AS Total FROM Question WHERE (?1 = 0 OR Question_Category = ?1) "
             "AND (?2 < 0 OR Question_Type = ?2) AND (?3 = 0 OR Question_Admin = ?3)",
             params)
      ->Whole("Total");
}

// The conditions must stay those of CountQuestions, or the total would not fit the pages. An
// offset of 20 with a count of 10 gives the 21st to the 30th question, highest id first.
std::vector<Record> SiteStore::Questions(const QuestionFilter& filter, std::int64_t offset,
                                         std::int64_t count) {
  // The count comes before the offset here, as LIMIT ?4 OFFSET ?5 expects, the reverse of the
  // method's arguments.
  const Variant params[] = {Key(filter.category), filter.type, Key(filter.admin), Key(count),
                            Key(offset)};
  return Select(
      "SELECT Question_Id, Question_Title, Question_Type, Question_Category, "
      "QuestionCategory.QuestionCategory_Name AS QuestionCategory_Name FROM Question "
      "LEFT JOIN QuestionCategory ON QuestionCategory.QuestionCategory_Id = Question_Category "
      "WHERE (?1 = 0 OR Question_Category = ?1) AND (?2 < 0 OR Question_Type = ?2) "
      "AND (?3 = 0 OR Question_Admin = ?3) ORDER BY Question_Id DESC LIMIT ?4 OFFSET ?5",
      params);
}

std::optional<Record> SiteStore::Question(std::int64_t question_id) {
  const Variant params[] = {Key(question_id)};
  return SelectOne("SELECT * FROM Question WHERE Question_Id = ?", params);
}

std::vector<Record> SiteStore::Papers() {
  return Select("SELECT * FROM Paper ORDER BY Paper_Id DESC");
}

// Uses the system clock because the values are turned into calendar dates and must keep their
// meaning after a restart, which a steady clock does not promise. Fractions of a second are cut
// off.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quorix::site
