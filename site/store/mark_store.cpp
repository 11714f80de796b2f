/*
 * Carries the marks of graded results from grading to the teacher's marking. AddGraded stores a
 * score row and one packed text per result; methods that work on single marks first call Settle,
 * which unpacks those texts into SiteMark rows in batches. Unpacking also notes the result in
 * SiteMarkUnlisted, from which ListByQuestion later fills SiteMarkQuestion. Save writes a
 * teacher's points and has Recompute derive the total and the waiting count again. One transaction
 * both removes a pending text and adds its rows, so a reader finds a result's marks in one place
 * or the other.
 */
#include "store/mark_store.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include "quorix/error.h"
#include "quorix/variant.h"

namespace quorix::site {
namespace {

// The answers of a paper's results that a teacher marks.
constexpr std::string_view kHandAnswers =
    "FROM SiteMark JOIN SiteResult ON SiteResult.SiteResult_Id = SiteMark.SiteResult_Id "
    "WHERE SiteResult.Paper_Id = ? AND SiteMark_ByHand = 1 ";

// At most this many results' marks in one transaction, so that a long backlog does not
// hold the database's writers back for long.
constexpr std::size_t kResultsAtOnce = 500;

// The stored form of SiteMarkPending_Marks: for each outcome in sheet order its seven
// fields, each as its length, ':' and its text, so that an answer may hold any byte.
// Numbers are written in the shortest form that reads back as the same value.
void PackField(std::string& packed, std::string_view field) {
  // The length counts bytes and comes first, so the reader never searches the text for its end: ab
  // becomes 2:ab and an empty field 0:.
  packed += std::to_string(field.size());
  packed += ':';
  packed += field;
}

template <typename Number>
void PackNumber(std::string& packed, Number number) {
  // Room for the longest output, 20 characters for a 64-bit integer and 24 for a double, so
  // to_chars cannot run out of space and its error code is not read.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, number).ptr;
  PackField(packed, std::string_view(text, static_cast<std::size_t>(end - text)));
}

// Question 12 of type 4 at position 3, worth 10, marked by hand, without points and answered ab,
// is packed as 2:12, 1:4, 1:3, 2:10, 1:1, 0: and 2:ab, with nothing between them. The order of the
// fields must stay that of UnpackOutcomes, and texts already stored depend on it too.
std::string PackOutcomes(const std::vector<QuestionOutcome>& outcomes) {
  std::string packed;
  for (const QuestionOutcome& outcome : outcomes) {
    PackNumber(packed, outcome.question_id);
    PackNumber(packed, outcome.type);
    PackNumber(packed, outcome.position);
    PackNumber(packed, outcome.max_points);
    PackNumber(packed, outcome.by_hand ? 1 : 0);
    if (outcome.points) {
      PackNumber(packed, *outcome.points);
    } else {
      // An empty field means no points yet, which differs from 0 points, written 1:0.
      PackField(packed, "");
    }
    PackField(packed, outcome.answer);
  }
  return packed;
}

// Reads what PackOutcomes wrote; raises Error naming the result when it is damaged.
class PackedReader {
 public:
  // Keeps a view only: the packed text must outlive the reader and the fields it returns.
  PackedReader(std::string_view packed, std::int64_t result_id)
      : rest_(packed), result_id_(result_id) {}
  bool AtEnd() const { return rest_.empty(); }

  // Takes the next field off the front and returns a view of it. At the end of the text there is
  // no length to parse, so a record cut short raises Error too.
  std::string_view Field() {
    std::size_t size = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), size);
    const auto digits = static_cast<std::size_t>(end - rest_.data());
    // The colon is tested before the size, so the subtraction cannot wrap below zero. For 2:ab
    // there is 1 digit and 4 - 1 - 1 = 2 bytes remain, just enough; 3:ab is refused.
    if (error != std::errc() || digits >= rest_.size() || rest_[digits] != ':' ||
        size > rest_.size() - digits - 1) {
      Damaged();
    }
    const std::string_view field = rest_.substr(digits + 1, size);
    rest_.remove_prefix(digits + 1 + size);
    return field;
  }

