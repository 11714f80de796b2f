/*
 * Turns the command line and its config files into one Settings value, driven by a table of keys
 * that flags, config lines and the help text share. ParseCommandLine goes from left to right and
 * applies each value at once, a config file at the place where it is named, so a later value
 * replaces an earlier one. Text that must be a number passes through a reader that checks its
 * range and raises Error. The site folder and the TLS pair are checked after the last argument, as
 * any source may have set them.
 */
#include "quorix-host/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <span>
#include <string_view>
#include <thread>

#include "quorix/error.h"
#include "quorix/text.h"

namespace quorix::host {
namespace {

// One row per setting: its key (the flag without "--"), how to read it, and how to
// show its current value, so that --help shows the real defaults.
struct Key {
  // The views point into the string literals of kKeys, so they hold for the whole run.
  std::string_view name;
  std::string_view hint;
  std::string_view help;
  // A plain function pointer: the lambdas in the table can capture nothing, and get the Settings
  // to change as an argument.
  void (*apply)(Settings&, std::string_view value);
  // An empty result makes HelpText leave out the default.
  std::string (*show)(const Settings&);
};

std::span<const Key> Keys();
const Key* FindKey(std::string_view name);
void ApplyConfigFile(Settings& settings, const std::string& path);

// from_chars skips no spaces and takes no sign for an unsigned type, so " 5", "+5" and "-5" all
// raise. It stops quietly at the first non-digit, hence the test that it reached the end: "12x" is
// refused. A number beyond 64 bits comes back as an error code.
std::uint64_t ReadWhole(std::string_view value, std::string_view what) {
  std::uint64_t number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc() || stop != end) {
    throw Error(std::string(what) + ": '" + std::string(value) + "' is not a whole number");
  }
  return number;
}

std::size_t ReadCount(std::string_view value, std::string_view what) {
  const std::uint64_t count = ReadWhole(value, what);
  // The upper bound also keeps the cast below from losing digits where size_t has 32 bits.
  if (count == 0 || count > 1'000'000) {
    throw Error(std::string(what) + ": " + std::string(value) + " is outside 1 to 1000000");
  }
  return static_cast<std::size_t>(count);
}

int ReadSeconds(std::string_view value, std::string_view what) {
  const std::uint64_t seconds = ReadWhole(value, what);
  // Tested before the value narrows to int. Zero is refused, so it cannot be used to switch a
  // timeout off.
  if (seconds == 0 || seconds > 3600) {
    throw Error(std::string(what) + ": " + std::string(value) + " is outside 1 to 3600 seconds");
  }
  return static_cast<int>(seconds);
}

// Bytes, with an optional K, M or G suffix (powers of 1024).
std::size_t ReadBytes(std::string_view value, std::string_view what) {
  // The order matters, as a letter's place gives its power: K at 0 is a shift by 10, M at 1 by 20,
  // G at 2 by 30.
  constexpr std::string_view kSuffixes = "KMG";
  std::uint64_t unit = 1;
  if (!value.empty()) {
    // toupper is undefined for a negative char, so the byte goes through unsigned char first.
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(value.back())));
    if (const auto power = kSuffixes.find(last); power != std::string_view::npos) {
      unit = std::uint64_t{1} << (10 * (power + 1));
      value.remove_suffix(1);
    }
  }
  // The suffix is cut off by now: "K" alone leaves an empty text and raises, and so does "10KB",
  // whose last letter is no suffix.
  const std::uint64_t number = ReadWhole(value, what);
  // Dividing the limit, rather than multiplying the number, keeps the test itself from
  // overflowing. For G the limit is 2^40 / 2^30 = 1024, so 1024G passes and 1025G raises.
  if (number == 0 || number > (std::uint64_t{1} << 40) / unit) {
    throw Error(std::string(what) + ": the size is outside 1 byte to 1024G");
  }
  return static_cast<std::size_t>(number * unit);
}

void SetListen(Settings& settings, std::string_view value) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080".
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw Error("listen: '" + std::string(value) + "' is not HOST:PORT");
  }
  std::string_view host = value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);  // [::1]:8080
  }
  const std::uint64_t port = ReadWhole(value.substr(colon + 1), "listen port");
  if (port > 65535) throw Error("listen: port " + std::to_string(port) + " is above 65535");
  // Both parts are stored only after the port has passed, so a refused value leaves the earlier
  // address whole.
  settings.listen_host = host;
  settings.listen_port = static_cast<int>(port);
}

// Puts back the brackets that SetListen removes, so the text shown can be given to --listen again.
std::string ShowListen(const Settings& s) {
  const bool v6 = s.listen_host.find(':') != std::string::npos;
  return (v6 ? "[" + s.listen_host + "]" : s.listen_host) + ":" + std::to_string(s.listen_port);
}

