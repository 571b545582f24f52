/*
 * Runs the core's start-up and shutdown steps on the shared Works. LoadThread counts the loading
 * screen down and sets initDone, AggFWThread removes /opt/good after 30 s, and LANInfoThread
 * refreshes the network data. The remote group's switches in the setup record are turned on or off
 * together with their threads and a front-panel notice. Front-panel bytes go through PostTiny into
 * works.tinyPending, and subsystems above the core are reached only through coreHooks, each
 * checked for empty before the call.
 */
#include "core/lifecycle.h"

#include <cerrno>
#include <cstdio>

#include "core/error_codes.h"
#include "core/hooks.h"
#include "core/setup.h"
#include "core/storage.h"
#include "core/threads.h"
#include "core/worker.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/runner.h"

using namespace platform;

CoreHooks coreHooks;
// Step length of the countdown in ms; it is atomic so a test can shorten it while LoadThread reads
// it at each step.
std::atomic<int> loadingStepMs{1000};

bool PostTiny(Works& works, uint8_t cmd, int timeoutMs) {
  if (works.tinyPending.post(cmd, timeoutMs)) return true;
  LogError("front panel busy, command 0x%02X dropped", cmd);
  Trace("front panel busy, command 0x%02X dropped\n", cmd);
  return false;
}

void LoadThread(Works& works) {
  // The countdown shows waitPAX down to 0, one step each: with waitPAX 6 the loop sleeps seven
  // times, shows 6 down to 0, and posts the first loading mark at the step showing 4.
  int counter = waitPAX;
  bool posted = false;
  // The steps count down to 0 at most: a short step must not run past the end.
  while (startInitThread.load() == 1 && works.running.load() && counter >= 0) {
    // Sleep in short slices so a shutdown during start-up is not held up.
    if (!SleepWhileRunning(works, loadingStepMs.load()) || startInitThread.load() != 1) break;
    char text[32];
    snprintf(text, sizeof text, "Loading ...%2d", counter);
    if (!posted && counter <= 4) {
      PostTiny(works, kTinyLoading);
      posted = true;
    }
    if (coreHooks.ShowLoading) coreHooks.ShowLoading(works, text);
    --counter;
    Trace("Time %s..\n", text);
  }
  // A countdown cut short still tells the micro both marks, in their order.
  if (!posted && works.running.load()) PostTiny(works, kTinyLoading);
  // The second mark is posted even when shutdown cut the countdown short, and initDone is set on
  // every exit path.
  PostTiny(works, kTinyLoading);
  works.initDone = 1;
}

void DeleteLastGoodLink() {
  auto lock = RootStorageLock();
  // The storage lock is held until return, across both remounts and the removal; a failed
  // read-write remount leaves the file in place with no log line.
  if (!RemountRootRw()) return;
  int st = RunCommand("rm -f /opt/good >/dev/null 2>&1");
  if (st != 0) {
    int e = errno;
    LogError("can't remove /opt/good error %d", e);
    Trace("can't remove /opt/good error %d\n", e);
    return;
  }
  SleepMs(10);
  // A failed read-only remount turns st into -1, so the trace line shows it.
  if (!RemountRootRo()) st = -1;
  Trace("END AGG FW %i..\n", st);
}

void AggFWThread(Works& works) {
  for (int i = 0; i < 30; ++i)
    if (!SleepWhileRunning(works, 1000)) return;  // shut down before the 30 s: marker stays
  DeleteLastGoodLink();
}

void LANInfoThread(Works& works) {
  // lanReadBusy brackets the read, and lastLanRead is stamped with wall time even when the hook is
  // empty.
  works.lanReadBusy = 1;
  if (coreHooks.ReadLANconnection) coreHooks.ReadLANconnection(works);
  works.lastLanRead = static_cast<int64_t>(WallTime());
  works.lanReadBusy = 0;
}

