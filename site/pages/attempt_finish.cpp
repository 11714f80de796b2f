#include "pages/attempt_finish.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pages/grading.h"
#include "pages/question_outcome.h"
#include "pages/site_page.h"
#include "quorix/date.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"
#include "quorix/page_context.h"

namespace quorix::site {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kSweepPeriod{30};
// A sweep handles this many attempts at most; the next one goes on.
constexpr std::size_t kSweepBatch = 100;
constexpr const char* kTypeNames[] = {"判断题", "单选题", "多选题", "填空题", "简答题", "操作题"};
constexpr const char* kNumerals[] = {"一", "二", "三", "四", "五", "六"};

// The dates that make the kept paper open whatever today is.
constexpr std::string_view kAlwaysFrom = "2000-01-01 00:00:00";
constexpr std::string_view kAlwaysTo = "9999-12-31 00:00:00";

// A database of this thread in the temporary folder that holds only the paper and the
// questions of the attempt being graded, for the library's grader to read.
class ScratchDatabase {
 public:
  ScratchDatabase() {
    static std::once_flag tidied;
    std::call_once(tidied, RemoveLeftOvers);
    static std::atomic<int> count{0};
    path_ = (fs::temp_directory_path() /
             ("quorix-grading-" + std::to_string(getpid()) + "-" + std::to_string(count++) + ".db"))
                .string();
    RemoveFiles();
    fs::copy_file(Empty().path, path_);
  }
  ~ScratchDatabase() { RemoveFiles(); }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  std::string ConnStr() const { return "sqlite:" + path_; }

 private:
  static constexpr std::string_view kPrefix = "quorix-grading-";

  // The process's empty scratch database, made once: a copy of it costs far less than
  // making each anew, which syncs the disk several times.
  struct EmptyFile {
    EmptyFile()
        : path((fs::temp_directory_path() /
                (std::string(kPrefix) + std::to_string(getpid()) + "-empty.db"))
                   .string()) {
      Remove(path);
      // Each filling sets the version of Question once (FillScratch), instead of the
      // triggers doing it for every row written and deleted.
      CreateDatabase(path, std::string(MainSchemaSql()) +
                               "\nDROP TRIGGER IF EXISTS Question_Added;"
                               "\nDROP TRIGGER IF EXISTS Question_Deleted;"
                               "\nDROP TRIGGER IF EXISTS Question_Moved;\n");
    }
    ~EmptyFile() { Remove(path); }
    std::string path;
  };
  static const EmptyFile& Empty() {
    static const EmptyFile empty;
    return empty;
  }
  static void Remove(const std::string& path) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix, ignored);
  }
  // The scratch files of processes that ended without removing them (a thread that
  // never ended, a killed host).
  static void RemoveLeftOvers() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(kPrefix)) continue;
      const auto pid = ParseWholeNumber(
          name.substr(kPrefix.size(), name.find('-', kPrefix.size()) - kPrefix.size()));
      if (pid && *pid > 0 && kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) {
        fs::remove(entry.path(), ignored);
      }
    }
  }

  void RemoveFiles() { Remove(path_); }
  std::string path_;
};

ScratchDatabase& ThreadScratch() {
  thread_local ScratchDatabase scratch;
  return scratch;
}

// Inserts the rows, as few statements as the backend's limit of values allows.
void InsertRows(Connection& db, std::string_view table, std::span<const std::string> columns,
                std::span<const std::vector<Variant>* const> rows) {
  if (columns.empty()) return;
  std::string names;
  for (const std::string& column : columns) {
    names += (names.empty() ? "" : ", ") + db.backend().QuoteIdentifier(column);
  }
  const std::string one_row = "(" + Placeholders(columns.size()) + ")";
  const std::size_t per_statement =
      std::max<std::size_t>(1, db.backend().MaxParameters() / columns.size());
  for (std::size_t first = 0; first < rows.size(); first += per_statement) {
    const std::size_t end = std::min(rows.size(), first + per_statement);
    std::string sql = "INSERT INTO " + std::string(table) + " (" + names + ") VALUES ";
    std::vector<Variant> values;
    values.reserve((end - first) * columns.size());
    for (std::size_t i = first; i < end; ++i) {
      sql += (i == first ? "" : ", ") + one_row;
      values.insert(values.end(), rows[i]->begin(), rows[i]->end());
    }
    db.Execute(sql, values);
  }
}