// The rows appear in the help text in this order. FindKey returns the first match, so names must
// differ. "config" has no row: ParseCommandLine handles that flag itself, and a config file that
// names it gets the unknown key error, so files cannot include each other.
constexpr Key kKeys[] = {
    {"listen", "HOST:PORT", "address to listen on; port 0 picks a free one", &SetListen,
     &ShowListen},
    {"site", "DIR", "the site folder: its static files, and the root of Server.MapPath",
     [](Settings& s, std::string_view v) { s.site = v; }, [](const Settings& s) { return s.site; }},
    {"conn-str", "TEXT", "Application(\"ConnStr\"): the main database, e.g. sqlite:DIR/main.db",
     [](Settings& s, std::string_view v) { s.conn_str = v; },
     [](const Settings& s) { return s.conn_str; }},
    {"conn-str2", "TEXT", "Application(\"ConnStr2\"): the folder of the exam databases",
     [](Settings& s, std::string_view v) { s.conn_str2 = v; },
     [](const Settings& s) { return s.conn_str2; }},
    {"secret-file", "FILE",
     "the cookie signing secret; made, readable by its owner only, if missing",
     [](Settings& s, std::string_view v) { s.secret_file = v; },
     [](const Settings& s) { return s.secret_file; }},
    {"max-body", "BYTES", "largest request body (suffix K, M or G); larger ones get 413",
     [](Settings& s, std::string_view v) { s.max_body = ReadBytes(v, "max-body"); },
     [](const Settings& s) { return std::to_string(s.max_body); }},
    {"read-timeout", "SECONDS", "a request that stalls this long while being read is dropped",
     [](Settings& s, std::string_view v) { s.read_timeout = ReadSeconds(v, "read-timeout"); },
     [](const Settings& s) { return std::to_string(s.read_timeout); }},
    {"write-timeout", "SECONDS", "a response that stalls this long while being sent is dropped",
     [](Settings& s, std::string_view v) { s.write_timeout = ReadSeconds(v, "write-timeout"); },
     [](const Settings& s) { return std::to_string(s.write_timeout); }},
    {"keep-alive-timeout", "SECONDS", "an idle connection is closed after this long",
     [](Settings& s, std::string_view v) {
       s.keep_alive_timeout = ReadSeconds(v, "keep-alive-timeout");
     },
     [](const Settings& s) { return std::to_string(s.keep_alive_timeout); }},
    {"keep-alive-max", "COUNT", "requests served on one connection before it is closed",
     [](Settings& s, std::string_view v) { s.keep_alive_max = ReadCount(v, "keep-alive-max"); },
     [](const Settings& s) { return std::to_string(s.keep_alive_max); }},
    {"threads", "COUNT", "pages run at once; the pool grows on demand up to this",
     [](Settings& s, std::string_view v) { s.threads = ReadCount(v, "threads"); },
     [](const Settings& s) { return std::to_string(s.threads); }},
    {"queue", "COUNT", "page requests that wait for a thread; more are answered 503 at once",
     [](Settings& s, std::string_view v) { s.queue = ReadCount(v, "queue"); },
     [](const Settings& s) { return std::to_string(s.queue); }},
    {"checkpoints", "WHERE",
     "where SQLite's log is copied back into its database: background (a thread per "
     "file) or commit (in the commit that fills it)",
     [](Settings& s, std::string_view v) {
       // The setting is a bool, so without this test a misspelt word would silently mean commit.
       if (v != "commit" && v != "background") {
         throw Error("checkpoints: '" + std::string(v) + "' is neither commit nor background");
       }
       s.background_checkpoints = v == "background";
     },
     [](const Settings& s) {
       return std::string(s.background_checkpoints ? "background" : "commit");
     }},
    {"io-threads", "COUNT", "threads that accept, read and write connections",
     [](Settings& s, std::string_view v) { s.io_threads = ReadCount(v, "io-threads"); },
     [](const Settings& s) { return std::to_string(s.io_threads); }},
    {"tls-cert", "FILE", "certificate chain (PEM); with --tls-key the host serves HTTPS",
     [](Settings& s, std::string_view v) { s.tls_cert = v; },
     [](const Settings& s) { return s.tls_cert; }},
    {"tls-key", "FILE", "private key (PEM) of --tls-cert",
     [](Settings& s, std::string_view v) { s.tls_key = v; },
     [](const Settings& s) { return s.tls_key; }},
};

std::span<const Key> Keys() { return kKeys; }

