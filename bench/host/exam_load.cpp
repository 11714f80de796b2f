// The exam-start load: N examinees, each on its own keep-alive connection, go the whole
// road of an exam (login, home, choice of the paper, start page, start, sheet, hand-in,
// result), released at once. A few threads drive every connection asynchronously, so
// that the client costs far less than the host it loads: each thread runs its own share
// of the connections, so that they never wait for each other's locks. The one-line mode
// loads a page with the same connections and the same number of requests, for the ratio.
//
//   quorix-exam-load --address 127.0.0.1:PORT --examinees N --paper ID [options]
//   quorix-exam-load --address 127.0.0.1:PORT --examinees N --line /bench/Line.asp
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorix/utf8.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// The client is a chain of asynchronous callbacks per connection. main turns the flags into a Run,
// gives the connections out among the io_contexts and starts them. An Examinee then goes from Send
// through Write and OnWrite to OnRead, and OnResponse checks the answer and sends the next
// request. Run::Arrive holds the connections back until the last one is ready, and Run::Ended
// stops the contexts after the last one is through. Report reads the recorded timings and errors
// once the threads have been joined, so those records need no lock.
constexpr int kMaxExaminees = 10'000;

// --- Options -------------------------------------------------------------------------

struct Options {
  std::string address;
  int examinees = 0;
  std::string login_prefix = "bench";
  std::string password_prefix = "pass";
  // Examinee i logs in with the number first + i, appended to both prefixes.
  int first = 1;
  std::string paper;
  int expect_questions = 0;  // 0: any number
  int answer_every = 2;      // every second question is answered
  bool release_after_login = false;
  std::string line;  // the one-line mode's page
  int line_requests = 8;
  // With 0 the report leaves out the host's CPU and memory.
  int host_pid = 0;
  int deadline_seconds = 300;
  // Covers the writing of a request and the reading of its answer together, and is cut short by
  // the overall deadline.
  int request_timeout_seconds = 60;
  int threads = 4;
  int timeline_ms = 0;  // 0: no timeline
};

// Exit code 2 marks a wrong call, apart from the 1 that Report returns for a failed run. Being
// noreturn, it lets the callers go on below as if their check had held.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "quorix-exam-load: " << problem << "\n"
            << "usage: quorix-exam-load --address 127.0.0.1:PORT --examinees N (1-10000)\n"
               "         (--paper ID [--login-prefix bench] [--password-prefix pass] [--first 1]\n"
               "          [--expect-questions Q] [--answer-every K] [--release connect|login]\n"
               "          | --line PATH [--line-requests 8])\n"
               "         [--host-pid PID] [--deadline SECONDS] [--request-timeout SECONDS]\n"
               "         [--threads T] [--timeline MS]\n";
  std::exit(2);
}

// The text must be a number from end to end: "12x" parses as 12 but leaves the end pointer at the
// x, so it is refused like an empty text, an overflow or a value outside low to high. Both limits
// are allowed values.
int ReadInt(std::string_view text, std::string_view flag, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    Usage("--" + std::string(flag) + " takes a whole number from " + std::to_string(low) + " to " +
          std::to_string(high));
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  // Flags and values come in pairs, so the loop goes by two, and a last flag without its value
  // ends in Usage.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (!flag.starts_with("--") || i + 1 >= argc) Usage("expected --FLAG VALUE pairs");
    const std::string_view name = flag.substr(2);
    const std::string value = argv[i + 1];
    if (name == "address") {
      options.address = value;
    } else if (name == "examinees") {
      options.examinees = ReadInt(value, name, 1, kMaxExaminees);
    } else if (name == "login-prefix") {
      options.login_prefix = value;
    } else if (name == "password-prefix") {
      options.password_prefix = value;
    } else if (name == "first") {
      options.first = ReadInt(value, name, 0, 1'000'000'000);
    } else if (name == "paper") {
      options.paper = value;
    } else if (name == "expect-questions") {
      options.expect_questions = ReadInt(value, name, 0, 100'000);
    } else if (name == "answer-every") {
      options.answer_every = ReadInt(value, name, 1, 100'000);
    } else if (name == "release") {
      if (value != "connect" && value != "login") Usage("--release takes connect or login");
      options.release_after_login = value == "login";
    } else if (name == "line") {
      options.line = value;
    } else if (name == "line-requests") {
      options.line_requests = ReadInt(value, name, 1, 1000);
    } else if (name == "host-pid") {
      options.host_pid = ReadInt(value, name, 1, 1 << 30);
    } else if (name == "deadline") {
      options.deadline_seconds = ReadInt(value, name, 1, 3600);
    } else if (name == "request-timeout") {
      options.request_timeout_seconds = ReadInt(value, name, 1, 3600);
    } else if (name == "threads") {
      options.threads = ReadInt(value, name, 1, 16);
    } else if (name == "timeline") {
      options.timeline_ms = ReadInt(value, name, 1, 60'000);
    } else {
      Usage("unknown flag " + std::string(flag));
    }
  }
  if (options.address.empty() || options.examinees == 0) Usage("--address and --examinees");
  // The two are equal when both are given or both are missing, so exactly one of them must be
  // there to pick the mode.
  if (options.line.empty() == options.paper.empty()) Usage("either --paper or --line");
  if (!options.line.starts_with("/") && !options.line.empty()) Usage("--line takes a path");
  return options;
}

// Only this machine is loaded: the address must be a loopback one.
tcp::endpoint LoopbackEndpoint(const std::string& address) {
  // The last colon separates the port, since an IPv6 host has colons of its own. Such a host may
  // stand in brackets, which are taken off below because make_address does not accept them.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) Usage("--address takes HOST:PORT");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code error;
  // make_address reads numeric addresses and resolves no names, so a host name is refused here
  // too.
  const net::ip::address ip = net::ip::make_address(host, error);
  if (error || !ip.is_loopback()) Usage("--address must be a loopback address, not " + host);
  const int port = ReadInt(std::string_view(address).substr(colon + 1), "address port", 1, 65535);
  return {ip, static_cast<unsigned short>(port)};
}

// --- The road ------------------------------------------------------------------------

enum Step : int {
  kConnect,
  kLogin,
  kMain,
  kChoose,
  kStartPage,
  kStart,
  kSheet,
  kHandIn,
  kResult,
  kLine,
  kStepCount
};
constexpr const char* kStepNames[kStepCount] = {"connect",    "login",        "main",  "choose",
                                                "start page", "start",        "sheet", "hand-in",
                                                "result",     "one-line page"};

// --- Forms ---------------------------------------------------------------------------

std::string DecodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    // At most nine characters may stand between the ampersand and the semicolon. This keeps a bare
    // ampersand in running text from being joined to some semicolon far behind it.
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out += text[i];
      continue;
    }
    const std::string_view entity = text.substr(i + 1, semicolon - i - 1);
    unsigned code = 0;
    if (entity == "amp") code = '&';
    if (entity == "lt") code = '<';
    if (entity == "gt") code = '>';
    if (entity == "quot") code = '"';
    if (entity == "apos") code = '\'';
    if (entity == "nbsp") code = 0xA0;
    if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      // On a failed parse from_chars leaves code at 0, and the test below then keeps the text
      // literal.
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    }
    if (code == 0 || code > 0x10FFFF) {
      out += text[i];
      continue;
    }
    quorix::utf8::Append(code, out);
    // Moves to the semicolon; the loop's own step then passes it.
    i = semicolon;
  }
  return out;
}