void SwitchOnRemoteGroup(Works& works, bool traceAudio) {
  SetupRecord& s = *works.setup;
  struct {
    int pos;
    void (*start)(Works&);
    const char* trace;
  } group[] = {{setuppos::EnableWrite, StartThreadAudioWrite, "start audio write\n"},
               {setuppos::EnableRead, StartThreadAudioRead, "start audio read\n"},
               {setuppos::EnableCAT, StartThreadCAT, nullptr},
               {setuppos::EnableFFT, StartPaxReadFFT, nullptr}};
  for (auto& g : group) {
    if (traceAudio && g.trace) Trace("%s", g.trace);
    // Only switches still at '0' are set and started, so a thread that is already running is not
    // started twice; the trace lines print either way.
    if (s.at(g.pos) == '0') {
      s.set(g.pos, '1');
      g.start(works);
    }
  }
}

void StartThreadCommRemote(Works& works) {
  works.remoteFailed = 0;
  SwitchOnRemoteGroup(works);
  // The setup file is written once, after all four switches have changed, and only then is the
  // front panel told that remote is on.
  writeSetup(works);
  PostTiny(works, kTinyRemoteOn);
}

void ExitThreadRemote(Works& works) {
  SetupRecord& s = *works.setup;
  for (int pos : {setuppos::EnableWrite, setuppos::EnableRead, setuppos::EnableCAT, setuppos::EnableFFT})
    s.set(pos, '0');
  SleepMs(500);
  if (coreHooks.DeleteErrore)
    for (int code : {errcode::AudioRead, errcode::AudioWrite, errcode::RemoteUsb, errcode::RemoteCat})
      coreHooks.DeleteErrore(works, code);
  writeSetup(works);
  PostTiny(works, kTinyRemoteOff);
  Trace(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n");
}

void RegisterCoreThreads() {
  RegisterThreadBody(ThreadId::Init, LoadThread);
  RegisterThreadBody(ThreadId::AggFw, AggFWThread);
  RegisterThreadBody(ThreadId::LanInfo, LANInfoThread);
  RegisterWorkerThread();
}

void JoinThreadsForShutdown(Works& works) {
  SetupRecord& s = *works.setup;
  struct {
    ThreadId id;
    bool enabled;
    const char* line;
  } order[] = {
      {ThreadId::Keyb, s.on(setuppos::EnableKeyb), "Communicator joined Key end"},
      {ThreadId::FFT, s.on(setuppos::EnableFFT), "Communicator joined FFT end"},
      {ThreadId::Leggi, s.on(setuppos::EnableRead), "Communicator joined Touch end"},
      {ThreadId::Scrivi, s.on(setuppos::EnableWrite), "Communicator joined Spi end"},
      {ThreadId::Wsocket, s.at(setuppos::WebSocket) != '0', "Communicator joined Wsocket end"},
      {ThreadId::Cat, s.on(setuppos::EnableCAT), "Communicator joined Cat end"},
      {ThreadId::CatSerial, s.on(setuppos::CatSerialThread), "Communicator joined CatSerial end"},
      {ThreadId::Serial, s.on(setuppos::SerialThread), "Communicator joined Serial end"},
      {ThreadId::Linear, s.on(setuppos::EnableLinear), "Communicator joined Linear end"},
      {ThreadId::Time, s.on(setuppos::EnableTime), "Communicator joined Time end"},
      {ThreadId::GPIO, s.on(setuppos::EnableGPIO), "Communicator joined GPIO end"},
  };
  // enabled was read from the setup record when the table was built; the WebSocket entry counts
  // any character other than '0' as on.
  for (auto& o : order) {
    // The line says a thread was joined: none for a thread that never started.
    if (!o.enabled || !JoinThread(o.id)) continue;
    LogInfo("%s", o.line);
    Trace("%s\n", o.line);
  }
  // Threads whose switch was turned off while they ran, and the one-shot threads.
  JoinAllThreads();
}
