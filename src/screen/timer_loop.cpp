#include "screen/timer_loop.h"

#include <mutex>
#include <string>

#include "amp/errors.h"
#include "amp/temperature.h"
#include "core/config_files.h"
#include "core/error_codes.h"
#include "core/link_queue.h"
#include "core/screen_ids.h"
#include "core/ser_parameters.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/worker.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png_image.h"
#include "gfx/text.h"
#include "platform/clock.h"
#include "platform/service_notify.h"
#include "platform/log.h"
#include "screen/grid.h"
#include "screen/main_screen.h"
#include "screen/status_frame.h"
#include "screen/work_image.h"
#include "tuner/autotune.h"
#include "tuner/transceiver_source.h"
#include "tuner/tuning_controls.h"
#include "ui/button_bar.h"
#include "ui/menu.h"
#include "ui/page_picture.h"
#include "ui/system_info.h"

namespace {

bool AmpTransmits(Works& w) { return w.ampStatus2 & 1; }

// Whole idle minutes after which the screen saver starts.
int SaverMinutes(Works& w) {
  int i = w.saveScreenIdx;
  if (i < 0) i = 0;
  if (i > 4) i = 4;
  return SaveScreen[i];
}
}  // namespace

void TuneHandshakeStep(Works& w, TimerState& st, int t) {
  if (st.tuneEnding->load()) return;
  uint8_t hs = w.handshake;
  if (t == 1 && !(hs & (kHsAutoStarted | kHsTuneKey))) {
    if (w.txTest != 0 || w.handshakeHoldTicks > 0) {
      int h = w.handshakeHoldTicks;
      w.handshakeHoldTicks = h > 0 ? h - 1 : 0;
    } else {
      StartAutotune(w);
      w.handshake.fetch_or(kHsAutoStarted);
      st.hsCounter = st.hsMark = 0;
    }
  } else if ((hs & kHsRxSent) && (t == 0 || t == 1)) {
    if (st.hsMark == 0) st.hsMark = st.hsCounter;
    ++st.hsCounter;
    if (st.hsCounter - st.hsMark > 10) {
      w.handshake.fetch_and(static_cast<uint8_t>(~(kHsAutoStarted | kHsRxSent | kHsTuneKey)));
      if (t == 0) st.hsCounter = st.hsMark = 0;
    }
  } else if (hs & kHsTuneKey) {
    const bool carrier = hs & kHsCarrierOn;
    if (carrier && t == 0) {
      if (st.hsCounter < 31) {
        ++st.hsCounter;
      } else {
        // The transceiver never keyed the tune carrier: give up without saving. The end
        // of a tune pauses a second (and may store it): the worker runs it, and the
        // handshake stands still until it is done, as it did while the tick waited.
        st.hsCounter = st.hsMark = 0;
        st.tuneEnding->store(true);
        PostWorkerJob(WorkerJob::TuneEnd, [&w, ending = st.tuneEnding] {
          EscAutoTune(w, 0);
          AddErrore(w, errcode::TuneAborted);
          w.handshake.fetch_and(static_cast<uint8_t>(~(kHsTuneKey | kHsCarrierOn)));
          ending->store(false);
        });
      }
    } else if (t == 1 && !carrier) {
      st.hsCounter = st.hsMark = 0;
    } else if (t == 0 && !carrier && w.cmdRing.empty()) {
      w.handshake.fetch_or(kHsSendCarrier);
      st.hsCounter = st.hsMark = 0;
    }
  }
}

void TimerFrequencyStep(Works& w, TimerState& st) {
  const TransceiverSource* radio = TransceiverSourceFor(w.interfaceType);
  if (!radio) return;  // no band table loaded yet
  const TransceiverReading tr = radio->read(w);
  // Only the maker's transceiver chooses a receive antenna, over its handshake.
  if (tr.handshakeTx < 0 && w.rxAntenna > 0) {
    w.rxAntenna = 0;
    IncPNTIn_CMDLinear(ampcmd::RxAntenna, w);
  }
  if (tr.follow) w.frequency = tr.frequency;

  // A band re-apply request is taken only when it can be served (receiving).
  const bool apply = !AmpTransmits(w) && !tr.holdsBand && (TakeBandReapply(w) | (w.frequency != w.prevFrequency));
  if (apply) {
    if (tr.toldFrequency) IncPNTIn_CMDLinear(ampcmd::Frequency, w);
    SetFilterFromfreq(w);
    SearchCambioSoglie_TS(w);
    GestioneAntennaAutomatica(w);
    w.prevFrequency = w.frequency.load();
    w.fineTuneRequested = 0;
  }

  if (tr.handshakeTx >= 0) {
    const int t = tr.handshakeTx;
    w.txActive = t;
    if (tr.rxAntenna >= 0 && !AmpTransmits(w) && tr.rxAntenna != w.rxAntenna && w.tuneState != 1 && t == 0 &&
        !(w.txTest & 0x30)) {
      w.rxAntenna = tr.rxAntenna;
      IncPNTIn_CMDLinear(ampcmd::RxAntenna, w);
    }
    if (w.autoTuneMode & 1) TuneHandshakeStep(w, st, t);
  }
}