  template <typename Number>
  Number Read() {
    const std::string_view field = Field();
    Number number{};
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
    // The number must fill its field: 12x is damaged, and so is an empty field, which is why
    // missing points are handled before Read is called.
    if (error != std::errc() || end != field.data() + field.size()) Damaged();
    return number;
  }

 private:
  [[noreturn]] void Damaged() const {
    throw Error("The pending marks of result " + std::to_string(result_id_) + " are damaged");
  }
  std::string_view rest_;
  std::int64_t result_id_;
};

std::vector<QuestionOutcome> UnpackOutcomes(std::string_view packed, std::int64_t result_id) {
  std::vector<QuestionOutcome> outcomes;
  PackedReader reader(packed, result_id);
  while (!reader.AtEnd()) {
    QuestionOutcome& outcome = outcomes.emplace_back();
    outcome.question_id = reader.Read<std::int64_t>();
    outcome.type = reader.Read<int>();
    outcome.position = reader.Read<int>();
    outcome.max_points = reader.Read<double>();
    outcome.by_hand = reader.Read<int>() != 0;
    // Looks ahead on a copy of the reader. If the points are empty, the copy, already past the
    // field, becomes the reader; if not, the reader still stands before the field and reads it as
    // a number.
    if (PackedReader points = reader; points.Field().empty()) {
      reader = points;
    } else {
      outcome.points = reader.Read<double>();
    }
    // Copied out, since the view points into the packed text, which belongs to the caller.
    outcome.answer = std::string(reader.Field());
  }
  return outcomes;
}

}  // namespace

// Packs and counts up front, so AddGraded has only values to bind. A plain vector converts to this
// type, as in the call from KeepOlder.
PackedOutcomes::PackedOutcomes(const std::vector<QuestionOutcome>& outcomes)
    : text(PackOutcomes(outcomes)),
      // Hand-graded questions worth no points have their 0 already.
      waiting(std::count_if(outcomes.begin(), outcomes.end(), [](const auto& outcome) {
        return outcome.by_hand && !outcome.points;
      })) {}

// Opens no transaction itself: the score and the pending marks belong together, so the caller
// should hold one, as KeepOlder does. Recompute later starts from SiteResult_Score, not from the
// automatic_score given here.
void MarkStore::AddGraded(std::int64_t result_id, double automatic_score,
                          const PackedOutcomes& outcomes, std::int64_t started) {
  // The total starts as the automatic score.
  const Variant score[] = {Key(result_id), automatic_score, Key(outcomes.waiting),
                           started > 0 ? Variant(TimeText(started)) : Variant::Null()};
  db_.Execute(
      "INSERT INTO SiteScore (SiteResult_Id, SiteScore_Total, SiteScore_Waiting, "
      "SiteScore_Started) VALUES (?, ?, ?, ?)",
      score);
  // A result without outcomes gets its score row but nothing to unpack.
  if (outcomes.text.empty()) return;
  const Variant pending[] = {Key(result_id), outcomes.text};
  db_.Execute("INSERT INTO SiteMarkPending (SiteResult_Id, SiteMarkPending_Marks) VALUES (?, ?)",
              pending);
}

void MarkStore::InsertMarks(std::int64_t result_id, const std::vector<QuestionOutcome>& outcomes) {
  // As few statements as the backend's parameter limit allows.
  constexpr std::size_t kColumns = 8;
  // With a limit of 999 parameters this is 999 / 8 = 124 rows, so 300 outcomes take statements of
  // 124, 124 and 52 rows.
  const std::size_t per_statement =
      std::max<std::size_t>(1, db_.backend().MaxParameters() / kColumns);
  for (std::size_t first = 0; first < outcomes.size(); first += per_statement) {
    const std::size_t end = std::min(outcomes.size(), first + per_statement);
    std::string sql =
        "INSERT INTO SiteMark (SiteResult_Id, Question_Id, Question_Type, SiteMark_Position, "
        "SiteMark_MaxPoints, SiteMark_ByHand, SiteMark_Points, SiteMark_Answer) VALUES ";
    std::vector<Variant> values;
    values.reserve((end - first) * kColumns);
    for (std::size_t i = first; i < end; ++i) {
      const QuestionOutcome& outcome = outcomes[i];
      sql += i == first ? "(?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?)";
      values.insert(values.end(),
                    {Key(result_id), Key(outcome.question_id), outcome.type, outcome.position,
                     outcome.max_points, outcome.by_hand ? 1 : 0,
                     outcome.points ? Variant(*outcome.points) : Variant::Null(), outcome.answer});
    }
    db_.Execute(sql, values);
  }
  // Leaves the result for ListByQuestion, in the same transaction as its marks, so no unpacked
  // result is missed there.
  const Variant result[] = {Key(result_id)};
  db_.Execute("INSERT INTO SiteMarkUnlisted (SiteResult_Id) VALUES (?)", result);
}

