/*
 * Runs an attempt through its life: drawn and inserted, filled with answers, closed once, then
 * linked to its result. The rows of SiteAttempt carry the state, while sheets and answers lie in
 * tables of their own under the attempt's id. Start looks for an attempt under way before it
 * inserts one, and the closing and saving statements repeat the test for "not submitted" in their
 * WHERE, so the database decides between requests that meet. The functions at the end turn a
 * record into one text and back for the copy of the paper kept with the attempt.
 */
#include "store/attempt_store.h"

#include "quorix/error.h"
#include "store/compact_text.h"
#include "store/site_database.h"

namespace quorix::site {
namespace {

// Has to name each column AttemptOf reads, as does the list in BriefById. The sheet is left out
// and fetched by Sheet when needed.
constexpr std::string_view kColumns =
    "SELECT SiteAttempt_Id, Users_Id, ExamType, Paper_Id, SiteAttempt_Questions, "
    "SiteAttempt_Paper, SiteAttempt_Started, SiteAttempt_Minutes, SiteAttempt_Submitted, "
    "SiteAttempt_Result, SiteAttempt_Removed FROM SiteAttempt ";
// Takes three parameters in this order: examinee, exam type, paper. Statements that put
// placeholders before or after it must bind theirs around these three.
constexpr std::string_view kOfExaminee = "WHERE Users_Id = ? AND ExamType = ? AND Paper_Id = ? ";
// Separators of EncodeRow: ASCII unit and record separators, which no stored text of
// the paper form holds (its texts are HTML-encoded).
constexpr char kUnit = '\x1f';
constexpr char kRecord = '\x1e';

Attempt AttemptOf(const Record& row) {
  Attempt attempt;
  attempt.id = row.Whole("SiteAttempt_Id");
  attempt.key = {row.Whole("Users_Id"), static_cast<int>(row.Whole("ExamType")),
                 row.Whole("Paper_Id")};
  attempt.questions = row.Text("SiteAttempt_Questions");
  attempt.paper = row.Text("SiteAttempt_Paper");
  attempt.started = row.Whole("SiteAttempt_Started");
  attempt.minutes = row.Whole("SiteAttempt_Minutes");
  attempt.submitted = row.Whole("SiteAttempt_Submitted") != 0;
  // A null stays an empty optional, so an attempt without a result is not mistaken for one with
  // result 0.
  if (!row["SiteAttempt_Result"].IsNull()) attempt.result = row.Whole("SiteAttempt_Result");
  attempt.removed = row.Text("SiteAttempt_Removed");
  return attempt;
}

// The attempt of the first row of a query, or nothing.
std::optional<Attempt> FirstAttempt(Connection& db, std::string_view sql,
                                    std::span<const Variant> params) {
  const auto row = SelectRow(db, sql, params);
  if (!row) return std::nullopt;
  return AttemptOf(*row);
}

// A unique index allows one unsubmitted attempt per examinee and exam, so the first row is the
// only one.
std::optional<Attempt> UnderWay(Connection& db, const ExamKey& key) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id)};
  return FirstAttempt(
      db, std::string(kColumns) + std::string(kOfExaminee) + "AND SiteAttempt_Submitted = 0",
      params);
}

// The new attempt's row, without its sheet, as it was stored.
Attempt InsertAttempt(Connection& db, const ExamKey& key, const NewAttempt& made,
                      std::int64_t now) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id), made.questions,
                            made.paper,        Key(now),      Key(made.minutes)};
  // Filled from the arguments instead of being read back. The INSERT does not name submitted,
  // result and removed, and here they keep the defaults of the struct.
  Attempt attempt;
  attempt.id = db.backend().InsertRow(
      "INSERT INTO SiteAttempt (Users_Id, ExamType, Paper_Id, SiteAttempt_Questions, "
      "SiteAttempt_Sheet, SiteAttempt_Paper, SiteAttempt_Started, SiteAttempt_Minutes) "
      "VALUES (?, ?, ?, ?, '', ?, ?, ?)",
      params, "SiteAttempt_Id");
  attempt.key = key;
  attempt.questions = made.questions;
  attempt.paper = made.paper;
  attempt.started = now;
  attempt.minutes = made.minutes;
  return attempt;
}

void InsertSheet(Connection& db, std::int64_t attempt_id, const StoredMarkup& sheet) {
  // Without a sheet no row is made, and Sheet then falls back to the column in SiteAttempt.
  if (sheet.empty()) return;
  const Variant params[] = {Key(attempt_id), sheet.stored()};
  db.Execute("INSERT INTO SiteSheet (SiteAttempt_Id, SiteSheet_Html) VALUES (?, ?)", params);
}

