// The EXT IO link's cost and speed:
//  1. processor time of the Serial thread per second of wall time while the emulated
//     transceiver streams at its own rates (parameters every 200 ms, spectra ten a
//     second), and at a spectrum every 20 ms;
//  2. time from the last byte of a parameter packet written to the port until the
//     decoded frequency can be read with getParameters (median, 99th percentile);
//  3. one timer tick of the spectrum view drawing the levels the link stored, next
//     to fbSetBack + fbRealize alone (the memory-copy floor), as in the screen bench.
//   build/bench/extio/extio_bench [--seconds N] [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/ser_parameters.h"
#include "core/setup.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/clock.h"
#include "platform/runner.h"
#include "radio/extio_decode.h"
#include "radio/extio_link.h"
#include "screen/grid.h"
#include "app/wiring.h"
#include "screen/meters.h"
#include "screen/timer_loop.h"
#include "support/process.h"
#include "support/thread_cpu.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "ui/menu.h"
#include "xcvr/xcvr_server.h"

namespace {

struct Link {
  TempRoot root;
  TestWorks w;
  std::thread t;
  Link() {
    w->setup->setText(setuppos::SerPort, setuppos::SerPortWidth, "/dev/TARQSER");
    w->setup->set(setuppos::SerialThread, '1');
    w->interfaceType = 1;
  }
  void Start() { t = std::thread([this] { Serial(*w); }); }
  ~Link() {
    w->setup->set(setuppos::SerialThread, '0');
    if (t.joinable()) t.join();
  }
};

void CpuAtRates(int paramMs, int spectrumMs, int seconds) {
  Link l;
  xcvremu::XcvrServer emu(l.root.dir(), 1);
  emu.SetPeriods(paramMs, spectrumMs);
  if (!emu.Start()) {
    printf("emulator: %s\n", emu.error().c_str());
    return;
  }
  l.Start();
  WaitFor([&] { SerParameters p; return getParameters(p, *l.w) && p.currentFreq > 0; }, 10000);
  auto count = [&] { return emu.WithModel([](xcvremu::XcvrModel& m) { return m.parameterPackets + m.spectrumPackets; }); };
  const double cpu0 = ThreadCpuMs(l.t.native_handle());
  const uint64_t n0 = count();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu1 = ThreadCpuMs(l.t.native_handle());
  const uint64_t n1 = count();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("EXT IO thread, parameters every %d ms, spectrum every %d ms: %.1f packets/s, %.2f ms CPU per s (%.2f%%)\n",
         paramMs, spectrumMs, (n1 - n0) / wall, (cpu1 - cpu0) / wall, (cpu1 - cpu0) / wall / 10.0);
  emu.Stop();
}

void Latency(int samples) {
  Link l;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) || unlockpt(master)) return;
  std::string slave = ptsname(master);
  int keep = open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios tio;
  tcgetattr(keep, &tio);
  cfmakeraw(&tio);
  tcsetattr(keep, TCSANOW, &tio);
  std::filesystem::create_directories(l.root.path("/dev"));
  if (symlink(slave.c_str(), l.root.path("/dev/TARQSER").c_str()) != 0) return;
  l.Start();
  WaitFor([&] { return l.w->serFD > 0; }, 5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<double> us;
  for (int i = 0; i < samples; ++i) {
    const uint32_t hz = 7000000 + static_cast<uint32_t>(i) * 10;
    unsigned char pk[6 + 9] = {1, '1', '9', '0', '0', '0', 0};
    for (int d = 0; d < 8; ++d) pk[7 + d] = static_cast<unsigned char>(0x30 + ((hz >> (4 * (7 - d))) & 15));
    if (write(master, pk, sizeof pk) != static_cast<ssize_t>(sizeof pk)) break;
    const auto t0 = std::chrono::steady_clock::now();
    SerParameters p;
    // Looked at every 20 us: a spinning reader would take the processor from the link.
    while (!(getParameters(p, *l.w) && p.currentFreq == static_cast<int32_t>(hz))) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(2)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(us.begin(), us.end());
  if (!us.empty())
    printf("last byte written -> serPar updated: median %.0f us, 99th percentile %.0f us, worst %.0f us (%zu packets)\n",
           us[us.size() / 2], us[us.size() * 99 / 100], us.back(), us.size());
  close(keep);
  close(master);
}

struct View {
  TestWorks w;
  FrameBuffer* fb;
  View() {
    static std::once_flag fonts;
    std::call_once(fonts, [] {
      platform::SetTraceEnabled(false);
      platform::SetSyslogEnabled(false);
      platform::SetRunner(std::make_shared<platform::SimulatedRunner>());
      gfx::LoadScreenFonts(true);
    });
    fb = gfx::fbCreateInMemory(800, 480, 4);
    w->fb = fb;
    InitGrid();
    SetGridSpan(4);
    w->viewType = 4;
    w->interfaceType = 1;
    w->lastKeyTime = 4000000000LL;
    w->lanReadBusy = 1;
    w->reloadBackground = 0;
    InitMenuNova(*w);
    WirePagePainters();
    spectrumSource = CopySpectrumLevels;
    // A spectrum packet and a parameter packet as the link stores them.
    std::mt19937 rng(1);
    std::vector<unsigned char> bins(1024);
    for (auto& b : bins) b = static_cast<unsigned char>(100 + rng() % 8);
    bins[400] = 160;
    unsigned char par[9] = {0, '0', '0', '6', '<', '5', '6', '6', '0'};
    storeParameters(*w, 9, par);
    storeFFT(*w, 1024, bins.data());
  }
  ~View() { gfx::fbRelease(fb); }
};

void BM_Floor_SetBackRealize(benchmark::State& state) {
  View v;
  for (auto _ : state) {
    fbSetBack(v.fb);
    fbRealize(v.fb);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor_SetBackRealize);

void BM_SpectrumViewTick(benchmark::State& state) {
  View v;
  TimerState st;
  unsigned char bins[1024] = {};
  for (auto _ : state) {
    // The link keeps storing: the levels stay fresh as on the air.
    state.PauseTiming();
    storeFFT(*v.w, 1024, bins);
    state.ResumeTiming();
    TimerTick(*v.w, st);
    benchmark::ClobberMemory();
  }
  state.SetLabel("interface 1, levels from the EXT IO link");
}
BENCHMARK(BM_SpectrumViewTick);

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--seconds")) seconds = std::max(1, atoi(argv[i + 1]));
  CpuAtRates(200, 100, seconds);
  CpuAtRates(200, 20, seconds);
  Latency(300);
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
      ++i;
      continue;
    }
    rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