// Moves up to most_results pending texts with ids above after into SiteMark, in one transaction.
// It reports how many rows were read, how many were written and the last id seen, from which the
// next batch goes on.
MarkStore::Unpacked MarkStore::UnpackPending(std::size_t most_results, std::int64_t after) {
  Transaction transaction(db_);
  const Variant batch[] = {Key(after), Key(static_cast<std::int64_t>(most_results))};
  Unpacked unpacked;
  for (const Record& row :
       SelectRows(db_,
                  "SELECT SiteResult_Id, SiteMarkPending_Marks FROM SiteMarkPending WHERE "
                  "SiteResult_Id > ? ORDER BY SiteResult_Id LIMIT ?",
                  batch)) {
    const std::int64_t result_id = row.Whole("SiteResult_Id");
    // Counted before unpacking, damaged or not: Settle compares this number with the batch size to
    // see whether more rows may follow.
    ++unpacked.read;
    // Moves past a damaged row as well; otherwise Settle would read the same row again in the next
    // batch.
    unpacked.last = result_id;
    std::vector<QuestionOutcome> outcomes;
    try {
      // Unpacked in full before the first write for this result, so a damaged text leaves nothing
      // half done and the rest of the batch goes on.
      outcomes = UnpackOutcomes(row.Text("SiteMarkPending_Marks"), result_id);
    } catch (const Error& error) {
      std::cerr << "quorix-site: " << error.what() << "; they stay pending\n";
      continue;
    }
    const Variant id[] = {Key(result_id)};
    // Taken off first: on a backend whose writers run at once, the one that gets no
    // row was second.
    if (db_.Execute("DELETE FROM SiteMarkPending WHERE SiteResult_Id = ?", id) == 0) continue;
    InsertMarks(result_id, outcomes);
    ++unpacked.written;
  }
  transaction.Commit();
  return unpacked;
}

// Unpacks what is pending, in batches that each commit on their own. Call it before opening a
// transaction, as Save does.
void MarkStore::Settle() {
  // A plain read first: with nothing pending, the usual caller pays for one query and opens no
  // transaction.
  if (!SelectRow(db_, "SELECT SiteResult_Id FROM SiteMarkPending LIMIT 1")) return;
  Unpacked batch;
  do {
    // A full batch may have more behind it: 1200 pending results take batches of 500, 500 and 200,
    // and 1000 take 500, 500 and an empty one.
    batch = UnpackPending(kResultsAtOnce, batch.last);
  } while (batch.read == kResultsAtOnce);
}

