/*
 * Keeps one table entry per worker thread: its name, the setup position that enables it (-1 for
 * none), the body a subsystem registered, the thread handle, and a shared flag the thread clears
 * when its body returns. RegisterThreadBody fills in bodies. The starters check the switch and
 * pass on to Launch, which creates the thread under the table mutex. The queries and joins read
 * the same entries under that mutex. The helpers at the end let a body poll the running flag and
 * its switch so it ends on shutdown.
 */
#include "core/threads.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/setup.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace platform;

namespace {

struct Entry {
  Entry(const char* n, int pos) : name(n), switchPos(pos) {}
  const char* name;
  int switchPos;
  ThreadBody body = nullptr;
  std::thread handle;
  // Shared with the running lambda, so the thread can report its end even after the entry's handle
  // was moved out or replaced. It is null until the first successful start.
  std::shared_ptr<std::atomic<bool>> alive;
};

std::mutex g_mu;  // guards the table (bodies and handles)
// Entries must follow the order of ThreadId, because At indexes the array by the enum's value.
std::array<Entry, static_cast<size_t>(ThreadId::Count)> g_threads = {{
    {"GPIO", setuppos::EnableGPIO},
    {"Linear", setuppos::EnableLinear},
    {"LoadThread", -1},
    {"LANInfoThread", -1},
    {"AggFWThread", -1},
    {"keyb", setuppos::EnableKeyb},
    {"Wsocket", setuppos::WebSocket},
    {"Serial", setuppos::SerialThread},
    {"th_scrivi", setuppos::EnableWrite},
    {"th_leggi", setuppos::EnableRead},
    {"Cat", setuppos::EnableCAT},
    {"PAXRead", setuppos::EnableFFT},
    {"CatSerial", setuppos::CatSerialThread},
    {"Time", setuppos::EnableTime},
    {"AmpCtl", setuppos::EnableAmpCtl},
    {"Worker", -1},
    {"RigNet", setuppos::RigNetThread},
    {"WebPanel", setuppos::EnableWebPanel},
}};

Entry& At(ThreadId id) { return g_threads[static_cast<size_t>(id)]; }

bool Launch(ThreadId id, Works& works) {
  std::lock_guard l(g_mu);
  Entry& e = At(id);
  if (e.handle.joinable()) {
    if (e.alive && e.alive->load()) {
      LogInfo("thread %s already running", e.name);
      return false;
    }
    e.handle.join();  // a finished run of the same thread: collect it first
  }
  if (!e.body) {
    LogError("thread %s is not part of this build, not started", e.name);
    Trace("thread %s is not part of this build, not started\n", e.name);
    return false;
  }
  auto alive = std::make_shared<std::atomic<bool>>(true);
  try {
    // Copied into the lambda, so the thread keeps the body and name it started with even if the
    // entry changes later.
    ThreadBody body = e.body;
    const char* name = e.name;
    e.handle = std::thread([body, alive, name, &works] {
      // top -H and debuggers show the thread by its table name (the kernel keeps 15 characters).
      char shortName[16];
      snprintf(shortName, sizeof shortName, "%s", name);
      pthread_setname_np(pthread_self(), shortName);
      body(works);
      alive->store(false);
    });
  } catch (const std::system_error& ex) {
    LogError("can't create thread %s: %s", e.name, ex.what());
    Trace("can't create thread %s: %s\n", e.name, ex.what());
    return false;
  }
  // Stored only after the thread was created, so a failed start leaves the previous flag as it
  // was.
  e.alive = alive;
  return true;
}

}  // namespace

void RegisterThreadBody(ThreadId id, ThreadBody body) {
  std::lock_guard l(g_mu);
  At(id).body = body;
}

bool StartThreadUnconditional(ThreadId id, Works& works) { return Launch(id, works); }

bool StartThread(ThreadId id, Works& works) {
  // switchPos is fixed when the table is built, so it is read without the lock. A switch that is
  // off makes the start return false without a log line.
  int pos = At(id).switchPos;
  if (pos >= 0 && !works.setup->on(pos)) return false;
  return Launch(id, works);
}

bool ThreadRunning(ThreadId id) {
  std::lock_guard l(g_mu);
  const Entry& e = At(id);
  // False for a body that has returned but is not yet joined, and for a handle already taken by
  // JoinThread.
  return e.handle.joinable() && e.alive && e.alive->load();
}

bool ThreadStarted(ThreadId id) {
  std::lock_guard l(g_mu);
  return At(id).handle.joinable();
}

bool JoinThread(ThreadId id) {
  std::thread t;
  {
    std::lock_guard l(g_mu);
    // The handle is moved out under the lock and joined outside it, so a long join does not block
    // other table calls. The entry is left not joinable, so a second join returns false.
    t = std::move(At(id).handle);
  }
  if (!t.joinable()) return false;
  t.join();
  return true;
}

void JoinAllThreads() {
  // Each join waits for its body to return, so this ends only once every started body has seen the
  // running flag drop.
  for (size_t i = 0; i < g_threads.size(); ++i) JoinThread(static_cast<ThreadId>(i));
}

int ThreadSwitch(ThreadId id) { return At(id).switchPos; }

bool ThreadShouldRun(Works& works, int switchPos) {
  if (!works.running.load(std::memory_order_relaxed)) return false;
  return switchPos < 0 || works.setup->on(switchPos);
}

bool SleepWhileRunning(Works& works, int ms, int switchPos) {
  // Sleeps in steps of at most 50 ms, so a stop is seen within about that time. For example,
  // ms=120 sleeps 50, 50 and 20 ms and returns true.
  const int64_t end = NowMs() + ms;
  while (ThreadShouldRun(works, switchPos)) {
    int64_t left = end - NowMs();
    if (left <= 0) return true;
    SleepMs(std::min<int64_t>(left, 50));
  }
  return false;
}

// Every starter goes through StartThread, so it does nothing while its switch is off, and any
// trace line is written only after a successful start.
void StartThreadLinear(Works& works) { StartThread(ThreadId::Linear, works); }

void StartThreadSoket(Works& works) {
  if (StartThread(ThreadId::Wsocket, works)) Trace(">>>>>>>>>> SOCKET SERVER start\n");
}

void StartThreadPAX(Works& works) {
  if (StartThread(ThreadId::Serial, works)) Trace("PAXread start\n");
}

void StartThreadAudioWrite(Works& works) {
  if (StartThread(ThreadId::Scrivi, works)) Trace("Th_scrivi start\n");
}

void StartThreadAudioRead(Works& works) {
  if (StartThread(ThreadId::Leggi, works)) Trace("Th_leggi start\n");
}

void StartThreadCAT(Works& works) {
  if (StartThread(ThreadId::Cat, works)) Trace("Cat.c start\n");
}

void StartPaxReadFFT(Works& works) { StartThread(ThreadId::FFT, works); }

void StartThreadCATserial(Works& works) { StartThread(ThreadId::CatSerial, works); }
void StartThreadRigNet(Works& works) { StartThread(ThreadId::RigNet, works); }

void StartThreadLANinfo(Works& works) { StartThread(ThreadId::LanInfo, works); }
