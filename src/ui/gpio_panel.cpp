#include "ui/gpio_panel.h"

#include <atomic>
#include <memory>

#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/gpio_regs.h"
#include "platform/log.h"
#include "ui/remote_buttons.h"

using namespace platform;

namespace {

std::atomic<KeySink> g_sink{nullptr};
constexpr uint8_t kServiceFwUpdate = 0x01;  // serviceFlags bit 0

}  // namespace

void SetKeySink(KeySink sink) { g_sink.store(sink); }

namespace {

// Every button released, accepted as released and reported: a cycle could only count a
// differing sample, and the first one seen brings the 2 ms cycle back. (Change counters
// left over from old glitches do not count: they may stay above 0 for ever.)
bool Quiet(const ButtonState& b, uint8_t levels) {
  if (levels != 0x3F || b.tracked != 0 || b.fired != 0) return false;
  for (int i = 0; i < kPanelButtons; ++i)
    if (b.accepted[i] != 1 || b.reported[i] != 1) return false;
  return true;
}

}  // namespace

int GpioCycle(Works& w, GpioPanel& p, int64_t nowUs, const KeyFn& key) {
  PanelLines& lines = p.lines;
  lines.Drive(gpioline::kAlwaysHigh, true);
  lines.Drive(gpioline::kFwUpdate, !(w.serviceFlags.load() & kServiceFwUpdate));
  TinyPollStep(w, p.cycles);
  TinyExchangeStep(w, lines);
  // Presses from the web panel join the line levels here, before the debounce.
  const uint8_t levels = MergeRemoteButtons(lines.ButtonLevels(), p.remote, nowUs);
  const bool starting = startInitThread.load() != 0;
  if (starting)
    StartupButtonCheck(p.buttons, w, levels);
  else
    ButtonCycle(p.buttons, w, levels, nowUs, key);
  SettleRemoteLatch(p.buttons, p.remote, nowUs);
  p.cycles = 1;
  const int toSlot = TinyCyclesToSlot(w);
  if (!starting && toSlot > 0 && w.tinyCmd.load() == kTinyIdle && Quiet(p.buttons, levels))
    p.cycles = toSlot < kGpioQuietCycles ? toSlot : kGpioQuietCycles;
  return p.cycles * kGpioCycleUs;
}

void GPIO(Works& w) {
  Trace("GPIO operations start\n");
  LogInfo("GPIO operations start");
  std::unique_ptr<GpioRegs> regs = OpenGpioRegs();
  PanelLines lines(*regs, [](int us) { SleepUs(us); });
  lines.Configure();
  Trace("GPIO loop start\n");
  GpioPanel panel(lines);
  w.tinyPending.serveFromThisThread();  // key handlers on this thread post without waiting
  const ButtonState& b = panel.buttons;
  Trace(" t1 %d %d, t2 %d %d, t3 %d %d, t4 %d %d, t5 %d %d, t6 %d %d\n", b.accepted[0], b.reported[0],
        b.accepted[1], b.reported[1], b.accepted[2], b.reported[2], b.accepted[3], b.reported[3], b.accepted[4],
        b.reported[4], b.accepted[5], b.reported[5]);
  const KeyFn key = [&w](int k, int mask) {
    if (KeySink sink = g_sink.load()) return sink(w, k, mask);
    Trace("GPIO: key %d mask %02X, no dispatcher\n", k, mask);
    return 0;
  };
  while (ThreadShouldRun(w, setuppos::EnableGPIO)) SleepUs(GpioCycle(w, panel, NowUs(), key));
  Trace("GPIO operations end\n");
}

void RegisterGpioThread() { RegisterThreadBody(ThreadId::GPIO, GPIO); }
