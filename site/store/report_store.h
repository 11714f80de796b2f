// The results of one paper as the teacher's reports read them: filtered, sorted and
// paged for the result list, in batches for the export, and with what each question
// earned for the export and the statistics. Read only, over the tables of the
// result and mark stores and the accounts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

enum class StateFilter { kAll = 0, kWaiting = 1, kFinal = 2, kRefused = 3 };
enum class ResultOrder { kNewest, kOldest, kHighest, kLowest };

struct ResultFilter {
  std::int64_t paper_id = 0;
  std::int64_t classes_id = 0;  // 0: every class (and the temporary accounts)
  StateFilter state = StateFilter::kAll;
  std::string name;  // a part of the examinee's name; "" for any
  ResultOrder order = ResultOrder::kNewest;
};

class ReportStore {
 public:
  // `exam_conn_str` is Application("ConnStr2"), the folder of the exam databases.
  ReportStore(Connection& db, std::string exam_conn_str)
      : db_(db), exam_conn_str_(std::move(exam_conn_str)) {}

  // Rows with SiteResult_Id, Users_Id, ExamType, Users_Name, SiteResult_Score,
  // SiteResult_FullScore, SiteResult_TimedOut, SiteResult_Time, Waiting (null for a
  // result without a score row), Shown (the automatic score while waiting, else the
  // final one), Started, Student_LoginName, Department_Name and Classes_Name.
  std::int64_t Count(const ResultFilter& filter);
  std::vector<Record> Results(const ResultFilter& filter, std::int64_t offset, std::int64_t count);
  // The same rows of every result of the paper with an id above `after`, oldest
  // first, at most `count`: the export reads the paper in such batches.
  std::vector<Record> After(std::int64_t paper_id, std::int64_t after, std::int64_t count);
  // What each question earned in the results with ids from `first` to `last`:
  // SiteResult_Id, Question_Id, SiteMark_Points (null while waiting).
  std::vector<Record> Earned(std::int64_t paper_id, std::int64_t first, std::int64_t last);
  // The questions that any result of the paper was drawn (of the final results only
  // when asked), in sheet order (by type, then id), with Question_Type and
  // SiteMark_MaxPoints.
  std::vector<Record> Questions(std::int64_t paper_id, bool final_only = false);
  // The final results of the paper (none waiting, none refused): SiteResult_Id and
  // Shown, the final score.
  std::vector<Record> FinalResults(std::int64_t paper_id);
  // What the questions earned in every final result of any paper: Question_Id,
  // SiteMark_Points, SiteMark_MaxPoints, Shown and SiteResult_FullScore.
  std::vector<Record> BankEarned(const std::vector<std::int64_t>& question_ids);
  // Any result with its Paper_Name, for the administration.
  std::optional<Record> Result(std::int64_t result_id);
  // The login names of the paper's temporary accounts, by Users_Id.
  std::map<std::int64_t, std::string> TemporaryLogins(std::int64_t paper_id);

 private:
  Connection& db_;
  std::string exam_conn_str_;
};

}  // namespace quorix::site
