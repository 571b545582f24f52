#include "ui/gpio_panel.h"

#include <atomic>
#include <memory>

#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/gpio_regs.h"
#include "platform/log.h"

using namespace platform;

namespace {

std::atomic<KeySink> g_sink{nullptr};
constexpr int kCycleUs = 2000;
constexpr uint8_t kServiceFwUpdate = 0x01;  // serviceFlags bit 0

}  // namespace

void SetKeySink(KeySink sink) { g_sink.store(sink); }

void GpioCycle(Works& w, GpioPanel& p, int64_t nowUs, const KeyFn& key) {
  PanelLines& lines = p.lines;
  lines.Drive(gpioline::kAlwaysHigh, true);
  lines.Drive(gpioline::kFwUpdate, !(w.serviceFlags.load() & kServiceFwUpdate));
  TinyPollStep(w);
  TinyExchangeStep(w, lines);
  const uint8_t levels = lines.ButtonLevels();
  if (startInitThread.load() != 0)
    StartupButtonCheck(p.buttons, w, levels);
  else
    ButtonCycle(p.buttons, w, levels, nowUs, key);
}

void GPIO(Works& w) {
  Trace("GPIO operations start\n");
  LogInfo("GPIO operations start");
  std::unique_ptr<GpioRegs> regs = OpenGpioRegs();
  PanelLines lines(*regs, [](int us) { SleepUs(us); });
  lines.Configure();
  Trace("GPIO loop start\n");
  GpioPanel panel(lines);
  const ButtonState& b = panel.buttons;
  Trace(" t1 %d %d, t2 %d %d, t3 %d %d, t4 %d %d, t5 %d %d, t6 %d %d\n", b.accepted[0], b.reported[0],
        b.accepted[1], b.reported[1], b.accepted[2], b.reported[2], b.accepted[3], b.reported[3], b.accepted[4],
        b.reported[4], b.accepted[5], b.reported[5]);
  const KeyFn key = [&w](int k, int mask) {
    if (KeySink sink = g_sink.load()) return sink(w, k, mask);
    Trace("GPIO: key %d mask %02X, no dispatcher\n", k, mask);
    return 0;
  };
  while (ThreadShouldRun(w, setuppos::EnableGPIO)) {
    GpioCycle(w, panel, NowUs(), key);
    SleepUs(kCycleUs);
  }
  Trace("GPIO operations end\n");
}

void RegisterGpioThread() { RegisterThreadBody(ThreadId::GPIO, GPIO); }
