// The GPIO thread at idle: processor time per second of its cycle (the real cycle
// code: outputs, the TINY poll with its exchange every 200 cycles, the button logic)
// beside a bare 2 ms sleep loop, with the idle panel and with the front-panel emulator
// serving the registers; each once as the thread runs (a quiet panel sampled every
// 10 ms) and once with every cycle 2 ms apart.
//
//   gpio_bench [--seconds S]
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/works.h"
#include "panel_server.h"
#include "platform/clock.h"
#include "platform/gpio_regs.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/gpio_panel.h"

namespace {

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
double ProcessCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Result {
  double threadMsPerS, processMsPerS;
  long cycles;
};

// Runs body on a thread of its own for the given seconds, sleeping what it returns
// (microseconds) after each run.
Result Measure(double seconds, const std::function<void()>& setup, const std::function<int()>& body) {
  Result r{};
  std::thread t([&] {
    setup();
    const double p0 = ProcessCpuMs(), c0 = ThreadCpuMs();
    const int64_t t0 = platform::NowUs(), end = t0 + static_cast<int64_t>(seconds * 1e6);
    long n = 0;
    while (platform::NowUs() < end) {
      platform::SleepUs(body());
      ++n;
    }
    const double wall = (platform::NowUs() - t0) / 1e6;
    r.threadMsPerS = (ThreadCpuMs() - c0) / wall;
    r.processMsPerS = (ProcessCpuMs() - p0) / wall;
    r.cycles = n;
  });
  t.join();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  // Each result line as soon as it is measured, also into a pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i)
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = atof(argv[++i]);
  platform::SetTraceEnabled(false);
  platform::SetSyslogEnabled(false);
  char tmpl[] = "/tmp/paxion-gpio-bench-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  platform::SetRoot(root);

  Works works;
  SetupRecord setup;
  works.setup = &setup;
  InitGlobalVar(works);
  startInitThread = 0;
  const KeyFn key = [](int, int) { return 0; };

  auto run = [&](const char* name, bool emulator, bool quietSampling) {
    std::unique_ptr<panelemu::PanelServer> emu;
    if (emulator) {
      emu = std::make_unique<panelemu::PanelServer>(root);
      if (!emu->Start()) {
        fprintf(stderr, "emulator: %s\n", emu->error().c_str());
        exit(1);
      }
    }
    std::unique_ptr<platform::GpioRegs> regs;
    std::unique_ptr<PanelLines> lines;
    std::unique_ptr<GpioPanel> panel;
    Result r = Measure(
        seconds,
        [&] {
          regs = platform::OpenGpioRegs();
          lines = std::make_unique<PanelLines>(*regs, [](int us) { platform::SleepUs(us); });
          lines->Configure();
          panel = std::make_unique<GpioPanel>(*lines);
        },
        [&] {
          if (!quietSampling) panel->cycles = 1;
          const int sleep = GpioCycle(works, *panel, platform::NowUs(), key);
          return quietSampling ? sleep : kGpioCycleUs;
        });
    printf("%-36s %8.3f ms/s thread %8.3f ms/s process %7ld cycles\n", name, r.threadMsPerS, r.processMsPerS,
           r.cycles);
  };

  Result bare = Measure(seconds, [] {}, [] { return 2000; });
  printf("%-36s %8.3f ms/s thread %8.3f ms/s process %7ld cycles\n", "bare 2 ms sleep loop", bare.threadMsPerS,
         bare.processMsPerS, bare.cycles);
  run("GPIO thread, idle panel (no emulator)", false, true);
  run("  every cycle 2 ms apart", false, false);
  run("GPIO thread, front-panel emulator", true, true);
  run("  every cycle 2 ms apart", true, false);
  printf("(process = the GPIO thread plus, with the emulator, the emulator's thread serving it)\n");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