// HTML's own white space and case: ASCII only, whatever the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// One tag's attributes, names in lower case, values decoded; the first of a name holds,
// as in a browser. A tag has a few, so a list is searched faster than a tree.
struct Attributes {
  std::vector<std::pair<std::string, std::string>> list;

  const std::string* Find(std::string_view name) const {
    for (const auto& [key, value] : list) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  bool contains(std::string_view name) const { return Find(name) != nullptr; }
  void emplace(std::string name, std::string value) {
    if (!contains(name)) list.emplace_back(std::move(name), std::move(value));
  }
  // The value, or an empty one.
  const std::string& operator[](std::string_view name) const {
    // Static, so that the reference returned for a missing name outlives the call. Where a missing
    // attribute must be told from an empty one, as with checked, callers use contains.
    static const std::string kNone;
    const std::string* value = Find(name);
    return value ? *value : kNone;
  }
};

// Takes a whole tag from "<" to ">" and skips the tag's name by starting at the first space, slash
// or bracket. Each round then reads one name and, after an equals sign, one value in quotes or
// without. An attribute with no equals sign, such as checked, is kept with an empty value.
Attributes ParseAttributes(std::string_view tag) {
  Attributes attributes;
  std::size_t i = tag.find_first_of(" \t\r\n/>");
  auto skip_space = [&] {
    while (i < tag.size() && IsSpace(tag[i])) ++i;
  };
  while (i < tag.size()) {
    skip_space();
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < tag.size() && tag[i] != '=' && tag[i] != '>' && !IsSpace(tag[i])) {
      ++i;
    }
    std::string name = Lower(tag.substr(name_start, i - name_start));
    skip_space();
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      skip_space();
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        const std::size_t end = tag.find(quote, i);
        // A quote that is not closed takes the rest of the tag as the value; i then lies past the
        // end and the loop stops.
        const std::size_t stop = end == std::string_view::npos ? tag.size() : end;
        value = DecodeEntities(tag.substr(i, stop - i));
        i = stop + 1;
      } else {
        const std::size_t start = i;
        while (i < tag.size() && tag[i] != '>' && !IsSpace(tag[i])) ++i;
        value = DecodeEntities(tag.substr(start, i - start));
      }
    }
    // A stray equals sign gives an empty name. It is read over together with its value and
    // dropped, so the loop still moves on.
    if (!name.empty()) attributes.emplace(std::move(name), std::move(value));
  }
  return attributes;
}

struct Control {
  std::string tag;  // input, textarea, select
  Attributes attributes;
  std::string text;  // a textarea's content

  const std::string& Attribute(std::string_view name) const { return attributes[name]; }
  // An input's type is lowered for the comparisons and is empty when the attribute is missing,
  // which AnsweredSheet treats as a text field. For the other controls the tag itself serves as
  // the type.
  std::string Type() const { return tag == "input" ? Lower(Attribute("type")) : tag; }
};

struct Form {
  Attributes attributes;
  std::vector<Control> controls;

  const std::string& Attribute(std::string_view name) const { return attributes[name]; }
};

