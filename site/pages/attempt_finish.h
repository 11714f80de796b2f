// How an attempt ends: graded by the library against the questions it was drawn and
// the paper as it stood at its start, whether the examinee hands it in or its time ran
// out with no browser left to do so. Hand-ins count from when they first reached the
// host, also when the database keeps them waiting; attempts whose time ran out are
// finished by the server with their last saved answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pages/site_page.h"
#include "quorix-host/page.h"
#include "quorix/error.h"
#include "store/site_data.h"

namespace quorix::site {

// A timed hand-in that arrives this close before the end counts as timed out, so that a
// browser whose clock runs a little ahead is not refused for blank answers.
inline constexpr std::int64_t kEarlyTimeOutSeconds = 5;
// Answers and hand-ins are still taken this long after the end (the countdown hands the
// sheet in at the end, and the request is on its way); then the server finishes the
// attempt.
inline constexpr std::int64_t kLateGraceSeconds = 20;
inline constexpr std::string_view kTooLate = "考试时间已过，答卷未被接受！";

// Application("ConnStr") and ("ConnStr2"): what finishing needs without a request.
struct SiteStrings {
  std::string conn_str, conn_str2;
};
SiteStrings StringsOf(host::Page& page);

// The paper's row as the attempt kept it at its start (as it stands now for an attempt
// that kept none).
Record KeptPaper(SiteData& data, const Attempt& attempt);

// How a hand-in that reached the host at `arrival` counts.
HandIn HandInAt(const Attempt& attempt, std::int64_t arrival);

struct Finished {
  std::optional<std::int64_t> result;  // the result's id
  // The library's refusal of an incomplete sheet (nothing stored; the attempt goes on),
  // and whether it is an alert script (a practice) rather than plain text.
  std::string refusal;
  bool alert = false;
  HandIn hand_in = HandIn::kInTime;  // how the stored result came in
};

// WriteQuestion's answer sheet of the drawn questions on the open paper; nothing when
// the library found the paper not open.
std::optional<std::string> SheetOf(const SiteStrings& strings, std::int64_t paper_id,
                                   std::string_view questions);

// Grades the answers and stores the result, closing the attempt; an attempt closed
// already answers its result. `arrival` is when the hand-in first reached the host
// (the end of the time for an attempt the server finishes). The answers of a hand-in
// that came too late are not graded: the attempt is graded with what was saved in
// time, and refused only when nothing was saved and the late sheet brings answers.
Finished FinishAttempt(SiteData& data, const SiteStrings& strings, const Attempt& attempt,
                       const SavedAnswers& handed_in, std::int64_t arrival);

// A hand-in whose first try reached the host: its arrival and answers, kept in this
// process until the database has taken it, so that its retries are the same hand-in.
struct PendingHandIn {
  std::int64_t arrival = 0;
  SavedAnswers answers;
};
// A request handling a hand-in of the attempt: the first try's hand-in, recorded now
// when this is the first. The background sweep leaves a hand-in to the requests that
// handle it, and takes up what they leave kept (a database too busy to take it).
class HandInUnderWay {
 public:
  HandInUnderWay(const SiteStrings& strings, std::int64_t attempt_id, std::int64_t arrival,
                 const SavedAnswers& answers);
  ~HandInUnderWay();
  HandInUnderWay(const HandInUnderWay&) = delete;
  HandInUnderWay& operator=(const HandInUnderWay&) = delete;

  const PendingHandIn& first() const { return *first_; }

 private:
  std::string conn_str_;
  std::int64_t attempt_id_;
  std::shared_ptr<const PendingHandIn> first_;
  std::uint64_t entry_ = 0;  // the entry of the attempt that it counts in
};
// The hand-in was taken (stored, or refused for good): nothing is kept of it.
void ForgetHandIn(const SiteStrings& strings, std::int64_t attempt_id);

// Finishes the attempts whose time and grace ran out before `now`, and the hand-ins
// that the database could not take when they came; answers how many it stored.
int FinishOverdue(SiteData& data, const SiteStrings& strings, std::int64_t now);

// Writes the marks that hand-ins left pending into SiteMark, a batch per write, while
// no other write of this process for the database has come for `quiet`: during a
// crowd's hand-ins they wait for the crowd to pass. The background sweep runs it.
void UnpackMarksWhileQuiet(SiteData& data, std::chrono::milliseconds quiet);
// The examinee's newest attempt of an exam, as read by the caller, finished at once
// when its time and grace ran out: the result stored now. `newest` is then read again.
std::optional<std::int64_t> FinishIfOverdue(SiteData& data, const SiteStrings& strings,
                                            std::optional<Attempt>& newest);
// Every attempt of the examinee whose time and grace ran out, at once (the pages that
// list the examinee's results).
void FinishOwnOverdue(SiteData& data, const SiteStrings& strings, const Examinee& examinee);

// Called by every examinee request: notes the site for the background sweep (a thread
// that wakes every 30 s) and wakes it now when it was not woken in the last second. The
// request does not wait for it.
void SweepLazily(host::Page& page);
// The same, and sweeps in this request (for the administration, whose result lists
// should hold every attempt whose time ran out). A busy database is left for later.
void SweepNow(host::Page& page, SiteData& data);

// Whether the database failed because another connection held it too long.
bool IsBusy(const Error& error);

}  // namespace quorix::site
