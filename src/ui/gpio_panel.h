#pragma once
// The GPIO thread: every 2 ms it drives the output lines, runs the TINY exchange when
// one is due, reads the six buttons and turns presses into key events for the key
// dispatcher (the sink set with SetKeySink; the thread is its only caller).
// While the panel is quiet (every button released and reported, no exchange running,
// start-up over) it samples every 10 ms instead: the first sample that differs brings
// the 2 ms cycle back for the debounce and the hold timing, and the micro's poll slots
// fall on the same 2 ms cycle count as before.
#include <cstdint>

#include "ui/panel_buttons.h"
#include "ui/remote_buttons.h"
#include "ui/tiny_link.h"

struct Works;

using KeySink = int (*)(Works& works, int key, int mask);
void SetKeySink(KeySink sink);

// Everything one thread run keeps between cycles.
struct GpioPanel {
  explicit GpioPanel(PanelLines& l) : lines(l) {}
  PanelLines& lines;
  ButtonState buttons;
  RemoteLatch remote;
  int cycles = 1;  // 2 ms cycles the sleep before this cycle spanned
};

constexpr int kGpioCycleUs = 2000;
constexpr int kGpioQuietCycles = 5;  // a quiet panel is sampled every 10 ms

// One cycle without its sleep; returns the sleep before the next one in microseconds.
// nowUs is monotonic time.
int GpioCycle(Works& works, GpioPanel& panel, int64_t nowUs, const KeyFn& key);

// Thread body (EnableGPIO).
void GPIO(Works& works);
void RegisterGpioThread();