// A row as its columns' names and their values, in one order.
struct Row {
  std::vector<std::string> columns;
  std::vector<Variant> values;
  void Add(std::string column, Variant value) {
    columns.push_back(std::move(column));
    values.push_back(std::move(value));
  }
};

// The paper's row as the attempt keeps it (as it stands now for an attempt that kept
// none), made open.
Row PaperRowOf(SiteData& data, const Attempt& attempt) {
  Row row;
  if (!attempt.paper.empty()) {
    for (auto& [column, value] : DecodeRow(attempt.paper)) row.Add(column, value);
  } else if (const auto live = data.papers.Find(attempt.key.paper_id)) {
    for (const auto& [column, value] : live->Values()) row.Add(column, value);
  } else {
    throw Error("The paper " + std::to_string(attempt.key.paper_id) + " of attempt " +
                std::to_string(attempt.id) + " is gone and was not kept");
  }
  for (std::size_t i = 0; i < row.columns.size(); ++i) {
    const std::string& column = row.columns[i];
    if (column == "Paper_State") row.values[i] = Variant(0);
    if (column == "Paper_StartTime") row.values[i] = Variant(kAlwaysFrom);
    if (column == "Paper_EndTime") row.values[i] = Variant(kAlwaysTo);
  }
  return row;
}

struct Removed {
  std::string ids;   // ",3,9,"
  std::string note;  // 判断题第2题、...
  double points = 0;
};

// What the grader reads: the paper and the drawn questions that the bank still holds.
Removed FillScratch(SiteData& data, Connection& scratch, const Attempt& attempt, const Row& paper,
                    const PaperComposition& composition) {
  const auto lists = SplitDrawnSet(attempt.questions);
  std::vector<std::int64_t> drawn;
  for (const std::string& list : lists) {
    for (std::string_view entry : SplitText(list, ",")) {
      if (const auto id = KeyOf(entry)) drawn.push_back(*id);
    }
  }
  const std::vector<std::string> columns = data.bank.QuestionColumns();
  const auto questions = QuestionRows(data.db(), columns, drawn);

  Removed removed;
  Transaction transaction(scratch);
  scratch.Execute("DELETE FROM Paper");
  scratch.Execute("DELETE FROM Question");
  const std::vector<Variant>* const paper_row[] = {&paper.values};
  InsertRows(scratch, "Paper", paper.columns, paper_row);
  std::vector<const std::vector<Variant>*> held;  // the questions that the bank holds
  int section = -1;  // the sheet numbers only the sections of types that the paper has
  for (int type = 0; type < kQuestionTypes; ++type) {
    if (composition.totals[type] > 0) ++section;
    int number = 0;
    for (std::string_view entry : SplitText(lists[type], ",")) {
      if (entry.empty()) continue;
      ++number;
      const auto id = KeyOf(entry);
      const auto question = id ? questions.find(*id) : questions.end();
      if (question != questions.end()) {
        held.push_back(&question->second);
        continue;
      }
      removed.ids += (removed.ids.empty() ? "," : "") + std::string(entry) + ",";
      removed.note += (removed.note.empty() ? "" : "，") +
                      std::string(kNumerals[std::max(section, 0)]) + "、" + kTypeNames[type] +
                      "第" + std::to_string(number) + "题";
      removed.points += PointsOf(composition, type);
    }
  }
  InsertRows(scratch, "Question", columns, held);
  scratch.Execute(
      "UPDATE TableVersion SET TableVersion_Value = random() WHERE TableVersion_Table = "
      "'Question'");
  transaction.Commit();
  return removed;
}