// The new attempt and its sheet, inside the caller's transaction.
Attempt Insert(Connection& db, const ExamKey& key, const NewAttempt& made, std::int64_t now) {
  // The attempt goes first because the sheet's row needs its id.
  Attempt attempt = InsertAttempt(db, key, made, now);
  InsertSheet(db, attempt.id, made.sheet);
  return attempt;
}

}  // namespace

// The highest id counts as newest, not the latest start, so two attempts begun in the same second
// still have an order.
std::optional<Attempt> AttemptStore::Newest(const ExamKey& key) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id)};
  return FirstAttempt(
      db_,
      std::string(kColumns) + std::string(kOfExaminee) + "ORDER BY SiteAttempt_Id DESC LIMIT 1",
      params);
}

std::optional<Attempt> AttemptStore::ById(std::int64_t id) {
  const Variant params[] = {Key(id)};
  return FirstAttempt(db_, std::string(kColumns) + "WHERE SiteAttempt_Id = ?", params);
}

std::optional<Attempt> AttemptStore::BriefById(std::int64_t id) {
  const Variant params[] = {Key(id)};
  // AttemptOf reads SiteAttempt_Paper by name, so the column stays in the row under its alias
  // although its text is not fetched.
  return FirstAttempt(
      db_,
      "SELECT SiteAttempt_Id, Users_Id, ExamType, Paper_Id, SiteAttempt_Questions, '' AS "
      "SiteAttempt_Paper, SiteAttempt_Started, SiteAttempt_Minutes, SiteAttempt_Submitted, "
      "SiteAttempt_Result, SiteAttempt_Removed FROM SiteAttempt WHERE SiteAttempt_Id = ?",
      params);
}

std::string AttemptStore::Sheet(std::int64_t attempt_id) {
  const Variant params[] = {Key(attempt_id)};
  // The inner SELECT is null when SiteSheet has no row for the attempt, and COALESCE then takes
  // the attempt's own column. The outer SELECT runs over SiteAttempt, so an unknown id gives no
  // row and an empty string.
  const auto row =
      SelectRow(db_,
                "SELECT COALESCE((SELECT SiteSheet_Html FROM SiteSheet WHERE "
                "SiteSheet.SiteAttempt_Id = SiteAttempt.SiteAttempt_Id), "
                "SiteAttempt_Sheet) AS Sheet FROM SiteAttempt WHERE SiteAttempt_Id = ?",
                params);
  return row ? FullText(row->Text("Sheet")) : std::string();
}

std::optional<Attempt> AttemptStore::OfResult(std::int64_t result_id) {
  const Variant params[] = {Key(result_id)};
  return FirstAttempt(db_, std::string(kColumns) + "WHERE SiteAttempt_Result = ?", params);
}

std::optional<KeptDraw> AttemptStore::Find(const ExamKey& key) {
  const auto attempt = Newest(key);
  if (!attempt) return std::nullopt;
  return KeptDraw{attempt->questions, attempt->started, attempt->submitted};
}

KeptDraw AttemptStore::Keep(const ExamKey& key, std::string_view questions, std::int64_t now) {
  // Zero minutes means no time limit, so Overdue never lists such a drawing and the time test of a
  // save lets it pass.
  const NewAttempt made{std::string(questions), StoredMarkup(), "", 0};
  // The permission is a plain true, so when Start returns there is an attempt, found or new, and
  // Find has a value to give. A submitted attempt does not stop a new one.
  Start(key, made, now, [] { return true; });
  return Find(key).value();
}

std::optional<Attempt> AttemptStore::Start(const ExamKey& key, const NewAttempt& made,
                                           std::int64_t now,
                                           const std::function<bool()>& may_start) {
  // The early returns below leave without Commit, as Start itself has written nothing by then.
  Transaction transaction(db_);
  if (auto under_way = UnderWay(db_, key)) return under_way;
  if (!may_start()) return std::nullopt;
  std::optional<Attempt> started;
  try {
    started = InsertAttempt(db_, key, made, now);
  } catch (const Error&) {
    // A start of the same examinee on another host came first (one attempt under way
    // is a unique index): the attempt it made stands.
    if (auto under_way = UnderWay(db_, key)) return under_way;
    throw;
  }
  // Placed after the catch, so that a failure to store the sheet is not taken for a lost race. It
  // also leaves before Commit, so no attempt is kept without its sheet.
  InsertSheet(db_, started->id, made.sheet);
  transaction.Commit();
  return started;
}

// Copies the last attempt under a new id with `now` as its start, so it has its full minutes
// again, no result and none of the old answers, which hang on the old id. When the newest attempt
// is still under way nothing is inserted and that one is answered, so a repeated call does no
// harm. At least one attempt must exist, otherwise value() throws std::bad_optional_access.
KeptDraw AttemptStore::Restart(const ExamKey& key, std::int64_t now) {
  Transaction transaction(db_);
  const auto last = Newest(key);
  if (last && last->submitted) {
    Insert(db_, key,
           NewAttempt{last->questions, StoredMarkup(Sheet(last->id)), last->paper, last->minutes},
           now);
  }
  transaction.Commit();
  return Find(key).value();
}

