#include "core/worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "core/threads.h"
#include "platform/log.h"

namespace {

// Enough for minutes of temperature log lines behind a hung helper.
constexpr size_t kMaxQueued = 64;
// The worker looks at the running flag this often while it has nothing to do.
constexpr auto kIdleCheck = std::chrono::milliseconds(250);

struct Queued {
  WorkerJob kind;
  std::function<void()> job;
};

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<Queued> g_queue;
bool g_accepting = false;  // true while a worker runs the queue

bool TakeJob(Queued& out) {
  if (g_queue.empty()) return false;
  out = std::move(g_queue.front());
  g_queue.pop_front();
  return true;
}

}  // namespace

void PostWorkerJob(WorkerJob kind, std::function<void()> job) {
  {
    std::lock_guard l(g_mu);
    if (g_accepting) {
      if (kind == WorkerJob::CpuTemperature) {
        for (const Queued& q : g_queue)
          if (q.kind == kind) return;
      }
      if (g_queue.size() >= kMaxQueued && kind != WorkerJob::TuneEnd) {
        platform::LogError("worker queue full, job dropped");
        return;
      }
      g_queue.push_back({kind, std::move(job)});
      g_cv.notify_one();
      return;
    }
  }
  job();
}

// Runs what is queued, in order, the lock released around each job.
void RunQueued(std::unique_lock<std::mutex>& l) {
  Queued q;
  while (TakeJob(q)) {
    l.unlock();
    q.job();
    l.lock();
  }
}

void WorkerThread(Works& w) {
  std::unique_lock l(g_mu);
  while (ThreadShouldRun(w, -1)) {
    Queued q;
    if (!TakeJob(q)) {
      g_cv.wait_for(l, kIdleCheck);
      continue;
    }
    l.unlock();
    q.job();
    l.lock();
  }
  // From here on callers run their own jobs; what is queued still runs, in order.
  g_accepting = false;
  RunQueued(l);
}

void RegisterWorkerThread() { RegisterThreadBody(ThreadId::Worker, WorkerThread); }

bool StartWorkerThread(Works& w) {
  {
    std::lock_guard l(g_mu);
    g_accepting = true;
  }
  if (StartThreadUnconditional(ThreadId::Worker, w)) return true;
  std::unique_lock l(g_mu);
  g_accepting = false;
  RunQueued(l);
  return false;
}