void DrawFrameContent(Works& w, TimerState& st) {
  FrameBuffer* fb = w.fb;
  if (w.retryThread > 0) {
    std::string t = "Error! " + w.retryText.get();
    putString(8, 100, 400, t.c_str(), 250, 250, 250, fb, 0, 0, 0, 0);
  }
  const std::string timeString = w.timeString.get();
  if (!w.screenSaverOn) {
    const uint8_t flags = w.statusFlags;
    if (!(flags & 1)) {
      std::string lan = w.lanText.get(), clock = w.clockText.get();
      std::string s = (w.updateAvailable ? "SW UPDATE   " : "") + lan + " " + clock;
      putString(6, 780 - getStringSpace(6, s.c_str()), 17, s.c_str(), 255, 255, 255, fb, 0, 0, 0, 0);
    }
    if (!timeString.empty()) putString(6, 25, 17, timeString.c_str(), 255, 255, 255, fb, 0, 0, 0, 0);
    LoadButtons(w);
    const int view = w.viewType;
    // A new view measures something else on the right meter: its peak starts afresh.
    if (w.meterPeakReset.exchange(0)) st.meters.peaksPrimed = false;
    // Any page over the main screen (status, band table, filters) hides the meters.
    if (flags == 0 && view >= 1 && view <= 3) DrawMeters(w, st.meters);
    if (flags == 0 && (view == 4 || view == 5)) DrawGrid(w);
  } else if (!timeString.empty()) {
    putString(6, 25, 17, timeString.c_str(), 255, 255, 255, fb, 0, 0, 0, 0);
  }
}

bool TimerDrawFrame(Works& w, TimerState& st) {
  FrameBuffer* fb = w.fb;
  if (!fb) return false;
  std::lock_guard frame(fb->drawMutex);
  st.nextFrame.Clear();
  {
    gfx::FrameRecorder record(st.nextFrame, fb);
    DrawFrameContent(w, st);
  }
  const uint64_t fonts = gfx::FontGeneration();
  const bool sameScreen = st.shownOn == fb && st.shownGeneration == fb->generation.load(std::memory_order_relaxed) &&
                          st.shownFonts == fonts;
  if (sameScreen && st.nextFrame.SameAs(st.shownFrame)) return false;  // the screen already shows this frame
  // Our own two copies count twice; a change by anyone else meanwhile makes the count
  // differ, and the next tick draws again.
  const uint64_t before = fb->generation.load(std::memory_order_relaxed);
  if (sameScreen && st.nextFrame.ChangedRects(st.shownFrame, fb, st.changed)) {
    fbSetBackRects(fb, st.changed);
    st.nextFrame.ReplayClipped(fb, st.changed);
    fbRealizeRects(fb, st.changed);
  } else {
    st.changed.clear();
    fbSetBack(fb);
    st.nextFrame.Replay(fb);
    fbRealize(fb);
  }
  std::swap(st.shownFrame, st.nextFrame);
  st.shownOn = fb;
  st.shownGeneration = before + 2;
  st.shownFonts = fonts;
  return true;
}

void TimerTick(Works& w, TimerState& st) {
  st.tickStartMs = platform::NowMs();

  // Page changes first (each loads a picture and restores it), then one frame.
  if (w.retryThread == -1) {
    w.screen = scr::Main;
    SetWorkImg(w);
    w.retryThread = 0;
  }
  const int64_t idleMin = (static_cast<int64_t>(platform::WallTime()) - w.lastKeyTime) / 60;
  if (idleMin >= SaverMinutes(w) && !w.screenSaverOn) {
    w.screenSaverOn = 1;
    LoadPagePicture(w, "start");
  }
  if (!w.lanReadBusy && !w.updateRunning && !ThreadRunning(ThreadId::LanInfo) &&
      LanReadDue(static_cast<int64_t>(platform::WallTime()), w.lastLanRead))
    StartThreadLANinfo(w);

  TimerFrequencyStep(w, st);

  if (!w.screenSaverOn) {
    // The processor temperature comes from a helper process: once a second is plenty,
    // and on the worker thread, so that a slow or hung helper never holds up a frame.
    if (st.tickStartMs - st.lastCpuTempMs >= 1000) {
      st.lastCpuTempMs = st.tickStartMs;
      RequestCPUTemp(w);
    }
    ReadDataOra(w);
    if (w.reloadBackground == 1) {
      SetWorkImg(w);
      w.reloadBackground = 0;
    }
  }
  TimerDrawFrame(w, st);

  if (w.wsActive && sendWebSockStatusFrame) {
    char status[64];
    int n = CreaBufferDiStato(w, status);
    sendWebSockStatusFrame(w, status, n);
  }
}

void TimerAfterSleep(Works& w, TimerState& st) {
  int64_t d = platform::NowMs() - st.tickStartMs;
  if (d < 0) d = 0;
  int hold = w.commErrorHold;
  if (hold > 0) w.commErrorHold = hold > d ? static_cast<int>(hold - d) : 0;
  AgeMeterPeaks(st.meters, d);
  // Liveness for the service manager comes from here and nowhere else: if the
  // ticks stop, so do the pings.
  if (st.watchdogIntervalMs > 0 && st.tickStartMs - st.lastWatchdogMs >= st.watchdogIntervalMs) {
    st.lastWatchdogMs = st.tickStartMs;
    platform::NotifyWatchdog();
  }
  if (w.enableLOGTemp == 1 && w.logTempActive == 1) {
    st.logTempElapsedMs += static_cast<double>(d);
    if (st.logTempElapsedMs >= 5000) {
      QueueLogTemp(w, 0);
      st.logTempElapsedMs = 0;
    }
  }
}

void timer(Works& w) {
  platform::LogInfo("Timer thread started");
  TimerState st;
  st.watchdogIntervalMs = platform::WatchdogPingIntervalMs();
  st.meters.peakAngleLeft = st.meters.peakAngleRight = 0;
  while (ThreadShouldRun(w, setuppos::EnableTime)) {
    TimerTick(w, st);
    int us = w.timerPeriodUs;
    if (us < 1000) us = 1000;  // a zero period would spin the processor
    SleepWhileRunning(w, us / 1000);
    TimerAfterSleep(w, st);
  }
  platform::LogInfo("Timer operations end\n");
}

void RegisterScreen() {
  RegisterThreadBody(ThreadId::Time, timer);
}