// The start time picks the attempt and the test for 0 lets one call win: of two hand-ins the first
// changes one row and gets true, the second changes none and gets false.
bool AttemptStore::Close(const ExamKey& key, std::int64_t started) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id), Key(started)};
  return db_.Execute("UPDATE SiteAttempt SET SiteAttempt_Submitted = 1 " +
                         std::string(kOfExaminee) +
                         "AND SiteAttempt_Started = ? AND SiteAttempt_Submitted = 0",
                     params) == 1;
}

// Goes by id alone and does not test whether the attempt is closed; the caller has to have won
// Close first.
void AttemptStore::NoteResult(std::int64_t attempt_id, std::int64_t result_id,
                              std::string_view removed) {
  const Variant params[] = {Key(result_id), removed, Key(attempt_id)};
  db_.Execute(
      "UPDATE SiteAttempt SET SiteAttempt_Result = ?, SiteAttempt_Removed = ? "
      "WHERE SiteAttempt_Id = ?",
      params);
}

bool AttemptStore::CloseWithResult(const Attempt& attempt, std::int64_t result_id,
                                   std::string_view removed) {
  // Result and removed questions come first because SET stands before the WHERE of kOfExaminee.
  const Variant params[] = {Key(result_id),
                            removed,
                            Key(attempt.key.users_id),
                            attempt.key.exam_type,
                            Key(attempt.key.paper_id),
                            Key(attempt.started)};
  return db_.Execute(
             "UPDATE SiteAttempt SET SiteAttempt_Submitted = 1, SiteAttempt_Result = ?, "
             "SiteAttempt_Removed = ? " +
                 std::string(kOfExaminee) +
                 "AND SiteAttempt_Started = ? AND SiteAttempt_Submitted = 0",
             params) == 1;
}

namespace {

// The test of the attempt goes with each write, so that a hand-in between a test and the
// write cannot let an answer in afterwards.
constexpr std::string_view kUpsert =
    "INSERT INTO SiteAnswer (SiteAttempt_Id, Question_Id, SiteAnswer_Value, SiteAnswer_Saved) "
    "SELECT SiteAttempt_Id, ?, ?, ? FROM SiteAttempt WHERE SiteAttempt_Id = ? AND Users_Id = ? "
    "AND ExamType = ? AND Paper_Id = ? AND SiteAttempt_Submitted = 0 AND "
    "(SiteAttempt_Minutes <= 0 OR SiteAttempt_Started + SiteAttempt_Minutes * 60 + ? >= ?) "
    "ON CONFLICT (SiteAttempt_Id, Question_Id) DO UPDATE SET "
    "SiteAnswer_Value = excluded.SiteAnswer_Value, SiteAnswer_Saved = excluded.SiteAnswer_Saved";

// Every answer of a save meets the same test of its attempt: all are taken or none.
bool SaveOne(Connection& db, const AttemptStore::SaveRequest& save) {
  bool taken = true;
  for (const auto& [question, value] : save.answers) {
    // In the order of the placeholders in kUpsert. `now` is bound twice, as the time saved and for
    // the time limit.
    const Variant params[] = {Key(question),          value,
                              Key(save.now),          Key(save.attempt_id),
                              Key(save.key.users_id), save.key.exam_type,
                              Key(save.key.paper_id), Key(save.grace),
                              Key(save.now)};
    // Execute stands left of && so that it runs for each answer, even after one was refused.
    taken = db.Execute(kUpsert, params) == 1 && taken;
  }
  return taken;
}

}  // namespace

bool AttemptStore::Save(std::int64_t attempt_id, const ExamKey& key, const SavedAnswers& answers,
                        std::int64_t now, std::int64_t grace) {
  // One request gives exactly one result, so front() is there even when `answers` is empty.
  return SaveAll({SaveRequest{attempt_id, key, answers, now, grace}}).front();
}

// Results stand in the order of the requests. A refused save is just a false in the list: the
// others are still committed. An exception leaves before Commit and so gives up the whole batch.
std::vector<bool> AttemptStore::SaveAll(const std::vector<SaveRequest>& saves) {
  // One statement alone needs no transaction of its own.
  if (saves.size() == 1 && saves.front().answers.size() == 1) return {SaveOne(db_, saves.front())};
  std::vector<bool> taken;
  Transaction transaction(db_);
  for (const SaveRequest& save : saves) {
    // SaveOne would answer true for an empty map without asking the database, so here the
    // existence of the attempt decides.
    taken.push_back(save.answers.empty() ? ById(save.attempt_id).has_value() : SaveOne(db_, save));
  }
  transaction.Commit();
  return taken;
}