// The page's forms with their input, textarea and select controls, as a browser would
// see them for a submission (no scripts run).
std::vector<Form> ParseForms(std::string_view page) {
  std::vector<Form> forms;
  Form* open = nullptr;
  for (std::size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at)) {
    const std::size_t end = page.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view tag = page.substr(at, end - at + 1);
    const std::size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
    const std::string name = Lower(tag.substr(1, name_end - 1));
    // Set before the branches, because the textarea branch needs the position where the content
    // begins.
    at = end + 1;
    if (name == "form") {
      forms.push_back({ParseAttributes(tag), {}});
      // push_back may move the forms, so the pointer is taken anew from the vector after each one.
      open = &forms.back();
    } else if (name == "/form") {
      open = nullptr;
    } else if (open && (name == "input" || name == "select")) {
      open->controls.push_back({name, ParseAttributes(tag), {}});
    } else if (open && name == "textarea") {
      const std::size_t close = page.find("</textarea", at);
      const std::size_t stop = close == std::string_view::npos ? page.size() : close;
      open->controls.push_back(
          {name, ParseAttributes(tag), DecodeEntities(page.substr(at, stop - at))});
      // The content is skipped, so that markup written inside a textarea is not taken for
      // controls. The scan goes on at the closing tag, or at the page's end if there is none.
      at = stop;
    }
  }
  return forms;
}

const Form* FindForm(const std::vector<Form>& forms, const std::string& attribute,
                     const std::string& value) {
  for (const Form& form : forms) {
    if (form.Attribute(attribute) == value) return &form;
  }
  return nullptr;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// What a browser posts for the form untouched: every named control with its value,
// boxes and buttons only when ticked, no files and no submit buttons.
Fields DefaultFields(const Form& form) {
  Fields fields;
  for (const Control& control : form.controls) {
    const std::string& name = control.Attribute("name");
    const std::string type = control.Type();
    if (name.empty() || type == "submit" || type == "button" || type == "file" || type == "image" ||
        type == "reset" || control.attributes.contains("disabled")) {
      continue;
    }
    if ((type == "radio" || type == "checkbox") && !control.attributes.contains("checked"))
      continue;
    if (type == "select") continue;  // no sheet of this site has one
    const bool box = type == "radio" || type == "checkbox";
    std::string value = control.tag == "textarea" ? control.text : control.Attribute("value");
    // A ticked box without a value attribute is posted as "on", which is HTML's rule; an empty
    // value attribute stays empty.
    if (box && !control.attributes.contains("value")) value = "on";
    fields.emplace_back(name, std::move(value));
  }
  return fields;
}

bool IsAnswerField(std::string_view name) {
  constexpr std::string_view kPrefix = "QuestionA";
  // The name must be longer than the prefix and go on in digits: "QuestionA12" is an answer, while
  // "QuestionA" and "QuestionA12b" are not.
  return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
         name.find_first_not_of("0123456789", kPrefix.size()) == std::string_view::npos;
}

// The sheet's fields with every answer_every-th question answered: the first option of
// a choice, a word in a text field. Returns the fields and the number of questions.
std::pair<Fields, int> AnsweredSheet(const Form& sheet, int answer_every) {
  // Per question, in the sheet's order: whether it is answered, and for a choice
  // whether its first option was taken.
  struct Question {
    bool answered = false;
    bool chosen = false;
  };
  // The keys point into the names held by the sheet's controls, which stay in place for the whole
  // call.
  std::unordered_map<std::string_view, Question> questions;
  for (const Control& control : sheet.controls) {
    const std::string& name = control.Attribute("name");
    if (!IsAnswerField(name)) continue;
    // Read before the insertion, so the first question gets 0 and is answered whatever
    // answer_every is.
    const std::size_t order = questions.size();
    const auto [question, added] = questions.try_emplace(name);
    if (added) question->second.answered = order % static_cast<std::size_t>(answer_every) == 0;
  }
  Fields fields;
  for (const Control& control : sheet.controls) {
    const std::string& name = control.Attribute("name");
    if (!IsAnswerField(name)) continue;
    Question& question = questions[name];
    if (!question.answered) continue;
    const std::string type = control.Type();
    if (type == "radio" || type == "checkbox") {
      // Later options of the same question find chosen set and add nothing.
      if (!question.chosen) fields.emplace_back(name, control.Attribute("value"));
      question.chosen = true;
    } else if (type == "text" || type == "textarea" || type.empty()) {
      fields.emplace_back(name, "答案");
    }
  }
  // The untouched controls as the browser sends them: hidden fields and blank texts.
  for (auto& [name, value] : DefaultFields(sheet)) {
    const auto question = questions.find(name);
    // An answered question already has its field. Its default, such as a blank text or an option
    // ticked beforehand, would post the name a second time.
    if (question != questions.end() && question->second.answered) continue;
    fields.emplace_back(std::move(name), std::move(value));
  }
  return {fields, static_cast<int>(questions.size())};
}

// Form encoding works byte by byte on the UTF-8 text: a space becomes a plus sign, and 答 with its
// bytes E7 AD 94 becomes "%E7%AD%94".
std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Made unsigned first: isalnum is undefined for negative values, and the shift below must give
    // an index from 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string FormBody(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += UrlEncode(name) + '=' + UrlEncode(value);
  }
  return body;
}

// The path and query of a Location, which may be absolute.
std::string LocalTarget(std::string_view location) {
  const std::size_t scheme = location.find("://");
  if (scheme != std::string_view::npos) {
    const std::size_t path = location.find('/', scheme + 3);
    return path == std::string_view::npos ? "/" : std::string(location.substr(path));
  }
  return std::string(location);
}

// --- One examinee --------------------------------------------------------------------

struct Run;

