#include "store/site_data.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

namespace quorix::site {
namespace {

// At most this many writes in one transaction, so that none waits long behind a group.
constexpr std::size_t kMostInGroup = 64;
// A request that ran a group runs at most this many in a row, so that its own answer
// waits a few ms at most for the others' writes.
constexpr int kMostGroupsLed = 8;

// A request's write while it waits. Each has its own wake-up, so that the end of a
// group wakes the requests it finished and the one that runs the next group, not every
// request waiting.
struct WriteJob {
  explicit WriteJob(const std::function<void(SiteData&)>& job) : write(&job) {}
  const std::function<void(SiteData&)>* write;
  bool finished = false;
  bool leads = false;  // runs the next group
  std::exception_ptr error;
  std::condition_variable wake;
};

// The writes of this process waiting for one database.
struct WriteQueue {
  std::mutex mutex;
  bool writing = false;  // a group runs, or the request chosen to run the next one wakes
  std::deque<WriteJob*> waiting;
  std::chrono::steady_clock::time_point last_queued;
};

WriteQueue& QueueOf(const std::string& group) {
  static std::mutex mutex;
  // Never destroyed: a request thread may still write while the process ends.
  static auto* queues = new std::map<std::string, WriteQueue>;
  const std::lock_guard lock(mutex);
  return (*queues)[group];
}

// Runs the jobs in one transaction on `data`, each as a savepoint. After a failed job
// the group commits what ran before it and hands the rest back: a database error may
// have ended the whole transaction, and the next job must not run outside one.
// Answers how many jobs it finished, the first always among them; they are marked
// finished under the queue's lock.
std::size_t RunGroup(SiteData& data, const std::vector<WriteJob*>& jobs) {
  std::size_t ran = 0;  // the last of them perhaps failed
  bool begun = false;
  try {
    Transaction group(data.db());
    begun = true;
    while (ran < jobs.size()) {
      WriteJob& job = *jobs[ran++];
      try {
        Transaction part(data.db());
        (*job.write)(data);
        part.Commit();
      } catch (...) {
        job.error = std::current_exception();
        break;
      }
    }
    group.Commit();
  } catch (...) {
    // Nothing of the group was stored: every job that ran (all of them, when the
    // transaction could not begin) has the group's error, unless it had its own.
    if (!begun) ran = jobs.size();
    const std::exception_ptr error = std::current_exception();
    for (std::size_t i = 0; i < ran; ++i) {
      if (!jobs[i]->error) jobs[i]->error = error;
    }
  }
  return ran;
}

}  // namespace

void SiteData::Write(const std::function<void(SiteData&)>& write) {
  if (db_.InTransaction()) return write(*this);
  WriteQueue& queue = QueueOf(group_);
  WriteJob job(write);
  std::unique_lock lock(queue.mutex);
  queue.waiting.push_back(&job);
  queue.last_queued = std::chrono::steady_clock::now();
  if (queue.writing) job.wake.wait(lock, [&] { return job.finished || job.leads; });
  if (!job.finished) {
    // This request runs the next group, with its own write first: with none writing the
    // queue held only it, and a group that ends hands over to the first one waiting.
    // Writes that came during a group are run by the same thread, a few groups at most,
    // before it hands over: waking another thread to lead leaves the database without
    // a writer for a while, and under load that was a fifth of the writer's time.
    queue.writing = true;
    for (int led = 1;; ++led) {
      std::vector<WriteJob*> group;
      while (!queue.waiting.empty() && group.size() < kMostInGroup) {
        group.push_back(queue.waiting.front());
        queue.waiting.pop_front();
      }
      lock.unlock();
      const std::size_t taken = RunGroup(*this, group);  // at least the first
      lock.lock();
      // What the group did not take goes first in the next one.
      queue.waiting.insert(queue.waiting.begin(),
                           group.begin() + static_cast<std::ptrdiff_t>(taken), group.end());
      for (std::size_t i = 0; i < taken; ++i) {
        group[i]->finished = true;
        if (group[i] != &job) group[i]->wake.notify_one();
      }
      if (queue.waiting.empty()) {
        queue.writing = false;
        break;
      }
      if (led == kMostGroupsLed) {
        queue.waiting.front()->leads = true;
        queue.waiting.front()->wake.notify_one();
        break;
      }
    }
  }
  lock.unlock();
  if (job.error) std::rethrow_exception(job.error);
}

bool SiteData::NoWritesSince(std::chrono::steady_clock::time_point since) const {
  WriteQueue& queue = QueueOf(group_);
  const std::lock_guard lock(queue.mutex);
  return !queue.writing && queue.last_queued <= since;
}

// The stores only keep the connection; it is opened once the tables are sure to exist.
SiteData::SiteData(std::string_view conn_str, std::string exam_conn_str)
    : group_(std::string(conn_str) + '\n' + exam_conn_str),
      accounts(db_, exam_conn_str),
      reports(db_, exam_conn_str) {
  PrepareSiteTables(conn_str);
  db_.Open(conn_str);
}

}  // namespace quorix::site