// Copies the mark and question ids of newly unpacked results into SiteMarkQuestion. Settle comes
// first so that results still pending are included. Each round removes the ids it has listed, so
// the next one reads those that follow.
void MarkStore::ListByQuestion() {
  Settle();
  // One text for every batch, so that the statements are prepared once: a short batch
  // names its last result again.
  const std::string marks = Placeholders(kResultsAtOnce);
  for (;;) {
    Transaction transaction(db_);
    const Variant most[] = {Key(static_cast<std::int64_t>(kResultsAtOnce))};
    std::vector<Variant> ids;
    for (const Record& row : SelectRows(
             db_, "SELECT SiteResult_Id FROM SiteMarkUnlisted ORDER BY SiteResult_Id LIMIT ?",
             most)) {
      ids.push_back(Key(row.Whole("SiteResult_Id")));
    }
    // Also protects the back() below, which needs at least one id. Reached after a full batch that
    // happened to be the last.
    if (ids.empty()) return;
    // Taken before the padding, after which the size is 500 in every round.
    const bool last_batch = ids.size() < kResultsAtOnce;
    // Ids 7, 8 and 9 become 7, 8 and then 9 repeated up to 500 values; a repeated value in an IN
    // list selects nothing twice.
    ids.resize(kResultsAtOnce, ids.back());
    // The ids read are the ones listed and taken off: a result stored meanwhile waits
    // for the next time.
    db_.Execute(
        "INSERT INTO SiteMarkQuestion (SiteMark_Id, Question_Id) SELECT SiteMark_Id, "
        "Question_Id FROM SiteMark WHERE SiteResult_Id IN (" +
            marks + ") ON CONFLICT DO NOTHING",
        ids);
    db_.Execute("DELETE FROM SiteMarkUnlisted WHERE SiteResult_Id IN (" + marks + ")", ids);
    transaction.Commit();
    if (last_batch) return;
  }
}

// Results that have no SiteScore row, which is what the LEFT JOIN with the NULL test finds. A NULL
// SiteResult_TimedOut counts as 0, so those rows are kept; only the value 2 is left out.
std::vector<Record> MarkStore::WithoutOutcomes(std::int64_t paper_id) {
  const Variant id[] = {Key(paper_id)};
  return SelectRows(db_,
                    "SELECT SiteResult.SiteResult_Id AS SiteResult_Id, SiteResult_Score, "
                    "SiteResult_FillInAnswers, SiteResult_ShortAnswers, "
                    "SiteResult_PracticalAnswers FROM SiteResult LEFT JOIN SiteScore ON "
                    "SiteScore.SiteResult_Id = SiteResult.SiteResult_Id WHERE "
                    "SiteResult.Paper_Id = ? AND SiteScore.SiteResult_Id IS NULL AND "
                    "COALESCE(SiteResult_TimedOut, 0) <> 2 ORDER BY SiteResult.SiteResult_Id",
                    id);
}

void MarkStore::KeepOlder(std::int64_t result_id, double automatic_score,
                          const std::vector<QuestionOutcome>& outcomes) {
  Transaction transaction(db_);
  // Tested inside the transaction: a result that already has its score is left as it is, so a
  // repeated call adds nothing. The start time is passed as 0 below and stored as NULL.
  if (Score(result_id)) return;
  AddGraded(result_id, automatic_score, outcomes, 0);
  transaction.Commit();
}

// Saves the marks together or not at all: a refusal returns before Commit, so updates made earlier
// in the loop are not committed. Should a result and question come twice, the later mark stands.
std::optional<MarkStore::Refusal> MarkStore::Save(std::int64_t paper_id,
                                                  const std::vector<MarkInput>& marks,
                                                  std::int64_t admin_id) {
  // A mark still in its packed text has no SiteMark row, and the look-up below would refuse it
  // with 404.
  Settle();
  Transaction transaction(db_);
  // A set, so that a result with several marks in this call is recomputed once.
  std::set<std::int64_t> results;
  const std::string now = NowText();
  for (const MarkInput& mark : marks) {
    const Variant key[] = {Key(paper_id), Key(mark.result_id), Key(mark.question_id)};
    const auto row =
        SelectRow(db_,
                  "SELECT SiteMark_Id, SiteMark_MaxPoints " + std::string(kHandAnswers) +
                      "AND SiteMark.SiteResult_Id = ? AND Question_Id = ?",
                  key);
    // Also the answer for a question that the result does not hold or that is not marked by hand,
    // since kHandAnswers filters on both the paper and SiteMark_ByHand.
    if (!row) return Refusal{404, "该答卷不属于这场考试，评分未保存！"};
    const double most = row->Number("SiteMark_MaxPoints");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. With a maximum of 10, the points 0 and 10 pass and 10.5 does not.
    if (!(mark.points >= 0 && mark.points <= most)) {
      return Refusal{400, "分数须在0到" + FormatNumber(most) + "之间，评分未保存！"};
    }
    const Variant values[] = {mark.points, mark.comment, Key(admin_id), now,
                              Key(row->Whole("SiteMark_Id"))};
    db_.Execute(
        "UPDATE SiteMark SET SiteMark_Points = ?, SiteMark_Comment = ?, SiteMark_Admin = ?, "
        "SiteMark_Time = ? WHERE SiteMark_Id = ?",
        values);
    results.insert(mark.result_id);
  }
  // After the loop, when the new points are in place for the sums.
  for (std::int64_t result_id : results) Recompute(result_id);
  transaction.Commit();
  return std::nullopt;
}

