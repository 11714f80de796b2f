// The site's own tables, kept in the main database beside the library's: the
// administrators, the question lists drawn for each examinee and exam, the results,
// and the files that examinees uploaded. Every page that needs them opens a SiteStore
// on Application("ConnStr"); the tables are made on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/database.h"
#include "quorix/variant.h"

namespace quorix::site {

// One row of a query by column name.
class Record {
 public:
  Record() = default;
  Record(const std::vector<std::string>& columns, std::vector<Variant> values);
  // Raises Error naming the column when the query had no such column.
  const Variant& operator[](std::string_view column) const;
  std::string Text(std::string_view column) const;    // "" for null
  std::int64_t Whole(std::string_view column) const;  // 0 for null
  double Number(std::string_view column) const;       // 0 for null

 private:
  std::map<std::string, Variant, std::less<>> values_;
};

struct AdminAccount {
  std::int64_t id = 0;
  std::string name;
  std::string password_hash;
  int type = 0;
};

// Who takes which exam: a student of the student list (exam type 1) or a temporary
// account of one exam (exam type 0), whose ids are counted apart.
struct ExamKey {
  std::int64_t users_id = 0;
  int exam_type = 0;
  std::int64_t paper_id = 0;
};

// The six id lists drawn for an examinee, as GetQuestion answered them.
struct KeptDraw {
  std::string questions;
  std::int64_t started = 0;  // seconds since the epoch
  bool submitted = false;
};

// How a sheet came in; kept in SiteResult_TimedOut.
enum class HandIn {
  kInTime = 0,
  kAtTimeOut = 1,  // at the end of the time (graded with TimeOutDo 1)
  kTooLate = 2,    // after the time and its grace: refused, nothing graded
};

struct ResultRow {
  std::string users_name;
  double score = 0;
  double full_score = 0;
  double true_false = 0, single_choice = 0, multiple_choice = 0, fill_in = 0;
  std::string fill_in_answers, short_answers, practical_answers;
  std::string sheet;  // the graded sheet's HTML
  HandIn hand_in = HandIn::kInTime;
};

// Whose results: a student's of every paper; a temporary account's of its own paper
// only, since the accounts of every paper's database are counted from 1.
struct ResultOwner {
  std::int64_t users_id = 0;
  int exam_type = 0;
  std::int64_t paper_id = 0;  // 0: every paper
};

struct QuestionFilter {
  std::int64_t category = 0;  // 0: all
  int type = -1;              // -1: all
  std::int64_t admin = 0;     // 0: every owner's; else only this administrator's
};

class SiteStore {
 public:
  explicit SiteStore(std::string_view conn_str);

  // The folder of the main database: the site's data (uploads, the first password).
  static std::filesystem::path DataFolder(std::string_view conn_str);
  // The file of a "sqlite:" connection string.
  static std::filesystem::path DatabaseFile(std::string_view conn_str);

  Connection& db() { return db_; }
  std::vector<Record> Select(std::string_view sql, std::span<const Variant> params = {});
  std::optional<Record> SelectOne(std::string_view sql, std::span<const Variant> params = {});

  // Administrators.
  std::optional<AdminAccount> FindAdmin(std::string_view name);
  std::optional<AdminAccount> AdminById(std::int64_t id);
  std::int64_t AddAdmin(std::string_view name, std::string_view password, int type);
  // With no administrator yet, makes "admin" with the password of the data folder's
  // file admin-password (its first line), when that file exists.
  void EnsureFirstAdmin();

  // The live administrator logins by their token (kept as its digest): made at the
  // login, good until `expires`, ended by the logout. Adding one drops the expired.
  void AddAdminLogin(std::int64_t admin_id, std::string_view token, std::int64_t expires,
                     std::int64_t now);
  bool AdminLoginLive(std::int64_t admin_id, std::string_view token, std::int64_t now);
  void EndAdminLogin(std::string_view token);

  // Papers open today, newest first, and one of them.
  std::vector<Record> OpenPapers();
  std::optional<Record> OpenPaper(std::int64_t paper_id);
  std::optional<Record> Paper(std::int64_t paper_id);

  // The kept drawing of an examinee's exam.
  std::optional<KeptDraw> FindDraw(const ExamKey& key);
  // Keeps a new drawing unless an unsubmitted one is kept already (another request
  // of the same examinee came first); answers the drawing that is kept.
  KeptDraw KeepDraw(const ExamKey& key, std::string_view questions, std::int64_t now);
  // Starts a submitted drawing again, same questions (a paper with fixed questions).
  KeptDraw RestartDraw(const ExamKey& key, std::int64_t now);
  // Marks the drawing started at `started` submitted and stores the result, in one
  // step; nothing when that drawing was submitted already.
  std::optional<std::int64_t> StoreResult(const ExamKey& key, std::int64_t started,
                                          const ResultRow& result);
  // A result of the owner, or nothing (also for another owner's).
  std::optional<Record> Result(std::int64_t result_id, const ResultOwner& owner);
  std::vector<Record> ResultsOf(const ResultOwner& owner);
  bool HasResult(const ExamKey& key);

  void AddUpload(const ExamKey& key, std::int64_t question_id, std::string_view stored_name,
                 std::string_view original_name, std::int64_t size);

  // The bank, for the administration pages.
  std::vector<Record> Categories();
  std::vector<Record> Classes();
  std::int64_t CountQuestions(const QuestionFilter& filter);
  std::vector<Record> Questions(const QuestionFilter& filter, std::int64_t offset,
                                std::int64_t count);
  std::optional<Record> Question(std::int64_t question_id);
  std::vector<Record> Papers();

 private:
  void EnsureTables();

  std::string conn_str_;
  Connection db_;
};

// The rows of a query on any connection (an exam database's, say).
std::vector<Record> SelectFrom(Connection& db, std::string_view sql,
                               std::span<const Variant> params = {});

// Seconds since the epoch, the clock of the exam times.
std::int64_t NowSeconds();

}  // namespace quorix::site