// A method of Cls_Exam on a page in memory: what it answers, or what it wrote when it
// ended the response instead.
struct ExamAnswer {
  std::string result;
  std::string written;
  bool ended = false;
};
template <class... A>
ExamAnswer RunExamMethod(PageInput input, std::string_view method, A&&... args) {
  const page::KeptContext outer;  // a page that sweeps keeps its own objects bound
  MemoryPage page(std::move(input));
  const ObjectRef exam = CreateObject("QuorixExam.Cls_Exam");
  Call(*exam, "OnStartPage", page.Context());
  Variant result;
  try {
    result = Call(*exam, method, std::forward<A>(args)...);
  } catch (...) {
    exam->Invoke("OnEndPage", {});
    throw;
  }
  exam->Invoke("OnEndPage", {});
  const PageOutput output = page.Output();
  page.End();
  return {result.IsEmpty() || result.IsNull() ? std::string() : result.ToText(), output.body,
          output.ended};
}

PageInput InputFor(const std::string& conn_str, const SiteStrings& strings, std::int64_t paper_id) {
  PageInput input;
  input.application = {{"ConnStr", conn_str}, {"ConnStr2", strings.conn_str2}};
  input.cookies = {{"Users_Paper", std::to_string(paper_id)}};
  return input;
}

struct Graded {
  std::string record;   // the grading record, empty on a refusal
  std::string refusal;  // what the grader answered instead
};

// GetFraction on the scratch database, the answers as the form's fields.
Graded RunGrader(const SiteStrings& strings, const std::string& scratch, const Attempt& attempt,
                 const SavedAnswers& answers, bool timed_out) {
  PageInput input = InputFor(scratch, strings, attempt.key.paper_id);
  for (const auto& [id, value] : answers) input.form["QuestionA" + std::to_string(id)] = {value};
  const auto lists = SplitDrawnSet(attempt.questions);
  const ExamAnswer answer =
      RunExamMethod(std::move(input), "GetFraction", lists[0], lists[1], lists[2], lists[3],
                    lists[4], lists[5], static_cast<std::int16_t>(timed_out ? 1 : 0));
  if (answer.ended) return {"", answer.written};
  return {answer.result, ""};
}

std::string NameOf(SiteData& data, const ExamKey& key) {
  const auto account = key.exam_type == 1
                           ? data.accounts.Student(key.users_id)
                           : data.accounts.TemporaryAccount(key.paper_id, key.users_id);
  return account ? account->name : std::string();
}

bool AllBlank(const SavedAnswers& answers) {
  for (const auto& [id, value] : answers) {
    if (value.find_first_not_of(" \t\r\n") != std::string::npos) return false;
  }
  return true;
}

// The hand-ins of this process that the database has not taken yet, by site and
// attempt, with the number of requests handling each. Made once and never destroyed:
// the background sweep may still use it while the process ends.
struct PendingEntry {
  PendingHandIn hand_in;
  std::uint64_t made = 0;  // which entry of the attempt: one may be forgotten and made anew
  int under_way = 0;
};
struct PendingHandIns {
  std::mutex mutex;
  std::map<std::pair<std::string, std::int64_t>, PendingEntry> by_attempt;
  std::uint64_t entries_made = 0;
};
PendingHandIns& Pending() {
  static auto* pending = new PendingHandIns;
  return *pending;
}

// The kept hand-ins of the site that no request handles, by attempt, at most `most`.
std::vector<std::pair<std::int64_t, PendingHandIn>> LeftHandIns(const SiteStrings& strings,
                                                                std::size_t most) {
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  std::vector<std::pair<std::int64_t, PendingHandIn>> found;
  for (const auto& [key, entry] : pending.by_attempt) {
    if (found.size() == most) break;
    if (key.first == strings.conn_str && entry.under_way == 0) {
      found.emplace_back(key.second, entry.hand_in);
    }
  }
  return found;
}

std::optional<PendingHandIn> PendingFor(const SiteStrings& strings, std::int64_t attempt_id) {
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  const auto found = pending.by_attempt.find({strings.conn_str, attempt_id});
  if (found == pending.by_attempt.end()) return std::nullopt;
  return found->second.hand_in;
}

