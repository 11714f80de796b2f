#include "pages/attempt_finish.h"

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
#include "quorix/library_text.h"
#include "quorix/memory_host.h"
#include "quorix/object.h"
#include "quorix/page_context.h"
#include "quorix/question_grading.h"

namespace quorix::site {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kSweepPeriod{30};
constexpr std::chrono::milliseconds kQuietBeforeMarks{250};
// A sweep handles this many attempts at most; the next one goes on.
constexpr std::size_t kSweepBatch = 100;
constexpr const char* kNumerals[] = {"一", "二", "三", "四", "五", "六"};

// What a method of a library object wrote on a page in memory, and whether it ended
// the response.
struct MethodAnswer {
  std::string written;
  bool ended = false;
};
template <class... A>
MethodAnswer RunLibraryMethod(PageInput input, std::string_view prog_id, std::string_view method,
                              A&&... args) {
  const page::KeptContext outer;  // a page that sweeps keeps its own objects bound
  MemoryPage page(std::move(input));
  const ObjectRef object = CreateObject(prog_id);
  Call(*object, "OnStartPage", page.Context());
  try {
    Call(*object, method, std::forward<A>(args)...);
  } catch (...) {
    object->Invoke("OnEndPage", {});
    throw;
  }
  object->Invoke("OnEndPage", {});
  const PageOutput output = page.Output();
  page.End();
  return {output.body, output.ended};
}

PageInput InputFor(const std::string& conn_str, const SiteStrings& strings, std::int64_t paper_id) {
  PageInput input;
  input.application = {{"ConnStr", conn_str}, {"ConnStr2", strings.conn_str2}};
  input.cookies = {{"Users_Paper", std::to_string(paper_id)}};
  return input;
}

// The grading of the sheet by the paper's settings against the bank as it is now: a
// question deleted since the drawing is not graded.
SheetGrading GradeAgainstBank(SiteData& data, const GradingSettings& settings,
                              const Attempt& attempt, const SavedAnswers& answers, bool timed_out) {
  const std::string_view field_prefix = "QuestionA";
  return GradeSheet(
      data.db(), settings, timed_out, SplitDrawnSet(attempt.questions),
      [&answers, field_prefix](std::string_view field) {
        const auto id = KeyOf(field.substr(field_prefix.size()));
        const auto found = id ? answers.find(*id) : answers.end();
        return found == answers.end() ? std::string() : found->second;
      },
      [](const std::string& text) { return HtmlEncoded(text); });
}

// How the library answers a refusal on a practice: its alert, which goes back to the
// sheet.
std::string AlertOf(const SiteStrings& strings, std::int64_t paper_id, const std::string& message) {
  return RunLibraryMethod(InputFor(strings.conn_str, strings, paper_id), "QuorixExam.Cls_Fun",
                          "AlertInfo", message, "1")
      .written;
}

// The sheet's note of the drawn questions deleted since, and their points.
struct Removed {
  std::string ids;   // ",3,9,"
  std::string note;  // 判断题第2题、...
  double points = 0;
};
Removed RemovedOf(const SheetGrading& graded, const PaperComposition& composition) {
  Removed removed;
  for (const MissingQuestion& missing : graded.missing) {
    removed.ids += (removed.ids.empty() ? "," : "") + missing.id + ",";
    removed.note += (removed.note.empty() ? "" : "，") + std::string(kNumerals[missing.section]) +
                    "、" + std::string(TypeName(missing.type)) + "第" +
                    std::to_string(missing.number) + "题";
    removed.points += PointsOf(composition, missing.type);
  }
  return removed;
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
// The hand-in is shared, so that nothing larger than a pointer is copied or freed while
// the lock is held.
using KeptHandIn = std::shared_ptr<const PendingHandIn>;
struct PendingEntry {
  KeptHandIn hand_in;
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
std::vector<std::pair<std::int64_t, KeptHandIn>> LeftHandIns(const SiteStrings& strings,
                                                             std::size_t most) {
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  std::vector<std::pair<std::int64_t, KeptHandIn>> found;
  for (const auto& [key, entry] : pending.by_attempt) {
    if (found.size() == most) break;
    if (key.first == strings.conn_str && entry.under_way == 0) {
      found.emplace_back(key.second, entry.hand_in);
    }
  }
  return found;
}

KeptHandIn PendingFor(const SiteStrings& strings, std::int64_t attempt_id) {
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  const auto found = pending.by_attempt.find({strings.conn_str, attempt_id});
  if (found == pending.by_attempt.end()) return nullptr;
  return found->second.hand_in;
}

// Finishes one attempt for the sweep; a failure is written to the log and the sweep goes
// on with the next.
bool FinishForSweep(SiteData& data, const SiteStrings& strings, std::int64_t attempt_id,
                    const KeptHandIn& hand_in) {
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
      UnpackMarksWhileQuiet(data, kQuietBeforeMarks);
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
  const PackedOutcomes packed(outcomes);
  std::optional<std::int64_t> id;
  data.Write([&](SiteData& group) {
    id = group.results.StoreOf(attempt, row, removed, [&](std::int64_t result_id) {
      group.marks.AddGraded(result_id, row.score, packed, attempt.started);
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
  const MethodAnswer answer =
      RunLibraryMethod(InputFor(strings.conn_str, strings, paper_id), "QuorixExam.Cls_Exam",
                       "WriteQuestion", lists[0], lists[1], lists[2], lists[3], lists[4], lists[5]);
  if (answer.ended) return std::nullopt;
  return answer.written;
}

Record KeptPaper(SiteData& data, const Attempt& attempt) {
  if (attempt.paper.empty()) {
    if (auto live = data.papers.Find(attempt.key.paper_id)) return std::move(*live);
    throw Error("The paper " + std::to_string(attempt.key.paper_id) + " of attempt " +
                std::to_string(attempt.id) + " is gone and was not kept");
  }
  std::vector<std::string> columns;
  std::vector<Variant> values;
  for (auto& [column, value] : DecodeRow(attempt.paper)) {
    columns.push_back(std::move(column));
    values.emplace_back(std::move(value));
  }
  return Record(columns, std::move(values));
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
  const Record paper_record = KeptPaper(data, attempt);
  const GradingSettings settings = ReadGradingSettings(
      [&paper_record](std::string_view column) -> const Variant& { return paper_record[column]; });
  const PaperComposition& composition = settings.composition;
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

  SheetGrading graded =
      GradeAgainstBank(data, settings, attempt, answers, hand_in == HandIn::kAtTimeOut);
  if (graded.refusal) {
    // A practice answers it with the library's alert, an exam with plain text.
    const bool alert = settings.practise != 0;
    return {std::nullopt,
            alert ? AlertOf(strings, attempt.key.paper_id, *graded.refusal) : *graded.refusal,
            alert, hand_in};
  }
  const Removed removed = RemovedOf(graded, composition);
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
  return Stored(data, attempt, row, removed.ids,
                OutcomesOf(std::move(graded.verdicts), composition));
}

HandInUnderWay::HandInUnderWay(const SiteStrings& strings, std::int64_t attempt_id,
                               std::int64_t arrival, const SavedAnswers& answers)
    : conn_str_(strings.conn_str), attempt_id_(attempt_id) {
  KeptHandIn this_try = std::make_shared<const PendingHandIn>(PendingHandIn{arrival, answers});
  PendingHandIns& pending = Pending();
  const std::lock_guard lock(pending.mutex);
  const auto [found, first] = pending.by_attempt.try_emplace({conn_str_, attempt_id_});
  if (first) found->second = {std::move(this_try), ++pending.entries_made, 0};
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
  decltype(pending.by_attempt)::node_type forgotten;  // freed after the lock
  const std::lock_guard lock(pending.mutex);
  forgotten = pending.by_attempt.extract({strings.conn_str, attempt_id});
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
    stored += FinishForSweep(data, strings, attempt_id, nullptr) ? 1 : 0;
  }
  return stored;
}

void UnpackMarksWhileQuiet(SiteData& data, std::chrono::milliseconds quiet) {
  constexpr std::size_t kResultsAtOnce = 100;
  MarkStore::Unpacked batch;
  batch.read = kResultsAtOnce;
  auto since = std::chrono::steady_clock::now() - quiet;
  while (batch.read == kResultsAtOnce && data.NoWritesSince(since)) {
    data.Write(
        [&](SiteData& group) { batch = group.marks.UnpackPending(kResultsAtOnce, batch.last); });
    since = std::chrono::steady_clock::now();
  }
}

std::optional<std::int64_t> FinishIfOverdue(SiteData& data, const SiteStrings& strings,
                                            std::optional<Attempt>& newest) {
  if (!newest || newest->submitted) return std::nullopt;
  const auto end = newest->Ends();
  if (!end || NowSeconds() <= *end + kLateGraceSeconds) return std::nullopt;
  const std::int64_t id = newest->id;
  FinishForSweep(data, strings, id, PendingFor(strings, id));
  const auto closed = data.attempts.ById(id);
  newest = data.attempts.Newest(newest->key);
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
