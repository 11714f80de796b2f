/*
 * Stores handed-in results and reads them back for their owners. A result is written in one
 * transaction with the closing of its attempt, so that an attempt yields at most one result
 * however many requests hand it in. Both ways of storing end in Insert and let the caller add
 * writes of its own before the commit. Reads for an examinee carry the owner in the query itself.
 */
#include "store/result_store.h"

#include "store/compact_text.h"

namespace quorix::site {
namespace {

// A temporary account's paper, or 0 for every paper, bound twice.
constexpr std::string_view kOwnedBy =
    "WHERE Users_Id = ? AND ExamType = ? AND (? = 0 OR SiteResult.Paper_Id = ?) ";

}  // namespace

std::optional<std::int64_t> ResultStore::Store(const ExamKey& key, std::int64_t started,
                                               const ResultRow& result) {
  return Store(key, started, result, [](std::int64_t) {});
}

// `also` receives the new id and runs before the commit, so what it writes on the same connection
// stands or falls with the result. If it throws, the commit is not reached.
std::optional<std::int64_t> ResultStore::Store(const ExamKey& key, std::int64_t started,
                                               const ResultRow& result,
                                               const std::function<void(std::int64_t)>& also) {
  Transaction transaction(db_);
  // Closing comes first and acts as the gate: when it fails, nothing has been inserted and the
  // caller gets no id.
  if (!attempts_.Close(key, started)) return std::nullopt;
  const std::int64_t id = Insert(key, result);
  also(id);
  transaction.Commit();
  return id;
}

std::optional<std::int64_t> ResultStore::StoreOf(const Attempt& attempt, const ResultRow& result,
                                                 std::string_view removed,
                                                 const std::function<void(std::int64_t)>& also) {
  Transaction transaction(db_);
  // The result first, so that closing the attempt and noting its result are one
  // statement; when another request closed it first, the result goes again.
  const std::int64_t id = Insert(attempt.key, result);
  // Needs the id of the row just inserted, hence the reverse order to Store. Of two requests for
  // one attempt both may insert, but the one that fails to close it returns without a commit and
  // so leaves no result.
  if (!attempts_.CloseWithResult(attempt, id, removed)) return std::nullopt;
  also(id);
  transaction.Commit();
  return id;
}

// Opens no transaction and does not look at the attempt; both are the callers' part. The sixteen
// values are matched to the columns by position alone, so a new column needs its value, its name
// and its placeholder at the same place. The number of `hand_in` goes into SiteResult_TimedOut,
// where the reports take 2 as refused, so its enum values must keep their meaning. An empty time
// is replaced by the current one.
std::int64_t ResultStore::Insert(const ExamKey& key, const ResultRow& result) {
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
                         result.sheet.stored(),
                         static_cast<int>(result.hand_in),
                         result.time.empty() ? NowText() : result.time};
  return db_.backend().InsertRow(
      "INSERT INTO SiteResult (Users_Id, ExamType, Paper_Id, Users_Name, SiteResult_Score, "
      "SiteResult_FullScore, SiteResult_TrueFalse, SiteResult_Single, SiteResult_Multiple, "
      "SiteResult_FillIn, SiteResult_FillInAnswers, SiteResult_ShortAnswers, "
      "SiteResult_PracticalAnswers, SiteResult_Sheet, SiteResult_TimedOut, SiteResult_Time) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row, "SiteResult_Id");
}

// The column holds the form that sheet.stored() gave at the insert, so readers should come through
// here instead of using the raw text.
std::string GradedSheetOf(const Record& result) {
  return FullText(result.Text("SiteResult_Sheet"));
}

// The owner is part of the condition, so another account's result id answers the same as one that
// does not exist. The paper is bound twice: 0 switches the paper test off, while 5 limits the
// search to results of paper 5.
std::optional<Record> ResultStore::Find(std::int64_t result_id, const ResultOwner& owner) {
  const Variant params[] = {Key(owner.users_id), owner.exam_type, Key(owner.paper_id),
                            Key(owner.paper_id), Key(result_id)};
  return SelectRow(db_,
                   "SELECT SiteResult.*, Paper.Paper_Name AS Paper_Name FROM SiteResult "
                   "LEFT JOIN Paper ON Paper.Paper_Id = SiteResult.Paper_Id " +
                       std::string(kOwnedBy) + "AND SiteResult_Id = ?",
                   params);
}

// Leaves out the sheet and the answer lists, which a list of results does not show; Find reads
// them.
std::vector<Record> ResultStore::Of(const ResultOwner& owner) {
  const Variant params[] = {Key(owner.users_id), owner.exam_type, Key(owner.paper_id),
                            Key(owner.paper_id)};
  return SelectRows(db_,
                    "SELECT SiteResult_Id, SiteResult.Paper_Id AS Paper_Id, SiteResult_Score, "
                    "SiteResult_FullScore, SiteResult_Time, Paper.Paper_Name AS Paper_Name "
                    "FROM SiteResult LEFT JOIN Paper ON Paper.Paper_Id = SiteResult.Paper_Id " +
                        std::string(kOwnedBy) + "ORDER BY SiteResult_Id DESC",
                    params);
}

// Any stored result counts, a refused one too, since SiteResult_TimedOut is not tested.
bool ResultStore::Has(const ExamKey& key) {
  const Variant params[] = {Key(key.users_id), key.exam_type, Key(key.paper_id)};
  return SelectRow(db_,
                   "SELECT SiteResult_Id FROM SiteResult WHERE Users_Id = ? AND ExamType = ? "
                   "AND Paper_Id = ? LIMIT 1",
                   params)
      .has_value();
}

// Spans all papers and examinees. SiteResult_Score is the stored score, without the marks kept in
// SiteScore.
std::vector<Record> ResultStore::Latest(std::int64_t count) {
  const Variant params[] = {Key(count)};
  return SelectRows(
      db_,
      "SELECT SiteResult_Id, Users_Name, ExamType, SiteResult_Score, SiteResult_FullScore, "
      "SiteResult_Time, SiteResult_TimedOut, Paper.Paper_Name AS Paper_Name FROM SiteResult "
      "LEFT JOIN Paper ON Paper.Paper_Id = SiteResult.Paper_Id "
      "ORDER BY SiteResult_Id DESC LIMIT ?",
      params);
}

}  // namespace quorix::site