// Finishes one attempt for the sweep; a failure is written to the log and the sweep goes
// on with the next.
bool FinishForSweep(SiteData& data, const SiteStrings& strings, std::int64_t attempt_id,
                    const std::optional<PendingHandIn>& hand_in) {
  try {
    const auto attempt = data.attempts.ById(attempt_id);
    if (!attempt || attempt->submitted) {
      ForgetHandIn(strings, attempt_id);
      return false;
    }
    const Finished finished =
        hand_in
            ? FinishAttempt(data, strings, *attempt, hand_in->answers, hand_in->arrival)
            : FinishAttempt(data, strings, *attempt, {}, attempt->Ends().value_or(NowSeconds()));
    // A refused hand-in leaves the attempt to the examinee, who is told on the retry.
    if (hand_in) ForgetHandIn(strings, attempt_id);
    return finished.result.has_value();
  } catch (const Error& error) {
    if (IsBusy(error)) throw;
    std::cerr << "quorix-site: finishing attempt " << attempt_id << " failed: " << error.what()
              << "\n";
    return false;
  }
}

// The sites that the requests of this process named, for the background sweep.
struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  std::int64_t last_wake = 0;
  std::set<std::pair<std::string, std::string>> sites;
};
Watch& TheWatch() {
  static auto* watch = new Watch;
  return *watch;
}

void SweepAll() {
  Watch& watch = TheWatch();
  std::set<std::pair<std::string, std::string>> sites;
  {
    const std::lock_guard lock(watch.mutex);
    sites = watch.sites;
  }
  for (const auto& [conn_str, conn_str2] : sites) {
    try {
      SiteData data(conn_str, conn_str2);
      FinishOverdue(data, {conn_str, conn_str2}, NowSeconds());
    } catch (const Error&) {
      // A site whose database file is gone is not swept again; a busy one next time. Only
      // a sqlite: string names a file, and an error raised here would end the process.
      std::error_code ignored;
      if (conn_str.starts_with("sqlite:") && !fs::exists(DatabaseFile(conn_str), ignored)) {
        const std::lock_guard lock(watch.mutex);
        watch.sites.erase({conn_str, conn_str2});
      }
    }
  }
}

void StartBackgroundSweep() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      Watch& watch = TheWatch();
      for (;;) {
        {
          std::unique_lock lock(watch.mutex);
          watch.wake.wait_for(lock, kSweepPeriod, [&] { return watch.woken; });
          watch.woken = false;
        }
        SweepAll();
      }
    }).detach();
  });
}

// The result with what each of its questions earned, in one transaction.
Finished Stored(SiteData& data, const Attempt& attempt, const ResultRow& row,
                std::string_view removed, const std::vector<QuestionOutcome>& outcomes) {
  std::optional<std::int64_t> id;
  data.Write([&](SiteData& group) {
    id = group.results.StoreOf(attempt, row, removed, [&](std::int64_t result_id) {
      group.marks.AddGraded(result_id, row.score, outcomes, attempt.started);
    });
  });
  if (id) return {id, "", false, row.hand_in};
  // Another request finished it first: that result stands.
  const auto closed = data.attempts.ById(attempt.id);
  return {closed ? closed->result : std::nullopt, "", false,
          static_cast<HandIn>(data.attempts.HandInOf(attempt.id))};
}

}  // namespace

std::optional<std::string> SheetOf(const SiteStrings& strings, std::int64_t paper_id,
                                   std::string_view questions) {
  const auto lists = SplitDrawnSet(questions);
  const ExamAnswer answer =
      RunExamMethod(InputFor(strings.conn_str, strings, paper_id), "WriteQuestion", lists[0],
                    lists[1], lists[2], lists[3], lists[4], lists[5]);
  if (answer.ended) return std::nullopt;
  return answer.written;
}

Record KeptPaper(SiteData& data, const Attempt& attempt) {
  Row paper = PaperRowOf(data, attempt);
  return Record(paper.columns, std::move(paper.values));
}

