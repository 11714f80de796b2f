// Injected database faults: a backend for "faulty:" connection strings that forwards
// to SQLite and fails its k-th call, and a sweep that runs one write path with
// k = 1, 2, 3 … until the path completes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorix/memory_host.h"
#include "support/test_support.h"

namespace quorix::testing {

// The whole content of a database, every table's rows in key order, as text. The
// columns named in `varying` (times, random drawings) show only whether they hold a
// value, so that two runs of one write compare equal.
using Snapshot = std::map<std::string, std::vector<std::string>>;
Snapshot SnapshotOf(Connection& db, const std::set<std::string, std::less<>>& varying = {});
// The rows that one snapshot has and the other has not, table by table, as text.
std::string Difference(const Snapshot& from, const Snapshot& to);

// "faulty:" and the file of a "sqlite:" connection string.
std::string FaultyConnStr(std::string_view sqlite_conn_str);

// The faults for the pages of a host in this process, whose requests run on threads of
// its own: while an object lives, only the calls of threads inside a FaultyPageThread
// count, and a call from any other thread (the host's background work) fails at once,
// so that the k-th call is the page's and nothing else writes meanwhile.
class PageFaults {
 public:
  PageFaults();
  ~PageFaults();
  PageFaults(const PageFaults&) = delete;
  PageFaults& operator=(const PageFaults&) = delete;
  // Fails the k-th call from now on (0: none).
  void Arm(std::int64_t k);
  // Whether the armed call was reached and failed.
  bool Fired() const;
};

// Marks the thread as running the page under test while it lives.
class FaultyPageThread {
 public:
  FaultyPageThread();
  ~FaultyPageThread();
  FaultyPageThread(const FaultyPageThread&) = delete;
  FaultyPageThread& operator=(const FaultyPageThread&) = delete;
};

// One page of a write path on the given input: creates the object, OnStartPage, the
// method, OnEndPage. Raises what the page raised; the lock is looked at afterwards.
using PageCall = std::function<void(MemoryPage& page)>;

// Runs a method of a class on the page, as a page script does.
PageCall MethodCall(std::string progid, std::string method, std::vector<Variant> args = {});

struct WritePath {
  std::function<void(TestSite&)> arrange;     // the rows before the write
  std::function<PageInput(TestSite&)> input;  // the request of the write
  PageCall call;
};

// The sweep: for k = 1, 2, 3 … a fresh site from `arrange`, the write with the k-th
// database call failing, until a run meets no fault. After every failure: the error
// reached the page, the request no longer holds the application lock, the database
// is one of `allowed` (by default as before the write or as after a clean run), and
// the same write retried without a fault ends as the clean run does. Answers the
// number of calls that were failed.
int SweepFaults(const WritePath& path, std::vector<Snapshot> allowed = {});

// The database after the write ran cleanly on a fresh site.
Snapshot CleanRun(const WritePath& path);

}  // namespace quorix::testing