// The total from the automatic score and the marks, as one statement so that it
// reads the marks just written.
void MarkStore::Recompute(std::int64_t result_id) {
  // With an automatic score of 60 and two hand marks, one of 8 points and one still open, the
  // total becomes 68 and one is waiting. COALESCE is needed because the sum over no points is NULL
  // and would make the total NULL. The marks must be unpacked by now: pending ones would count as
  // none waiting.
  const Variant id[] = {Key(result_id), Key(result_id), Key(result_id), Key(result_id)};
  db_.Execute(
      "UPDATE SiteScore SET SiteScore_Total = "
      "(SELECT SiteResult_Score FROM SiteResult WHERE SiteResult_Id = ?) + "
      "(SELECT COALESCE(SUM(SiteMark_Points), 0) FROM SiteMark WHERE SiteResult_Id = ? "
      "AND SiteMark_ByHand = 1), "
      "SiteScore_Waiting = (SELECT COUNT(*) FROM SiteMark WHERE SiteResult_Id = ? "
      "AND SiteMark_ByHand = 1 AND SiteMark_Points IS NULL) WHERE SiteResult_Id = ?",
      id);
}

// Needs no Settle, as AddGraded writes the score row along with the pending marks. Empty when the
// result has no such row.
std::optional<ScoreState> MarkStore::Score(std::int64_t result_id) {
  const Variant id[] = {Key(result_id)};
  const auto row = SelectRow(
      db_, "SELECT SiteScore_Total, SiteScore_Waiting FROM SiteScore WHERE SiteResult_Id = ?", id);
  if (!row) return std::nullopt;
  return ScoreState{row->Number("SiteScore_Total"), row->Whole("SiteScore_Waiting")};
}

// One entry per hand-marked question of the paper, ordered by type. Grouping is by Question_Id
// alone, so type and maximum points go through MIN and MAX. With 30 answers of which 12 have no
// points, Answers is 30 and Waiting 12.
std::vector<MarkQueue> MarkStore::Queue(std::int64_t paper_id) {
  Settle();
  const Variant id[] = {Key(paper_id)};
  std::vector<MarkQueue> queue;
  for (const Record& row :
       SelectRows(db_,
                  "SELECT Question_Id, MIN(Question_Type) AS Question_Type, "
                  "MAX(SiteMark_MaxPoints) AS MaxPoints, COUNT(*) AS Answers, "
                  "SUM(CASE WHEN SiteMark_Points IS NULL THEN 1 ELSE 0 END) AS Waiting " +
                      std::string(kHandAnswers) +
                      "GROUP BY Question_Id ORDER BY MIN(Question_Type), Question_Id",
                  id)) {
    queue.push_back({row.Whole("Question_Id"), static_cast<int>(row.Whole("Question_Type")),
                     row.Number("MaxPoints"), row.Whole("Answers"), row.Whole("Waiting")});
  }
  return queue;
}