SiteStrings StringsOf(host::Page& page) {
  return {page.application().Value("ConnStr"), page.application().Value("ConnStr2")};
}

HandIn HandInAt(const Attempt& attempt, std::int64_t arrival) {
  const auto end = attempt.Ends();
  if (!end) return HandIn::kInTime;
  if (arrival > *end + kLateGraceSeconds) return HandIn::kTooLate;
  if (arrival >= *end - kEarlyTimeOutSeconds) return HandIn::kAtTimeOut;
  return HandIn::kInTime;
}

Finished FinishAttempt(SiteData& data, const SiteStrings& strings, const Attempt& attempt,
                       const SavedAnswers& handed_in, std::int64_t arrival) {
  if (attempt.submitted) {
    return {attempt.result, "", false, static_cast<HandIn>(data.attempts.HandInOf(attempt.id))};
  }
  HandIn hand_in = HandInAt(attempt, arrival);
  SavedAnswers answers = data.attempts.Answers(attempt.id);
  std::string time = TimeText(arrival);
  const auto paper = PaperRowOf(data, attempt);
  const Record paper_record(paper.columns, paper.values);
  const PaperComposition composition = CompositionOf(paper_record);
  ResultRow row;
  row.users_name = NameOf(data, attempt.key);
  row.full_score = composition.full_score;
  if (hand_in == HandIn::kTooLate) {
    if (AllBlank(answers) && !AllBlank(handed_in)) {
      // Late, and nothing of it was saved in time: the refusal is the result.
      row.hand_in = hand_in;
      row.time = time;
      return Stored(data, attempt, row, "", {});
    }
    // What was saved in time is graded as the sheet at the end of the time.
    hand_in = HandIn::kAtTimeOut;
    time = TimeText(attempt.Ends().value_or(arrival));
  } else {
    for (const auto& [id, value] : handed_in) answers[id] = value;
  }

  Connection scratch;
  const std::string scratch_conn = ThreadScratch().ConnStr();
  scratch.Open(scratch_conn);
  const Removed removed = FillScratch(data, scratch, attempt, paper, composition);
  const Graded graded =
      RunGrader(strings, scratch_conn, attempt, answers, hand_in == HandIn::kAtTimeOut);
  if (graded.record.empty()) {
    return {std::nullopt, graded.refusal, paper_record.Whole("Paper_Practise") == 1, hand_in};
  }
  // What each question earned, graded one by one against the same scratch bank.
  const std::vector<QuestionOutcome> outcomes = GradeEachQuestion(
      scratch, paper_record, SplitDrawnSet(attempt.questions), [&answers](std::string_view field) {
        const auto id = KeyOf(field.substr(std::string_view("QuestionA").size()));
        const auto found = id ? answers.find(*id) : answers.end();
        return found == answers.end() ? std::string() : found->second;
      });
  scratch.Close();
  GradedSheet sheet = ParseGradingRecord(graded.record);
  if (!removed.ids.empty()) {
    sheet.sheet = "<p class=\"Removed\" id=\"RemovedNote\">以下试题已从题库删除，不计分：" +
                  removed.note + "。</p>\n" + sheet.sheet;
  }
  row.score = ScoreOf(sheet, composition);
  row.full_score = composition.full_score - removed.points;
  row.true_false = sheet.counts[0];
  row.single_choice = sheet.counts[1];
  row.multiple_choice = sheet.counts[2];
  row.fill_in = sheet.counts[3];
  row.fill_in_answers = sheet.fill_in_answers;
  row.short_answers = sheet.short_answers;
  row.practical_answers = sheet.practical_answers;
  row.sheet = StoredMarkup(sheet.sheet);
  row.hand_in = hand_in;
  row.time = time;
  return Stored(data, attempt, row, removed.ids, outcomes);
}

HandInUnderWay::HandInUnderWay(const SiteStrings& strings, std::int64_t attempt_id,
                               std::int64_t arrival, const SavedAnswers& answers)
    : conn_str_(strings.conn_str), attempt_id_(attempt_id) {
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  const auto [found, first] = pending.by_attempt.try_emplace(
      {conn_str_, attempt_id_}, PendingEntry{{arrival, answers}, pending.entries_made + 1});
  if (first) ++pending.entries_made;
  ++found->second.under_way;
  first_ = found->second.hand_in;
  entry_ = found->second.made;
}