// User and system CPU seconds of a process so far, from /proc (0 without a pid).
double ProcessCpuSeconds(int pid) {
  if (pid == 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are the 12th
  // and 13th of them.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One answer, or the first connect: the time it took, and when it ended, which PrintTimeline uses
// to place it in a slice.
struct Timing {
  Step step;
  double ms;
  Clock::time_point end;
};

// One connection with its cookies and its place on the road. Its callbacks run on the one thread
// that runs its io_context, and it has one operation under way at a time, so its fields need no
// lock. The request, buffer and parser are members because the asynchronous operations refer to
// them until they complete. Callbacks hold a plain pointer to the object, so it must stay at its
// address for as long as the contexts run.
struct Examinee {
  Examinee(Run& run_in, int index_in);

  Run& run;
  int index;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  std::optional<http::response_parser<http::string_body>> parser;
  std::map<std::string, std::string> cookies;
  // Stays at kConnect until the first Send, which is how OnConnect tells the first connection from
  // a renewed one.
  Step step = kConnect;
  Clock::time_point step_start;
  bool retried = false;  // this request was sent again on a new connection
  // Set from an answer that does not keep the connection alive; the next Send then connects anew
  // before it writes.
  bool closed_by_host = false;
  int line_left = 0;
  std::string next_target;  // where the last redirect points
  Form next_form;           // the form the next post submits
  std::vector<Timing> timings;
  std::optional<std::pair<Step, std::string>> error;
  std::string error_detail;
  int reconnects[kStepCount] = {};
  Clock::time_point finished;
  bool done = false;

  void Connect();
  void OnConnect(const boost::system::error_code& error);
  void LogIn();
  void Send(Step next, http::verb verb, const std::string& target, std::string body = {});
  void Reconnect();
  void Write();
  void OnWrite(const boost::system::error_code& error);
  void OnRead(const boost::system::error_code& error);
  void OnResponse(const http::response<http::string_body>& response);
  void Continue();  // after the release
  void Fail(std::string kind, std::string detail = {});
  void Finish();
  void Expire();
};

// What the client threads share. The counters and release_done are atomic because connections on
// different threads touch them. The released time and the CPU reading are written by the last
// arrival before it posts the work that follows.
struct Run {
  Options options;
  tcp::endpoint endpoint;
  // One per client thread, each serving every Tth connection alone.
  std::vector<std::unique_ptr<net::io_context>> ios;
  // Declared after ios and so destroyed before it: the streams have to go before the contexts they
  // run on. The same order holds for timeline_timer.
  std::vector<std::unique_ptr<Examinee>> examinees;
  std::atomic<int> arrived{0};
  // Examinees that have neither finished nor failed; at zero the contexts are stopped.
  std::atomic<int> remaining{0};
  Clock::time_point started;
  Clock::time_point released;
  double host_cpu_at_release = 0;  // seconds
  Clock::time_point deadline;
  std::atomic<bool> release_done{false};
  // The host's CPU seconds at the release and at each --timeline slice after it.
  std::vector<double> host_cpu_timeline;
  std::unique_ptr<net::steady_timer> timeline_timer;

  bool LineMode() const { return !options.line.empty(); }
  void Arrive();
  void Ended();
  void Stop();
  void SampleHostCpu(Clock::time_point at);
};

// Connections are dealt out in turn: with four contexts, index 5 gets context 1. The contexts must
// therefore exist before the first examinee is made.
Examinee::Examinee(Run& run_in, int index_in)
    : run(run_in),
      index(index_in),
      stream(run_in.ios[static_cast<std::size_t>(index_in) % run_in.ios.size()]->get_executor()) {}

// Sets the time limit of the stream's next operations: the request timeout from now, or the run's
// deadline if that comes first. The limit is a fixed point in time, so it has to be set again for
// every new connect or write.
void Examinee::Expire() {
  const auto limit = Clock::now() + std::chrono::seconds(run.options.request_timeout_seconds);
  stream.expires_at(std::min(limit, run.deadline));
}

void Examinee::Connect() {
  step_start = Clock::now();
  Expire();
  stream.async_connect(run.endpoint, [this](const boost::system::error_code& e) { OnConnect(e); });
}

void Examinee::OnConnect(const boost::system::error_code& e) {
  // On a renewed connection step is still the request's own, so the error is counted there and not
  // under connect.
  if (e) return Fail("connection error", e.message());
  stream.socket().set_option(tcp::no_delay(true));
  closed_by_host = false;
  if (step != kConnect) {  // a reconnection: the request goes again
    // Bytes left over from the old connection must not be read as the beginning of the new answer.
    buffer.clear();
    return Write();
  }
  const Clock::time_point now = Clock::now();
  timings.push_back(
      {kConnect, std::chrono::duration<double, std::milli>(now - step_start).count(), now});
  // The one-line mode has no login, so it waits here whatever the release option says.
  if (run.LineMode() || !run.options.release_after_login) return run.Arrive();
  LogIn();
}

// Builds the step's request afresh and sends it. The request stays in the member until the next
// Send, so that it can go out again after a reconnection. The caller must have nothing else under
// way on this connection.
void Examinee::Send(Step next, http::verb verb, const std::string& target, std::string body) {
  step = next;
  retried = false;
  request = {};
  request.method(verb);
  request.target(target);
  request.version(11);
  request.set(http::field::host, run.options.address);
  request.set(http::field::user_agent, "quorix-exam-load");
  request.keep_alive(true);
  // The cookies go out in one header, as in "a=1; b=2".
  std::string cookie_header;
  for (const auto& [name, value] : cookies) {
    if (!cookie_header.empty()) cookie_header += "; ";
    cookie_header += name + "=" + value;
  }
  if (!cookie_header.empty()) request.set(http::field::cookie, cookie_header);
  if (verb == http::verb::post) {
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = std::move(body);
  }
  // Sets Content-Length from the body, so it has to come after the body is in place.
  request.prepare_payload();
  // Neither Reconnect nor Write sets this again, so a step's time includes any reconnection it
  // needed.
  step_start = Clock::now();
  if (closed_by_host) return Reconnect();
  Write();
}

// The request of this step goes again on a new connection (OnConnect sends it).
void Examinee::Reconnect() {
  ++reconnects[step];
  stream.close();
  Expire();
  stream.async_connect(run.endpoint, [this](const boost::system::error_code& e) { OnConnect(e); });
}

void Examinee::Write() {
  Expire();
  http::async_write(stream, request,
                    [this](const boost::system::error_code& e, std::size_t) { OnWrite(e); });
}

// A connection may have been closed by the host while idle (its keep-alive timeout):
// a request that got no byte of an answer is then sent once more on a new connection,
// as a browser does. The report counts these per step.
bool ClosedWhileIdle(const boost::system::error_code& e) {
  // A timeout is not among these, so a request that got too slow an answer is reported and not
  // repeated.
  return e == http::error::end_of_stream || e == net::error::eof ||
         e == net::error::connection_reset || e == net::error::broken_pipe;
}

void Examinee::OnWrite(const boost::system::error_code& e) {
  if (e) {
    if (!retried && ClosedWhileIdle(e)) {
      retried = true;
      return Reconnect();
    }
    return Fail(e == beast::error::timeout ? "timeout" : "connection error", e.message());
  }
  // A parser reads a single message, so each answer needs a new one. An answer over the limits
  // below makes the read fail and counts as a connection error.
  parser.emplace();
  parser->body_limit(64 * 1024 * 1024);
  parser->header_limit(256 * 1024);
  // No new time limit is set here: the one from Write goes on running.
  http::async_read(stream, buffer, *parser,
                   [this](const boost::system::error_code& r, std::size_t) { OnRead(r); });
}

void Examinee::OnRead(const boost::system::error_code& e) {
  if (e) {
    // Once a byte of the answer has come, the host has taken up the request, and sending it again
    // could carry it out twice.
    if (!retried && !parser->got_some() && ClosedWhileIdle(e)) {
      retried = true;
      return Reconnect();
    }
    return Fail(e == beast::error::timeout ? "timeout" : "connection error", e.message());
  }
  const Clock::time_point now = Clock::now();
  timings.push_back(
      {step, std::chrono::duration<double, std::milli>(now - step_start).count(), now});
  const http::response<http::string_body> response = parser->release();
  parser.reset();
  if (!response.keep_alive()) closed_by_host = true;
  // Takes name and value from before the first semicolon: "Users_Paper=1; path=/" stores 1 under
  // Users_Paper. A later cookie of the same name replaces the earlier one, and the attributes
  // behind the semicolon are not read.
  for (const auto& field : response) {
    if (field.name() != http::field::set_cookie) continue;
    const std::string_view text = field.value();
    const std::string_view pair = text.substr(0, text.find(';'));
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    cookies[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
  }
  OnResponse(response);
}

// The road's state machine: step names the request just answered. Each case checks the answer and
// then sends the next request, waits for the release or finishes. Both helpers call Fail
// themselves when they return false, so a case must return at once and do nothing more; a second
// Fail would count the examinee twice.
void Examinee::OnResponse(const http::response<http::string_body>& response) {
  const unsigned status = response.result_int();
  if (status >= 400 || status < 200) return Fail("status " + std::to_string(status));
  const std::string& body = response.body();
  const bool redirect = status >= 300;
  const std::string location =
      redirect ? LocalTarget(std::string(response[http::field::location])) : std::string();
  // A redirect where a page was due, or a page where a redirect was, is unexpected.
  auto expect_page = [&](bool holds, const char* what) {
    if (redirect) {
      Fail("unexpected redirect", "to " + location);
      return false;
    }
    if (!holds) Fail("unexpected body", std::string(what) + ": " + body.substr(0, 300));
    return holds;
  };
  auto expect_redirect = [&](std::string_view prefix) {
    if (!redirect || !location.starts_with(prefix)) {
      Fail(redirect ? "unexpected redirect" : "unexpected body",
           redirect ? "to " + location : body.substr(0, 300));
      return false;
    }
    // Kept with its query, so that the next GET goes exactly where the host pointed.
    next_target = location;
    return true;
  };
  const Options& options = run.options;
  switch (step) {
    case kLine:
      if (!expect_page(!body.empty(), "an empty page")) return;
      // Continue sends the first request, so a count of 8 gives seven more from here.
      if (--line_left == 0) return Finish();
      return Send(kLine, http::verb::get, options.line);
    case kLogin:
      if (!expect_page(body == "登录成功！" && !cookies.empty(), "no login")) return;
      // With release at login this is the waiting point, and Continue later goes on with the home
      // page.
      if (options.release_after_login) return run.Arrive();
      return Send(kMain, http::verb::get, "/Main.asp");
    case kMain: {
      const std::vector<Form> forms = ParseForms(body);
      const Form* choice = nullptr;
      // The right form is the one that would post Paper_Id with the wanted paper when left
      // untouched. There is no break, so if several match, the last is taken.
      for (const Form& form : forms) {
        const Fields fields = DefaultFields(form);
        if (std::find(fields.begin(), fields.end(),
                      std::pair<std::string, std::string>("Paper_Id", options.paper)) !=
            fields.end())
          choice = &form;
      }
      if (!expect_page(choice != nullptr, "no form choosing the paper")) return;
      next_form = *choice;
      return Send(kChoose, http::verb::post, LocalTarget(next_form.Attribute("action")),
                  FormBody(DefaultFields(next_form)));
    }
    case kChoose:
      if (!expect_redirect("/Exam.asp")) return;
      return Send(kStartPage, http::verb::get, next_target);
    case kStartPage: {
      const std::vector<Form> forms = ParseForms(body);
      const Form* start = FindForm(forms, "action", "/Exam.asp");
      if (!expect_page(start != nullptr, "no form starting the exam")) return;
      next_form = *start;
      return Send(kStart, http::verb::post, "/Exam.asp", FormBody(DefaultFields(next_form)));
    }
    case kStart:
      if (!expect_redirect("/Exam.asp")) return;
      return Send(kSheet, http::verb::get, next_target);
    case kSheet: {
      const std::vector<Form> forms = ParseForms(body);
      const Form* sheet = FindForm(forms, "name", "UsersDo");
      if (!expect_page(sheet != nullptr, "no form UsersDo")) return;
      auto [fields, questions] = AnsweredSheet(*sheet, options.answer_every);
      // A sheet without questions fails even when no number is expected, since 0 only switches off
      // the comparison.
      const bool count_ok =
          questions > 0 && (options.expect_questions == 0 || questions == options.expect_questions);
      if (!expect_page(count_ok,
                       ("a sheet of " + std::to_string(questions) + " questions").c_str()))
        return;
      return Send(kHandIn, http::verb::post, LocalTarget(sheet->Attribute("action")),
                  FormBody(fields));
    }
    case kHandIn:
      if (!expect_redirect("/Result.asp?Id=")) return;
      return Send(kResult, http::verb::get, next_target);
    case kResult:
      if (!expect_page(body.find("id=\"Score\"") != std::string::npos, "no score")) return;
      return Finish();
    // Neither is ever sent as a request. They are listed so that the switch names every step, and
    // they lead to the failure below.
    case kConnect:
    case kStepCount:
      break;
  }
  Fail("unexpected body", "no step");
}

// The login form as the login page's script posts it.
void Examinee::LogIn() {
  // With first 10, the examinees 0, 1 and 2 log in under the numbers 10, 11 and 12.
  const int number = run.options.first + index;
  Send(kLogin, http::verb::post, "/Login.asp",
       FormBody({{"Users_LoginName", run.options.login_prefix + std::to_string(number)},
                 {"Users_LoginPass", run.options.password_prefix + std::to_string(number)}}));
}

void Examinee::Continue() {
  if (run.LineMode()) {
    line_left = run.options.line_requests;
    return Send(kLine, http::verb::get, run.options.line);
  }
  if (run.options.release_after_login) return Send(kMain, http::verb::get, "/Main.asp");
  LogIn();
}

// Records the step and the reason, closes the socket and counts the examinee once. After the
// release it is counted here through Ended; before it, Arrive makes that call for those found with
// an error. The caller must start nothing more on this connection.
void Examinee::Fail(std::string kind, std::string detail) {
  error = std::pair(step, std::move(kind));
  error_detail = std::move(detail);
  beast::error_code ignored;
  stream.socket().close(ignored);
  // One that fails before the release still arrives, so that the others go.
  if (!run.release_done.load()) return run.Arrive();
  run.Ended();
}

void Examinee::Finish() {
  done = true;
  finished = Clock::now();
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  run.Ended();
}

void Run::Arrive() {
  // fetch_add returns the count before the addition, so of three arrivals the one that gets 2 goes
  // on. The part below thus runs once, on the thread of the last arrival.
  if (arrived.fetch_add(1) + 1 != static_cast<int>(examinees.size())) return;
  released = Clock::now();
  host_cpu_at_release = ProcessCpuSeconds(options.host_pid);
  // Set before anything is posted: an examinee failing after its Continue must go to Ended, not
  // arrive a second time.
  release_done = true;
  if (options.timeline_ms > 0 && options.host_pid != 0) {
    host_cpu_timeline.push_back(host_cpu_at_release);
    timeline_timer = std::make_unique<net::steady_timer>(*ios.front());
    // Posted to the first context, so that from here on the timer and the list of samples are
    // touched by that one thread. The reading at the release went into the list beforehand as the
    // start of slice 0.
    net::post(*ios.front(),
              [this] { SampleHostCpu(released + std::chrono::milliseconds(options.timeline_ms)); });
  }
  for (auto& examinee : examinees) {
    // Reading the field from this thread is in order: the examinee has arrived and does nothing
    // until its Continue is posted.
    if (examinee->error) {
      Ended();
      continue;
    }
    Examinee* e = examinee.get();
    // Continue runs on the connection's own thread, not on that of the last arrival.
    net::post(e->stream.get_executor(), [e] { e->Continue(); });
  }
}

// Takes one reading at the given time and sets up the next. The times are counted from the release
// and not from the moment the handler ran, so a late handler does not shift the slices after it.
void Run::SampleHostCpu(Clock::time_point at) {
  timeline_timer->expires_at(at);
  timeline_timer->async_wait([this, at](const boost::system::error_code& e) {
    if (e) return;
    host_cpu_timeline.push_back(ProcessCpuSeconds(options.host_pid));
    SampleHostCpu(at + std::chrono::milliseconds(options.timeline_ms));
  });
}

void Run::Ended() {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last one.
  if (remaining.fetch_sub(1) == 1) Stop();
}

void Run::Stop() {
  for (auto& io : ios) io->stop();
}

// --- The report ----------------------------------------------------------------------

double Percentile(std::vector<double>& values, double share) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

std::string StatusField(int pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the key directly, so that a longer field name with the same beginning
    // does not match.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      std::string value = line.substr(key.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "?";
}

// User and system CPU seconds of this process.
std::pair<double, double> CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Per slice of --timeline MS after the release: the answers of each step that came in
// it, and the host's CPU in it in cores (busy CPU seconds per second).
void PrintTimeline(const Run& run, Clock::time_point last) {
  const auto slice = std::chrono::milliseconds(run.options.timeline_ms);
  // The slice in which the last exam ended counts as well: 950 ms in slices of 300 ms make 3 + 1 =
  // 4.
  const auto slices = static_cast<std::size_t>((last - run.released) / slice) + 1;
  std::vector<std::array<int, kStepCount>> answers(slices, std::array<int, kStepCount>{});
  for (const auto& examinee : run.examinees) {
    for (const Timing& timing : examinee->timings) {
      if (timing.end < run.released) continue;
      const auto at = static_cast<std::size_t>((timing.end - run.released) / slice);
      // Answers of unfinished examinees may have come after the last exam ended, and they have no
      // slice.
      if (at < slices) ++answers[at][timing.step];
    }
  }
  std::printf("timeline: answers per step in each %d ms after the release, host cores busy\n",
              run.options.timeline_ms);
  std::printf("%8s", "ms");
  for (int s = kConnect + 1; s < kStepCount; ++s) std::printf(" %10.10s", kStepNames[s]);
  std::printf(" %6s\n", "cores");
  for (std::size_t i = 0; i < slices; ++i) {
    std::printf("%8zu", i * static_cast<std::size_t>(run.options.timeline_ms));
    for (int s = kConnect + 1; s < kStepCount; ++s) std::printf(" %10d", answers[i][s]);
    // Needs the reading at both ends of the slice. Between them, 0.8 CPU seconds in 400 ms are
    // 2.00 cores. The last slice often ends after the run stopped and then shows a dash, as do all
    // slices without a host pid.
    if (i + 1 < run.host_cpu_timeline.size()) {
      std::printf(" %6.2f\n", (run.host_cpu_timeline[i + 1] - run.host_cpu_timeline[i]) * 1000 /
                                  run.options.timeline_ms);
    } else {
      std::printf(" %6s\n", "-");
    }
  }
}

int Report(Run& run) {
  const Options& options = run.options;
  const bool line = run.LineMode();
  std::vector<double> latencies[kStepCount];
  // Keyed by step and kind of error, with how often it came and the detail of its first case.
  std::map<std::pair<int, std::string>, std::pair<int, std::string>> errors;
  int reconnects[kStepCount] = {};
  int done = 0;
  long requests_after_release = 0;
  Clock::time_point last = run.released;
  for (const auto& examinee : run.examinees) {
    for (const Timing& timing : examinee->timings) {
      latencies[timing.step].push_back(timing.ms);
      // Requests answered before the release are left out of the rate, because the clock starts at
      // the release.
      const bool after =
          timing.step != kConnect && !(options.release_after_login && timing.step == kLogin);
      if (after) ++requests_after_release;
    }
    for (int s = 0; s < kStepCount; ++s) reconnects[s] += examinee->reconnects[s];
    if (examinee->done) {
      ++done;
      last = std::max(last, examinee->finished);
    } else {
      const auto key =
          examinee->error
              ? std::pair<int, std::string>(examinee->error->first, examinee->error->second)
              : std::pair<int, std::string>(examinee->step, "unfinished at the deadline");
      auto& entry = errors[key];
      if (entry.first++ == 0) entry.second = examinee->error_detail;
    }
  }
  // Until the last exam ended; with none ended, until now (the deadline, mostly).
  if (done == 0) last = Clock::now();
  // Stays 0 if the release never came; the rates below are then 0 instead of a division by zero.
  const double seconds =
      run.release_done ? std::chrono::duration<double>(last - run.released).count() : 0;
  const double rate = seconds > 0 ? done / seconds : 0;
  const double request_rate =
      seconds > 0 ? static_cast<double>(requests_after_release) / seconds : 0;
  std::printf("%s: %d connections, released after %s, %d client threads\n",
              line ? ("one-line page " + options.line).c_str() : "exam road", options.examinees,
              options.release_after_login && !line ? "login" : "connect", options.threads);
  if (line) {
    std::printf("finished %d of %d connections' %d requests in %.3f s: %.0f requests/s\n", done,
                options.examinees, options.line_requests, seconds, request_rate);
  } else {
    std::printf("finished %d of %d exams in %.3f s: %.1f exams/s, %.0f requests/s\n", done,
                options.examinees, seconds, rate, request_rate);
  }
  std::printf("%-14s %8s %9s %9s %9s %7s %10s\n", "step", "count", "p50_ms", "p99_ms", "max_ms",
              "errors", "reconnects");
  double worst_p99 = 0;
  for (int s = 0; s < kStepCount; ++s) {
    int step_errors = 0;
    for (const auto& [key, entry] : errors) {
      if (key.first == s) step_errors += entry.first;
    }
    if (latencies[s].empty() && step_errors == 0) continue;
    const double p50 = Percentile(latencies[s], 0.50);
    const double p99 = Percentile(latencies[s], 0.99);
    // The last value is the largest, because Percentile has just sorted the vector.
    const double max = latencies[s].empty() ? NAN : latencies[s].back();
    // Connecting is left out, and so is a step that has errors but no answers, whose percentile is
    // NAN.
    if (s != kConnect && !std::isnan(p99)) worst_p99 = std::max(worst_p99, p99);
    std::printf("%-14s %8zu %9.1f %9.1f %9.1f %7d %10d\n", kStepNames[s], latencies[s].size(), p50,
                p99, max, step_errors, reconnects[s]);
  }
  if (options.timeline_ms > 0 && run.release_done) PrintTimeline(run, last);
  int error_count = 0;
  for (const auto& [key, entry] : errors) {
    error_count += entry.first;
    std::printf("error at %s: %s x%d%s%s\n", kStepNames[key.first], key.second.c_str(), entry.first,
                entry.second.empty() ? "" : ", first: ", entry.second.c_str());
  }
  std::string peak = "?";
  double host_cpu = 0;  // seconds from the release to the last exam's end, about
  if (options.host_pid != 0 && run.release_done) {
    // The reading is taken now, after the threads have ended, so it runs slightly past the last
    // exam.
    host_cpu = ProcessCpuSeconds(options.host_pid) - run.host_cpu_at_release;
    std::printf("host CPU after the release: %.2f s, %.2f ms per %s\n", host_cpu,
                done > 0 ? 1000 * host_cpu / done : 0.0, line ? "connection's requests" : "exam");
  }
  if (options.host_pid != 0) {
    peak = StatusField(options.host_pid, "VmHWM");
    std::printf("host pid %d: peak memory (VmHWM) %s, now (VmRSS) %s, threads %s\n",
                options.host_pid, peak.c_str(), StatusField(options.host_pid, "VmRSS").c_str(),
                StatusField(options.host_pid, "Threads").c_str());
  }
  const double wall = std::chrono::duration<double>(Clock::now() - run.started).count();
  const auto [user, system] = CpuSeconds();
  std::printf("client: %.2f s user + %.2f s system CPU over %.2f s wall, peak memory %s\n", user,
              system, wall, StatusField(getpid(), "VmHWM").c_str());
  // Leaves the bare number of "12345 kB" for the RESULT line. A "?" has no space and stays whole.
  std::string peak_kb = peak.substr(0, peak.find(' '));
  std::printf(
      "RESULT mode=%s n=%d done=%d seconds=%.3f exams_per_s=%.1f requests_per_s=%.0f errors=%d "
      "worst_p99_ms=%.1f host_hwm_kb=%s host_cpu_ms_per_done=%.3f\n",
      line ? "line" : "exam", options.examinees, done, seconds, line ? 0.0 : rate, request_rate,
      error_count, worst_p99, peak_kb.c_str(), done > 0 ? 1000 * host_cpu / done : 0.0);
  // Unfinished examinees were entered as errors too, so an exit code of 0 means that every one
  // went the whole way.
  return error_count == 0 && done == options.examinees ? 0 : 1;
}

}  // namespace

// The order matters: contexts first, then the examinees bound to them, then the posted connects,
// and last the threads. No handler runs before run() is called, so Arrive finds the full list of
// examinees and remaining already set. The main thread runs the first context itself, so T threads
// need T - 1 more.
int main(int argc, char** argv) {
  Run run;
  run.options = ParseOptions(argc, argv);
  run.endpoint = LoopbackEndpoint(run.options.address);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Each connection takes a file descriptor, and 64 are kept for everything else: 1000 examinees
  // need a limit of 1064.
  if (files.rlim_cur < static_cast<rlim_t>(run.options.examinees) + 64) {
    std::cerr << "quorix-exam-load: " << run.options.examinees << " connections need ulimit -n of "
              << run.options.examinees + 64 << " or more (it is " << files.rlim_cur << ")\n";
    return 2;
  }
  run.started = Clock::now();
  // A start value for Report, in case the release never comes.
  run.released = run.started;
  run.deadline = run.started + std::chrono::seconds(run.options.deadline_seconds);
  run.remaining = run.options.examinees;
  // Kept busy until the run stops: a thread whose connections all wait for the release
  // has nothing else under way.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
  for (int t = 0; t < run.options.threads; ++t) {
    // The 1 tells Asio that a single thread runs this context.
    run.ios.push_back(std::make_unique<net::io_context>(1));
    busy.push_back(net::make_work_guard(*run.ios.back()));
  }
  for (int i = 0; i < run.options.examinees; ++i) {
    run.examinees.push_back(std::make_unique<Examinee>(run, i));
  }
  for (auto& examinee : run.examinees) {
    Examinee* e = examinee.get();
    // Posted and not called, so that the whole life of a connection takes place on its own thread.
    net::post(e->stream.get_executor(), [e] { e->Connect(); });
  }
  // Past the deadline (and the operations' own expiry) nothing more is waited for.
  net::steady_timer stop(*run.ios.front());
  // The two extra seconds let the operations that expire at the deadline report their timeouts
  // before the contexts stop.
  stop.expires_at(run.deadline + std::chrono::seconds(2));
  stop.async_wait([&run](const boost::system::error_code& e) {
    if (!e) run.Stop();
  });
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < run.ios.size(); ++t) {
    threads.emplace_back([io = run.ios[t].get()] { io->run(); });
  }
  // The work guards keep this from returning before Stop is called, by the last examinee or by the
  // timer above.
  run.ios.front()->run();
  run.Stop();
  for (std::thread& thread : threads) thread.join();
  return Report(run);
}