// The ON CONFLICT of kUpsert rests on one row per attempt and question, so emplace meets no
// question twice.
SavedAnswers AttemptStore::Answers(std::int64_t attempt_id) {
  const Variant params[] = {Key(attempt_id)};
  SavedAnswers answers;
  for (const Record& row : SelectRows(
           db_, "SELECT Question_Id, SiteAnswer_Value FROM SiteAnswer WHERE SiteAttempt_Id = ?",
           params)) {
    answers.emplace(row.Whole("Question_Id"), row.Text("SiteAnswer_Value"));
  }
  return answers;
}

std::int64_t AttemptStore::HandInOf(std::int64_t attempt_id) {
  const Variant params[] = {Key(attempt_id)};
  // The inner join drops an attempt whose result is null, which is how an attempt still under way
  // comes to answer 0.
  const auto row = SelectRow(db_,
                             "SELECT SiteResult_TimedOut FROM SiteResult JOIN SiteAttempt ON "
                             "SiteAttempt_Result = SiteResult_Id WHERE SiteAttempt_Id = ?",
                             params);
  return row ? row->Whole("SiteResult_TimedOut") : 0;
}

// Uses the end without grace: a start of 1000 with 10 minutes ends at 1600, so it is listed for
// before = 1601 but not for 1600. With `before` = now - grace this is the exact opposite of the
// time test in kUpsert, so an attempt is either open for saves or overdue, not both.
std::vector<std::int64_t> AttemptStore::Overdue(std::int64_t before) {
  const Variant params[] = {Key(before)};
  std::vector<std::int64_t> ids;
  for (const Record& row :
       SelectRows(db_,
                  "SELECT SiteAttempt_Id FROM SiteAttempt WHERE SiteAttempt_Submitted = 0 AND "
                  "SiteAttempt_Minutes > 0 AND SiteAttempt_Started + SiteAttempt_Minutes * 60 < ?",
                  params)) {
    ids.push_back(row.Whole("SiteAttempt_Id"));
  }
  return ids;
}

// Covers all papers of the examinee. The exam type is needed beside the id because students and
// temporary accounts are numbered apart.
std::vector<std::int64_t> AttemptStore::OverdueOf(std::int64_t users_id, int exam_type,
                                                  std::int64_t before) {
  const Variant params[] = {Key(users_id), exam_type, Key(before)};
  std::vector<std::int64_t> ids;
  for (const Record& row :
       SelectRows(db_,
                  "SELECT SiteAttempt_Id FROM SiteAttempt WHERE Users_Id = ? AND ExamType = ? AND "
                  "SiteAttempt_Submitted = 0 AND SiteAttempt_Minutes > 0 AND "
                  "SiteAttempt_Started + SiteAttempt_Minutes * 60 < ?",
                  params)) {
    ids.push_back(row.Whole("SiteAttempt_Id"));
  }
  return ids;
}

// Each column becomes name, kUnit, text, kRecord, the last one too: a = 1 and b = 2 give "a", 1F,
// "1", 1E, "b", 1F, "2", 1E. Skipped columns leave no trace, so after DecodeRow a null looks like
// a column that was never there.
std::string EncodeRow(const Record& row) {
  std::string encoded;
  for (const auto& [column, value] : row.Values()) {
    if (value.IsNull() || value.IsEmpty()) continue;
    const std::string text = value.ToText();
    // The two escapes are kRecord and kUnit and must change with them. A separator inside a value
    // would make DecodeRow cut it in the wrong place, so the row is refused at once.
    if (text.find_first_of("\x1e\x1f") != std::string::npos) {
      throw Error("The column " + column + " holds a separator of the kept row");
    }
    encoded += column + kUnit + text + kRecord;
  }
  return encoded;
}

std::vector<std::pair<std::string, std::string>> DecodeRow(std::string_view encoded) {
  std::vector<std::pair<std::string, std::string>> row;
  while (!encoded.empty()) {
    // Without a closing kRecord `end` is npos, and substr then takes all that is left as the last
    // item.
    const std::size_t end = encoded.find(kRecord);
    const std::string_view item = encoded.substr(0, end);
    const std::size_t unit = item.find(kUnit);
    // An item without kUnit cannot be split into name and value, so the whole row is given up
    // instead of returning a part of it.
    if (unit == std::string_view::npos) throw Error("A kept row is damaged");
    row.emplace_back(std::string(item.substr(0, unit)), std::string(item.substr(unit + 1)));
    // Moves past the separator. After the final kRecord the rest is empty, which ends the loop
    // without an extra empty item.
    encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
  }
  return row;
}

}  // namespace quorix::site
