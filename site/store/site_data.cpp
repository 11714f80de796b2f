#include "store/site_data.h"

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

struct WriteJob {
  const std::function<void(SiteData&)>* write = nullptr;
  bool finished = false;
  std::exception_ptr error;
};

// The writes of this process waiting for one database.
struct WriteQueue {
  std::mutex mutex;
  std::condition_variable done;
  bool writing = false;
  std::deque<WriteJob*> waiting;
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
// Answers how many jobs it finished; they are marked finished under the queue's lock.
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
  WriteJob job{&write, false, nullptr};
  std::unique_lock lock(queue.mutex);
  queue.waiting.push_back(&job);
  while (!job.finished) {
    if (queue.writing) {
      queue.done.wait(lock);
      continue;
    }
    queue.writing = true;
    std::vector<WriteJob*> group;
    while (!queue.waiting.empty() && group.size() < kMostInGroup) {
      group.push_back(queue.waiting.front());
      queue.waiting.pop_front();
    }
    lock.unlock();
    const std::size_t taken = RunGroup(*this, group);
    lock.lock();
    for (std::size_t i = 0; i < taken; ++i) group[i]->finished = true;
    // What the group did not take goes first in the next one.
    queue.waiting.insert(queue.waiting.begin(), group.begin() + static_cast<std::ptrdiff_t>(taken),
                         group.end());
    queue.writing = false;
    queue.done.notify_all();
  }
  if (job.error) std::rethrow_exception(job.error);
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
