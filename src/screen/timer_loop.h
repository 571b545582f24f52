#pragma once
// The timer thread: once per tick the frequency source and its consequences, the
// tune handshake with the maker's transceiver, one whole frame of the screen, the
// status text to a remote client, then the countdowns. Intervals are measured on
// the monotonic clock, so a 3000 ms peak hold lasts three seconds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/display_list.h"
#include "screen/meters.h"

struct Works;

struct TimerState {
  MeterState meters;
  int hsCounter = 0, hsMark = 0;  // tune handshake tick counter and start mark
  int64_t tickStartMs = 0;
  int64_t lastCpuTempMs = -1000000;
  double logTempElapsedMs = 0;
  int64_t watchdogIntervalMs = 0;  // 0: no service manager watching
  int64_t lastWatchdogMs = -1000000;
  // The frame on screen, as drawing calls, and what it was drawn over: a frame that
  // records the same calls over an untouched screen is not drawn again.
  gfx::DisplayList shownFrame, nextFrame;
  const FrameBuffer* shownOn = nullptr;
  uint64_t shownGeneration = 0;
  uint64_t shownFonts = 0;
  // True from the moment the handshake hands the end of a tune to the worker until
  // the worker has run it.
  std::shared_ptr<std::atomic<bool>> tuneEnding = std::make_shared<std::atomic<bool>>(false);
  std::vector<gfx::Rect> changed;  // where the last frame drawn differed, or empty when drawn whole
};

// Steps 1..10 of one tick without the sleep: frequency, handshake, the frame, shown.
void TimerTick(Works& works, TimerState& st);
// The LAN information is read again once more than one whole minute has passed
// since the last read (two whole minutes, counted in whole minutes).
inline bool LanReadDue(int64_t now, int64_t lastRead) { return (now - lastRead) / 60 > 1; }
// The countdowns after the sleep, with the monotonic time since the tick began.
void TimerAfterSleep(Works& works, TimerState& st);

// Frequency source by interface type and the band change it causes.
void TimerFrequencyStep(Works& works, TimerState& st);
// The tune handshake for one tick (t = transceiver transmits).
void TuneHandshakeStep(Works& works, TimerState& st, int t);
// Records one whole frame under the frame lock and, when it differs from the one on
// screen, draws and shows it: only where it differs when the screen still shows the
// timer's last frame over the same background, else whole. Returns true when it drew.
bool TimerDrawFrame(Works& works, TimerState& st);
// The frame's drawing calls alone (between fbSetBack and fbRealize).
void DrawFrameContent(Works& works, TimerState& st);

void timer(Works& works);
// Registers the timer thread (app/wiring.cpp).
void RegisterScreen();