// The match is exact, letter case included. The pointer leads into the static table and stays
// valid; null leaves the wording of the error to the caller.
const Key* FindKey(std::string_view name) {
  for (const Key& key : Keys()) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

// Values are applied line by line, so an error leaves the lines above it already applied.
// ParseCommandLine lets that Error pass, and its caller gets no half-filled Settings.
void ApplyConfigFile(Settings& settings, const std::string& path) {
  std::ifstream file(path);
  if (!file) throw Error("config: cannot read '" + path + "'");
  std::string line;
  // The count goes up on skipped lines too, so it matches what an editor shows.
  for (int number = 1; std::getline(file, line); ++number) {
    const std::string where = "config " + path + " line " + std::to_string(number);
    // getline leaves the "\r" of a file written with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view text = TrimSpacesAndTabs(line);
    // A "#" further along a line belongs to the value.
    if (text.empty() || text.front() == '#') continue;
    // The first "=" splits the line, so a value may contain more of them: "conn-str=a=b" sets
    // "a=b".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) throw Error(where + ": expected key=value");
    const std::string_view name = TrimSpacesAndTabs(text.substr(0, equals));
    const Key* key = FindKey(name);
    if (!key) throw Error(where + ": unknown key '" + std::string(name) + "'");
    try {
      key->apply(settings, TrimSpacesAndTabs(text.substr(equals + 1)));
    } catch (const Error& e) {
      throw Error(where + ": " + e.what());
    }
  }
}

// hardware_concurrency may return 0 when the count is unknown. With 16 cores the defaults below
// come to 5 I/O threads and 32 page threads; with one core, to 2 and 8.
std::size_t Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

// A few: more threads on one event loop wake each other for every handler, and on a
// busy machine that costs more than it serves (bench/host/run.sh measures it).
std::size_t Settings::DefaultIoThreads() { return std::clamp<std::size_t>(Cores() / 3, 2, 8); }
// Pages wait on the disk and on each other's writes, so a few more than the cores.
std::size_t Settings::DefaultThreads() { return std::max<std::size_t>(8, 2 * Cores()); }

Command ParseCommandLine(int argc, const char* const* argv) {
  Command command;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Returns before the checks at the end, so help needs no --site. Arguments in front of it have
    // been applied by then and can still raise.
    if (arg == "--help" || arg == "-h") {
      command.help = true;
      return command;
    }
    if (!arg.starts_with("--")) throw Error("unexpected argument '" + std::string(arg) + "'");
    arg.remove_prefix(2);
    std::string_view value;
    const auto equals = arg.find('=');
    const bool inline_value = equals != std::string_view::npos;
    // Without "=" the position is npos and substr takes the whole rest, so "--threads=4" and
    // "--threads 4" give the same name.
    const std::string_view name = arg.substr(0, equals);
    const bool known = name == "config" || FindKey(name);
    // Raised before a value is looked for, so an unknown flag at the end is reported as unknown,
    // not as lacking a value.
    if (!known) throw Error("unknown flag '--" + std::string(name) + "' (see --help)");
    if (inline_value) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // Moving i keeps the loop from reading the value as a flag of its own.
      value = argv[++i];
    } else {
      throw Error("--" + std::string(name) + " needs a value");
    }
    if (name == "config") {
      ApplyConfigFile(command.settings, std::string(value));
    } else {
      // Not null here: the name is known and is not "config".
      FindKey(name)->apply(command.settings, value);
    }
  }
  if (command.settings.site.empty()) throw Error("--site DIR is required (see --help)");
  // True when just one of the two is set; both empty means plain HTTP.
  if (command.settings.tls_cert.empty() != command.settings.tls_key.empty()) {
    throw Error("--tls-cert and --tls-key go together (see --help)");
  }
  return command;
}

std::string HelpText() {
  // A fresh value rather than the parsed one, so flags given before --help do not show up as
  // defaults.
  const Settings defaults;
  std::string text =
      "usage: quorix-host --site DIR [--conn-str TEXT] [--conn-str2 TEXT] [settings]\n"
      "Serves the site's pages and static files over HTTP.\n\n";
  for (const Key& key : Keys()) {
    std::string flag = "  --" + std::string(key.name) + " " + std::string(key.hint);
    // Pads to 32 columns, or by one space when the flag is longer. "  --site DIR" has 12
    // characters and gets 20 spaces.
    flag.resize(std::max<std::size_t>(flag.size() + 1, 32), ' ');
    text += flag + std::string(key.help);
    const std::string current = key.show(defaults);
    if (!current.empty()) text += " (default " + current + ")";
    text += "\n";
  }
  text +=
      "  --config FILE                 read settings from FILE: lines of key=value with the\n"
      "                                keys above ('#' starts a comment); later flags win\n"
      "  --help                        show this text\n";
  return text;
}

}  // namespace quorix::host
