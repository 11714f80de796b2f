/*
 * Writes the two ends of an answer sheet and stores the answers that its autosave posts. SheetTop
 * leaves the main element and the form open and SheetBottom closes them, so the questions must be
 * written between the two calls. SavePage checks the method, the examinee and the attempt in that
 * order, lets PostedAnswers pick the fields that belong to the attempt, and stores them in one
 * write. Its replies go through Answer as a JSON object with one member.
 */
#include "pages/exam_sheet.h"

#include <ctime>
#include <set>

#include "pages/attempt_finish.h"
#include "pages/grading.h"

namespace quorix::site {
namespace {

// SheetBottom builds its JSON keys with this prefix and PostedAnswers selects fields by it, so
// saved values and posted fields go by the same names.
constexpr std::string_view kAnswerPrefix = "QuestionA";

// A text as a JSON string that may stand inside a <script> element: "<", ">" and "&"
// as \u escapes, so that no "</script>" can end it.
std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of Chinese text are negative and would pass the test for
    // control characters below; unsigned, they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The commas around the id keep 12 from matching inside ",112,". The first and last ids are found
// only if the list itself begins and ends with a comma.
bool InAttempt(const Attempt& attempt, std::int64_t question_id) {
  return attempt.questions.find("," + std::to_string(question_id) + ",") != std::string::npos;
}

// The time of day in the server's local time zone.
std::string ClockText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

void Answer(host::Page& page, int status, std::string_view member, std::string_view text) {
  if (status != 200) page.Status(status);
  page.Write("{" + JsonString(member) + ":" + JsonString(text) + "}");
}

}  // namespace

Html SheetTop(const SheetFrame& frame) {
  Html html(Raw("<header class=\"TopBar ExamBar\"><h1>"));
  html << frame.paper_name << Raw("</h1><p>") << frame.examinee_name << Raw("</p>");
  // Zero seconds left still shows the countdown; only a negative value leaves it out.
  if (frame.seconds_left >= 0) {
    html << Raw("<p class=\"CountDown\">剩余时间 <strong id=\"CountDown\">--:--</strong></p>");
  }
  html << Raw(
      "<p class=\"SaveState\" id=\"SaveState\" role=\"status\"></p></header>\n"
      "<aside class=\"Progress\" id=\"Progress\"><p>已答 <strong id=\"AnsweredCount\">0"
      "</strong> / <span id=\"QuestionCount\">0</span><span id=\"FlaggedCount\"></span>"
      "</p><ol id=\"ProgressList\"></ol><p class=\"Hint\">点题号旁的 ⚑ 标记待检查的题</p>"
      "</aside>\n<main class=\"Sheet\">\n<p class=\"TimeWarning\" id=\"TimeWarning\" "
      "role=\"alert\" hidden></p>\n<form name=\"UsersDo\" id=\"UsersDo\" method=\"post\" "
      "action=\"/Submit.asp\" autocomplete=\"off\"");
  // The markup above stops inside the form's start tag, so these attributes land in it; the next
  // piece begins with the ">" that closes it.
  html.Attribute("data-attempt", std::to_string(frame.attempt_id))
      .Attribute("data-seconds-left", std::to_string(frame.seconds_left))
      .Attribute("data-check", frame.every_answer_needed ? "1" : "0");
  html << Raw(
      ">\n<input type=\"hidden\" name=\"TimeOutDo\" id=\"TimeOutDo\" value=\"0\">\n"
      "<input type=\"hidden\" name=\"Attempt\"");
  // The id goes out again as a form field because SavePage reads the attempt from the posted
  // "Attempt".
  html.Attribute("value", std::to_string(frame.attempt_id)) << Raw(">\n");
  return html;
}

Html SheetBottom(const SavedAnswers& saved) {
  Html html(Raw(
      "<div class=\"SheetEnd\"><button class=\"Button\" type=\"button\" id=\"SubmitSheet\">交卷"
      "</button><p id=\"SubmitMessage\" class=\"Message\" role=\"status\"></p></div>\n</form>\n"
      "<div class=\"Review\" id=\"Review\" hidden><div class=\"ReviewBox\" role=\"dialog\" "
      "aria-modal=\"true\" aria-labelledby=\"ReviewTitle\"><h2 id=\"ReviewTitle\">交卷前检查</h2>"
      "<p id=\"ReviewSummary\"></p><ul id=\"ReviewList\"></ul><p class=\"ReviewButtons\">"
      "<button type=\"button\" class=\"Button Light\" id=\"ReviewBack\">继续答题</button>"
      "<button type=\"button\" class=\"Button\" id=\"ReviewConfirm\">确认交卷</button></p>"
      "</div></div>\n</main>\n<script type=\"application/json\" id=\"SavedAnswers\">{"));
  bool first = true;
  for (const auto& [id, value] : saved) {
    // Raw is needed since a script element's content is not entity-decoded: &quot; would break the
    // JSON. JsonString does the escaping instead, so id 7 with the answer a"b gives
    // "QuestionA7":"a\"b".
    html << Raw(first ? "" : ",")
         << Raw(JsonString(std::string(kAnswerPrefix) + std::to_string(id))) << Raw(":")
         << Raw(JsonString(value));
    first = false;
  }
  html << Raw("}</script>\n");
  return html;
}

// With exam type 1 the paper is not compared; with other types it must be the examinee's own
// paper.
bool BelongsTo(const Attempt& attempt, const Examinee& examinee) {
  return attempt.key.users_id == examinee.id && attempt.key.exam_type == examinee.exam_type &&
         (examinee.exam_type == 1 || examinee.paper == attempt.key.paper_id);
}

SavedAnswers PostedAnswers(host::Page& page, const Attempt& attempt) {
  // A field posted several times is listed once here, and page.Form then reads its values
  // together.
  std::set<std::string> names;
  for (const auto& [name, value] : page.request().data().form) {
    if (name.starts_with(kAnswerPrefix)) names.insert(name);
  }
  SavedAnswers answers;
  for (const std::string& name : names) {
    const auto id = KeyOf(std::string_view(name).substr(kAnswerPrefix.size()));
    // Fields whose id cannot be read or is not in the attempt are dropped without an error. A
    // question that was not posted is absent from the result, not present with an empty answer.
    if (id && InAttempt(attempt, *id)) answers[*id] = page.Form(name);
  }
  return answers;
}

void SavePage(host::Page& page) {
  // Set before the first check so that refusals are sent as JSON too.
  page.SetContentType("application/json");
  if (!page.IsPost()) return Answer(page, 405, "refused", "请从答题页面保存答案！");
  SiteData data = OpenSiteData(page);
  try {
    const auto examinee = CurrentExaminee(page, data);
    if (!examinee) return Answer(page, 403, "refused", "登录已失效，请重新登录！");
    SweepLazily(page);
    const auto id = KeyOf(page.Form("Attempt"));
    const auto attempt = id ? data.attempts.BriefById(*id) : std::nullopt;
    // An unknown id and another examinee's attempt get the same reply, which therefore does not
    // tell whether the attempt exists.
    if (!attempt || !BelongsTo(*attempt, *examinee)) {
      return Answer(page, 403, "refused", "这不是您的答卷，答案未保存！");
    }
    const SavedAnswers answers = PostedAnswers(page, *attempt);
    // One reading of the clock serves both the store and the reply, so the time shown is the time
    // saved.
    const std::int64_t now = NowSeconds();
    // Saves of many examinees arriving together are written in one transaction.
    const AttemptStore::SaveRequest save{attempt->id, attempt->key, answers, now,
                                         kLateGraceSeconds};
    bool taken = false;
    // The request goes in as a list of one, so the front of the result is its outcome. The outcome
    // is carried out through `taken`, which stays false unless the store accepts the answers.
    data.Write([&](SiteData& group) { taken = group.attempts.SaveAll({save}).front(); });
    if (!taken) {
      return Answer(page, 409, "refused", "答卷已提交或考试时间已到，答案未保存！");
    }
    Answer(page, 200, "saved", ClockText(now));
  } catch (const Error& error) {
    // Only a busy database becomes a 503 that the page can retry; other errors go on to the
    // caller.
    if (!IsBusy(error)) throw;
    Answer(page, 503, "busy", "服务器繁忙，稍后自动重试保存。");
  }
}

}  // namespace quorix::site
