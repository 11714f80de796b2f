/*
 * Builds the queries behind a paper's result list, its export and its statistics from shared SQL
 * pieces, so that the score shown and the test for a final result stay the same between them.
 * Count and Results share one filter and one parameter list, which keeps the number of rows in
 * step with the pages. Methods that read SiteMark settle the pending outcomes first, while those
 * that need just totals read SiteScore directly. The logins of temporary accounts come from a
 * separate database for each paper.
 */
#include "store/report_store.h"

#include "store/mark_store.h"

namespace quorix::site {
namespace {

// A result's state and the score it shows, from its rows; a result without a score
// row (stored before the marks were kept) is final with its stored score.
constexpr std::string_view kColumns =
    "SELECT SiteResult.SiteResult_Id AS SiteResult_Id, SiteResult.Users_Id AS Users_Id, "
    "SiteResult.ExamType AS ExamType, SiteResult.Users_Name AS Users_Name, SiteResult_Score, "
    "SiteResult_FullScore, SiteResult_TimedOut, SiteResult_Time, SiteScore_Waiting AS Waiting, "
    "CASE WHEN COALESCE(SiteScore_Waiting, 0) = 0 AND COALESCE(SiteResult_TimedOut, 0) <> 2 "
    "THEN COALESCE(SiteScore_Total, SiteResult_Score) ELSE SiteResult_Score END AS Shown, "
    "SiteScore_Started AS Started, StudentList.Student_LoginName AS Student_LoginName, "
    "StudentList.Department_Name AS Department_Name, StudentList.Classes_Name AS Classes_Name "
    "FROM SiteResult LEFT JOIN SiteScore ON SiteScore.SiteResult_Id = SiteResult.SiteResult_Id "
    "LEFT JOIN StudentList ON SiteResult.ExamType = 1 "
    "AND StudentList.Student_Id = SiteResult.Users_Id ";

// A result that counts in the statistics: neither refused nor waiting for a mark.
constexpr std::string_view kFinal =
    "COALESCE(SiteResult_TimedOut, 0) <> 2 AND COALESCE(SiteScore_Waiting, 0) = 0";

// Bound: paper, class twice, state four times, name pattern twice.
constexpr std::string_view kFiltered =
    "WHERE SiteResult.Paper_Id = ? AND (? = 0 OR StudentList.Student_Classes = ?) "
    "AND (? = 0 "
    "OR (? = 1 AND COALESCE(SiteResult_TimedOut, 0) <> 2 AND SiteScore_Waiting > 0) "
    "OR (? = 2 AND COALESCE(SiteResult_TimedOut, 0) <> 2 AND COALESCE(SiteScore_Waiting, 0) = 0) "
    "OR (? = 3 AND SiteResult_TimedOut = 2)) "
    "AND (? = '' OR SiteResult.Users_Name LIKE ? ESCAPE '\\') ";

// The name typed as a LIKE pattern that matches it anywhere, its wildcards taken
// literally.
std::string Pattern(const std::string& name) {
  // The backslash is the escape character named in kFiltered. A name typed as a_b becomes %a\_b%,
  // which matches a real underscore and not any character in its place.
  std::string pattern = "%";
  for (char c : name) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// The order has to follow the placeholders of kFiltered one by one. For paper 5, every class and
// kWaiting it gives 5, 0, 0, 1, 1, 1, 1, then the name and its pattern: the class test passes on
// 0, and of the state branches just the one for 1 can hold. The SQL spells out the numbers of
// StateFilter, so renumbering the enum would change what is filtered.
std::vector<Variant> FilterParams(const ResultFilter& filter) {
  const int state = static_cast<int>(filter.state);
  return {Key(filter.paper_id),
          Key(filter.classes_id),
          Key(filter.classes_id),
          state,
          state,
          state,
          state,
          filter.name,
          Pattern(filter.name)};
}

// The id breaks ties between equal scores; without it the database could order them differently
// from page to page, and a result might show twice or not at all. Shown is an alias from kColumns,
// so these clauses work only with that SELECT list.
std::string_view OrderOf(ResultOrder order) {
  switch (order) {
    case ResultOrder::kOldest:
      return "ORDER BY SiteResult.SiteResult_Id ASC ";
    case ResultOrder::kHighest:
      return "ORDER BY Shown DESC, SiteResult.SiteResult_Id ASC ";
    case ResultOrder::kLowest:
      return "ORDER BY Shown ASC, SiteResult.SiteResult_Id ASC ";
    // Leaves the switch for the return below, which also serves as the fallback.
    case ResultOrder::kNewest:
      break;
  }
  return "ORDER BY SiteResult.SiteResult_Id DESC ";
}

}  // namespace

// Needs the same joins as kColumns, because the filter names columns of SiteScore and StudentList.
// The sort order plays no part here.
std::int64_t ReportStore::Count(const ResultFilter& filter) {
  const std::vector<Variant> params = FilterParams(filter);
  return SelectRow(db_,
                   "SELECT COUNT(*) AS Total FROM SiteResult LEFT JOIN SiteScore ON "
                   "SiteScore.SiteResult_Id = SiteResult.SiteResult_Id LEFT JOIN StudentList ON "
                   "SiteResult.ExamType = 1 AND StudentList.Student_Id = SiteResult.Users_Id " +
                       std::string(kFiltered),
                   params)
      ->Whole("Total");
}

std::vector<Record> ReportStore::Results(const ResultFilter& filter, std::int64_t offset,
                                         std::int64_t count) {
  std::vector<Variant> params = FilterParams(filter);
  // LIMIT stands before OFFSET in the SQL, so the count is bound first, the reverse of the
  // method's arguments.
  params.push_back(Key(count));
  params.push_back(Key(offset));
  return SelectRows(db_,
                    std::string(kColumns) + std::string(kFiltered) +
                        std::string(OrderOf(filter.order)) + "LIMIT ? OFFSET ?",
                    params);
}

// Continues from an id instead of an offset, so results stored or deleted between two batches do
// not shift the rest. With ids 3, 5 and 9 and a count of 2, `after` 0 gives 3 and 5, and `after` 5
// gives 9.
std::vector<Record> ReportStore::After(std::int64_t paper_id, std::int64_t after,
                                       std::int64_t count) {
  const Variant params[] = {Key(paper_id), Key(after), Key(count)};
  return SelectRows(db_,
                    std::string(kColumns) +
                        "WHERE SiteResult.Paper_Id = ? AND SiteResult.SiteResult_Id > ? "
                        "ORDER BY SiteResult.SiteResult_Id ASC LIMIT ?",
                    params);
}

// Both ends of the range are included, so the first and last id of a batch from After fit as they
// are. Without settling first, a recent result's questions would be absent, as its outcomes may
// still be in the pending row.
std::vector<Record> ReportStore::Earned(std::int64_t paper_id, std::int64_t first,
                                        std::int64_t last) {
  MarkStore(db_).Settle();
  const Variant params[] = {Key(paper_id), Key(first), Key(last)};
  return SelectRows(
      db_,
      "SELECT SiteMark.SiteResult_Id AS SiteResult_Id, Question_Id, SiteMark_Points FROM SiteMark "
      "JOIN SiteResult ON SiteResult.SiteResult_Id = SiteMark.SiteResult_Id "
      "WHERE SiteResult.Paper_Id = ? AND SiteMark.SiteResult_Id BETWEEN ? AND ? "
      "ORDER BY SiteMark.SiteResult_Id, SiteMark_Position",
      params);
}

// Binding 0 makes the final-only condition true for every row. A question has one mark row for
// each result that drew it, hence the grouping; if its points were 2 in one result and 3 in
// another, 3 is listed.
std::vector<Record> ReportStore::Questions(std::int64_t paper_id, bool final_only) {
  MarkStore(db_).Settle();
  const Variant params[] = {Key(paper_id), final_only ? 1 : 0};
  return SelectRows(db_,
                    "SELECT Question_Id, MIN(Question_Type) AS Question_Type, "
                    "MAX(SiteMark_MaxPoints) AS SiteMark_MaxPoints FROM SiteMark JOIN SiteResult "
                    "ON SiteResult.SiteResult_Id = SiteMark.SiteResult_Id LEFT JOIN SiteScore ON "
                    "SiteScore.SiteResult_Id = SiteMark.SiteResult_Id WHERE "
                    "SiteResult.Paper_Id = ? AND (? = 0 OR (" +
                        std::string(kFinal) +
                        ")) GROUP BY Question_Id ORDER BY MIN(Question_Type), Question_Id",
                    params);
}

// Reads no SiteMark rows, so there is nothing to settle: the total and the number of waiting
// answers are in SiteScore. A result without a score row counts as final with its stored score.
std::vector<Record> ReportStore::FinalResults(std::int64_t paper_id) {
  const Variant params[] = {Key(paper_id)};
  return SelectRows(db_,
                    "SELECT SiteResult.SiteResult_Id AS SiteResult_Id, "
                    "COALESCE(SiteScore_Total, SiteResult_Score) AS Shown FROM SiteResult "
                    "LEFT JOIN SiteScore ON SiteScore.SiteResult_Id = SiteResult.SiteResult_Id "
                    "WHERE SiteResult.Paper_Id = ? AND " +
                        std::string(kFinal) + " ORDER BY SiteResult.SiteResult_Id",
                    params);
}

// Rows are reached through SiteMarkQuestion, so a mark counts once it is listed there. An id given
// twice does not double its rows, since IN only tests membership.
std::vector<Record> ReportStore::BankEarned(const std::vector<std::int64_t>& question_ids) {
  MarkStore(db_).Settle();
  // An empty IN list is not valid in common SQL dialects, so the query is not built.
  if (question_ids.empty()) return {};
  std::vector<Variant> params;
  for (std::int64_t id : question_ids) params.push_back(Key(id));
  return SelectRows(db_,
                    "SELECT SiteMarkQuestion.Question_Id AS Question_Id, SiteMark_Points, "
                    "SiteMark_MaxPoints, COALESCE(SiteScore_Total, SiteResult_Score) AS Shown, "
                    "SiteResult_FullScore FROM SiteMarkQuestion JOIN SiteMark ON "
                    "SiteMark.SiteMark_Id = SiteMarkQuestion.SiteMark_Id JOIN SiteResult ON "
                    "SiteResult.SiteResult_Id = SiteMark.SiteResult_Id LEFT JOIN SiteScore ON "
                    "SiteScore.SiteResult_Id = SiteMark.SiteResult_Id WHERE "
                    "SiteMarkQuestion.Question_Id IN (" +
                        Placeholders(params.size()) + ") AND " + std::string(kFinal),
                    params);
}

// The outer join keeps a result whose paper row is gone; its Paper_Name is then null.
std::optional<Record> ReportStore::Result(std::int64_t result_id) {
  const Variant params[] = {Key(result_id)};
  return SelectRow(db_,
                   "SELECT SiteResult.*, Paper.Paper_Name AS Paper_Name FROM SiteResult "
                   "LEFT JOIN Paper ON Paper.Paper_Id = SiteResult.Paper_Id "
                   "WHERE SiteResult_Id = ?",
                   params);
}

// The result queries join login names for ExamType 1 alone, so those of temporary accounts are
// looked up here. A paper without an exam database gives an empty map.
std::map<std::int64_t, std::string> ReportStore::TemporaryLogins(std::int64_t paper_id) {
  std::map<std::int64_t, std::string> logins;
  if (!ExamDatabaseExists(exam_conn_str_, paper_id)) return logins;
  Connection exam_db;
  exam_db.Open(ExamConnStr(exam_conn_str_, paper_id));
  for (const Record& row : SelectRows(exam_db, "SELECT Users_Id, Users_LoginName FROM Users")) {
    logins[row.Whole("Users_Id")] = row.Text("Users_LoginName");
  }
  return logins;
}

}  // namespace quorix::site
