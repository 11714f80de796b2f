// What each question of a result earned, the teachers' marks and comments on the
// hand-graded answers, and each result's total (tables of mark_store.sql).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pages/question_outcome.h"
#include "quorix/database.h"
#include "store/site_database.h"

namespace quorix::site {

// A result's score as the marks leave it.
struct ScoreState {
  double total = 0;          // the automatic score plus the marks given
  std::int64_t waiting = 0;  // hand-graded answers without a mark
  bool Final() const { return waiting == 0; }
};

struct MarkInput {
  std::int64_t result_id = 0;
  std::int64_t question_id = 0;
  double points = 0;
  std::string comment;
};

// What a hand-graded answer of a paper waits for: by question, how many answers and
// how many of them lack a mark.
struct MarkQueue {
  std::int64_t question_id = 0;
  int type = 0;
  double max_points = 0;
  std::int64_t answers = 0;
  std::int64_t waiting = 0;
};

// A graded sheet's outcomes as SiteMarkPending keeps them, made before the write so
// that the database's one writer does not pack them.
struct PackedOutcomes {
  explicit PackedOutcomes(const std::vector<QuestionOutcome>& outcomes);
  std::string text;          // empty when there are none
  std::int64_t waiting = 0;  // hand-graded answers without points
};

class MarkStore {
 public:
  explicit MarkStore(Connection& db) : db_(db) {}

  // The outcome of every question of a newly stored result, its first total and
  // when its clock started (seconds since the epoch, 0 when not known); for
  // ResultStore::Store, inside its transaction. A refused sheet has no outcomes.
  // The outcomes wait in one row of SiteMarkPending until UnpackPending writes them
  // into SiteMark: a crowd's hand-ins share the database's one writer, and one row a
  // hand-in costs it a small part of one row a question.
  void AddGraded(std::int64_t result_id, double automatic_score, const PackedOutcomes& outcomes,
                 std::int64_t started);
  void AddGraded(std::int64_t result_id, double automatic_score,
                 const std::vector<QuestionOutcome>& outcomes, std::int64_t started) {
    AddGraded(result_id, automatic_score, PackedOutcomes(outcomes), started);
  }
  // Writes the pending outcomes of at most `most_results` results after the result
  // `after` into SiteMark, oldest first, in one transaction. A result that another
  // connection wrote meanwhile is left to it; a damaged row is named on the standard
  // error and left as it is, so that it holds back no other result's marks.
  struct Unpacked {
    std::size_t read = 0;     // the pending rows looked at
    std::size_t written = 0;  // the results whose marks went into SiteMark
    std::int64_t last = 0;    // the last result read: `after` for the next batch
  };
  Unpacked UnpackPending(std::size_t most_results, std::int64_t after = 0);
  // Unpacks every pending outcome, so that what reads SiteMark sees them all; reads
  // only, unless some are pending. The methods below that read SiteMark do it first.
  void Settle();
  // Lists the question of every mark stored since the last time in SiteMarkQuestion,
  // which the statistics of the bank's questions read; in transactions of its own.
  void ListByQuestion();

  // The paper's results stored before the outcomes were kept (no score row, not
  // refused): SiteResult_Id, SiteResult_Score and the three answer lists.
  std::vector<Record> WithoutOutcomes(std::int64_t paper_id);
  // Keeps such a result's hand-graded answers and its score row, in a transaction of
  // its own; nothing when another request kept them first.
  void KeepOlder(std::int64_t result_id, double automatic_score,
                 const std::vector<QuestionOutcome>& outcomes);

  // Stores the marks in one transaction with the totals of their results. Answers
  // the refusal, with nothing stored, when a mark names no hand-graded answer of a
  // result of this paper (404) or lies outside 0 to the question's points (400).
  struct Refusal {
    int status = 0;
    std::string message;
  };
  std::optional<Refusal> Save(std::int64_t paper_id, const std::vector<MarkInput>& marks,
                              std::int64_t admin_id);

  // Nothing for a result stored without outcomes (refused, or older than the marks).
  std::optional<ScoreState> Score(std::int64_t result_id);
  std::vector<MarkQueue> Queue(std::int64_t paper_id);
  // The hand-graded answers of the paper with the result's examinee: of one question
  // (question_id) or of one result (result_id), 0 for any; waiting ones only when
  // asked. SiteMark_* columns with Users_Name, SiteResult_Id and SiteResult_Time.
  std::vector<Record> Answers(std::int64_t paper_id, std::int64_t question_id,
                              std::int64_t result_id, bool waiting_only);
  // The results of the paper that wait for marks: SiteResult_Id, Users_Name, Waiting.
  std::vector<Record> WaitingResults(std::int64_t paper_id);
  // Every row of one result, in sheet order.
  std::vector<Record> OfResult(std::int64_t result_id);
  // The same with what the result's page shows of each mark alone: Question_Type,
  // SiteMark_ByHand, SiteMark_Points, SiteMark_MaxPoints and SiteMark_Comment. Read
  // from the pending row while there is one, so that the examinee's page after the
  // hand-in does not write.
  std::vector<Record> ShownOfResult(std::int64_t result_id);
  // One hand-graded answer by its id, with the result's owner (Users_Id, ExamType,
  // Paper_Id).
  std::optional<Record> Answer(std::int64_t mark_id);

 private:
  void Recompute(std::int64_t result_id);
  void InsertMarks(std::int64_t result_id, const std::vector<QuestionOutcome>& outcomes);
  Connection& db_;
};

}  // namespace quorix::site