// A question_id or result_id of 0 means any, and each is bound twice, for that test and for the
// match. With waiting_only false its test passes for every row, so marked answers are returned
// too.
std::vector<Record> MarkStore::Answers(std::int64_t paper_id, std::int64_t question_id,
                                       std::int64_t result_id, bool waiting_only) {
  Settle();
  const Variant params[] = {Key(paper_id),  Key(question_id), Key(question_id),
                            Key(result_id), Key(result_id),   waiting_only ? 1 : 0};
  return SelectRows(
      db_,
      "SELECT SiteMark.*, SiteResult.Users_Name AS Users_Name, SiteResult.SiteResult_Time AS "
      "SiteResult_Time " +
          std::string(kHandAnswers) +
          "AND (? = 0 OR Question_Id = ?) AND (? = 0 OR SiteMark.SiteResult_Id = ?) "
          "AND (? = 0 OR SiteMark_Points IS NULL) "
          "ORDER BY SiteMark.SiteResult_Id, SiteMark_Position",
      params);
}

// Results with at least one hand-marked answer still open. The rows of a group share one result
// and so one name, and MIN serves to return it from the grouped query.
std::vector<Record> MarkStore::WaitingResults(std::int64_t paper_id) {
  Settle();
  const Variant id[] = {Key(paper_id)};
  return SelectRows(db_,
                    "SELECT SiteMark.SiteResult_Id AS SiteResult_Id, "
                    "MIN(SiteResult.Users_Name) AS Users_Name, COUNT(*) AS Waiting " +
                        std::string(kHandAnswers) +
                        "AND SiteMark_Points IS NULL GROUP BY SiteMark.SiteResult_Id "
                        "ORDER BY SiteMark.SiteResult_Id",
                    id);
}

std::vector<Record> MarkStore::OfResult(std::int64_t result_id) {
  Settle();
  const Variant id[] = {Key(result_id)};
  return SelectRows(
      db_, "SELECT * FROM SiteMark WHERE SiteResult_Id = ? ORDER BY SiteMark_Position", id);
}

// Reads pending marks straight from their packed text instead of calling Settle, so showing a
// result writes nothing. The pending row is looked up first: once it is gone, the marks were
// committed with its removal and the second query finds them. A damaged text raises Error here,
// whereas UnpackPending logs and skips it.
std::vector<Record> MarkStore::ShownOfResult(std::int64_t result_id) {
  const Variant id[] = {Key(result_id)};
  if (const auto pending = SelectRow(
          db_, "SELECT SiteMarkPending_Marks FROM SiteMarkPending WHERE SiteResult_Id = ?", id)) {
    // Pending marks have no teacher's mark or comment yet.
    const auto columns = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"Question_Type", "SiteMark_ByHand", "SiteMark_Points",
                                 "SiteMark_MaxPoints", "SiteMark_Comment"});
    std::vector<Record> shown;
    for (const QuestionOutcome& outcome :
         UnpackOutcomes(pending->Text("SiteMarkPending_Marks"), result_id)) {
      // The values must stand in the order of the columns above, and those are the columns of the
      // query below, so a caller reads both kinds of row alike.
      shown.emplace_back(
          columns, std::vector<Variant>{outcome.type, outcome.by_hand ? 1 : 0,
                                        outcome.points ? Variant(*outcome.points) : Variant::Null(),
                                        outcome.max_points, Variant::Null()});
    }
    return shown;
  }
  return SelectRows(db_,
                    "SELECT Question_Type, SiteMark_ByHand, SiteMark_Points, SiteMark_MaxPoints, "
                    "SiteMark_Comment FROM SiteMark WHERE SiteResult_Id = ? ORDER BY "
                    "SiteMark_Position",
                    id);
}

// Empty for an unknown id and also for a mark that is not given by hand.
std::optional<Record> MarkStore::Answer(std::int64_t mark_id) {
  Settle();
  const Variant id[] = {Key(mark_id)};
  return SelectRow(db_,
                   "SELECT SiteMark.*, SiteResult.Users_Id AS Users_Id, SiteResult.ExamType AS "
                   "ExamType, SiteResult.Paper_Id AS Paper_Id FROM SiteMark JOIN SiteResult ON "
                   "SiteResult.SiteResult_Id = SiteMark.SiteResult_Id WHERE SiteMark_Id = ? "
                   "AND SiteMark_ByHand = 1",
                   id);
}

}  // namespace quorix::site
