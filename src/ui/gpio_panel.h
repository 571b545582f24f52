#pragma once
// The GPIO thread: every 2 ms it drives the output lines, runs the TINY exchange when
// one is due, reads the six buttons and turns presses into key events for the key
// dispatcher (the sink set with SetKeySink; the thread is its only caller).
#include <cstdint>

#include "ui/panel_buttons.h"
#include "ui/tiny_link.h"

struct Works;

using KeySink = int (*)(Works& works, int key, int mask);
void SetKeySink(KeySink sink);

// Everything one thread run keeps between cycles.
struct GpioPanel {
  explicit GpioPanel(PanelLines& l) : lines(l) {}
  PanelLines& lines;
  ButtonState buttons;
};

// One cycle without the 2 ms sleep. nowUs is monotonic time.
void GpioCycle(Works& works, GpioPanel& panel, int64_t nowUs, const KeyFn& key);

// Thread body (EnableGPIO).
void GPIO(Works& works);
void RegisterGpioThread();