HandInUnderWay::~HandInUnderWay() {
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  const auto found = pending.by_attempt.find({conn_str_, attempt_id_});
  // The entry that this request counted in; not one made after it was forgotten.
  if (found != pending.by_attempt.end() && found->second.made == entry_) {
    --found->second.under_way;
  }
}

void ForgetHandIn(const SiteStrings& strings, std::int64_t attempt_id) {
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  pending.by_attempt.erase({strings.conn_str, attempt_id});
}

int FinishOverdue(SiteData& data, const SiteStrings& strings, std::int64_t now) {
  int stored = 0;
  std::size_t handled = 0;
  for (const auto& [attempt_id, hand_in] : LeftHandIns(strings, kSweepBatch)) {
    ++handled;
    stored += FinishForSweep(data, strings, attempt_id, hand_in) ? 1 : 0;
  }
  for (std::int64_t attempt_id : data.attempts.Overdue(now - kLateGraceSeconds)) {
    if (handled++ == kSweepBatch) break;
    if (PendingFor(strings, attempt_id)) continue;  // handed in above
    stored += FinishForSweep(data, strings, attempt_id, std::nullopt) ? 1 : 0;
  }
  return stored;
}

std::optional<std::int64_t> FinishIfOverdue(SiteData& data, const SiteStrings& strings,
                                            const ExamKey& key) {
  const auto attempt = data.attempts.Newest(key);
  if (!attempt || attempt->submitted) return std::nullopt;
  const auto end = attempt->Ends();
  if (!end || NowSeconds() <= *end + kLateGraceSeconds) return std::nullopt;
  FinishForSweep(data, strings, attempt->id, PendingFor(strings, attempt->id));
  const auto closed = data.attempts.ById(attempt->id);
  return closed ? closed->result : std::nullopt;
}

void FinishOwnOverdue(SiteData& data, const SiteStrings& strings, const Examinee& examinee) {
  try {
    for (std::int64_t id : data.attempts.OverdueOf(examinee.id, examinee.exam_type,
                                                   NowSeconds() - kLateGraceSeconds)) {
      FinishForSweep(data, strings, id, PendingFor(strings, id));
    }
  } catch (const Error& error) {
    if (!IsBusy(error)) throw;  // the background sweep finishes them later
  }
}

void SweepLazily(host::Page& page) {
  const SiteStrings strings = StringsOf(page);
  const std::int64_t now = NowSeconds();
  StartBackgroundSweep();
  Watch& watch = TheWatch();
  const std::lock_guard lock(watch.mutex);
  watch.sites.emplace(strings.conn_str, strings.conn_str2);
  if (now - watch.last_wake < 1) return;
  watch.last_wake = now;
  watch.woken = true;
  watch.wake.notify_one();
}

void SweepNow(host::Page& page, SiteData& data) {
  SweepLazily(page);
  try {
    FinishOverdue(data, StringsOf(page), NowSeconds());
  } catch (const Error& error) {
    if (!IsBusy(error)) throw;
  }
}

bool IsBusy(const Error& error) {
  const std::string_view message = error.what();
  return message.find("database is locked") != std::string_view::npos ||
         message.find("database table is locked") != std::string_view::npos ||
         message.find("database is busy") != std::string_view::npos ||
         // PostgreSQL's: a serializable write that lost, a deadlock, a lock not had in
         // time, and every pooled connection in use.
         message.find("could not serialize access") != std::string_view::npos ||
         message.find("deadlock detected") != std::string_view::npos ||
         message.find("lock timeout") != std::string_view::npos ||
         message.find("could not obtain lock") != std::string_view::npos ||
         (message.find("Connection.Open: all ") != std::string_view::npos &&
          message.find(" stayed in use") != std::string_view::npos);
}

}  // namespace quorix::site
