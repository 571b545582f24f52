// Processor cost of one timer tick of the main screen (frequency step, the whole
// frame, shown) in the needle view and in the spectrum view, next to fbSetBack +
// fbRealize alone: the memory-copy floor of any redraw. "Transmitting" moves the
// power reading and the spectrum every tick, so every tick draws (only the changed
// rectangles; ", whole" forces the whole frame, drawn and copied, as a change by
// another thread does); "idle" changes nothing, so the tick only records its frame and
// finds it on screen already. "partial" is the share of ticks drawn in part and
// "px_partial" the pixels such a tick copies (the screen has 384000).
// TextCache_ChangingValues draws every view with every value changing on each tick and
// reports the bytes the whole-text cache holds (its bound is what keeps memory flat).
//   build/bench/screen/screen_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "amp/errors.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "screen/grid.h"
#include "app/wiring.h"
#include "screen/meters.h"
#include "screen/timer_loop.h"
#include "support/works_fixture.h"
#include "ui/menu.h"

namespace {

// A carrier in the middle over a rippled floor, made once: the source's own cost is
// not the screen's. While moving, the carrier's level changes on every call.
bool g_spectrumMoves = false;
bool FakeSpectrum(Works&, float* levels, int n) {
  static const std::vector<float> bins = [] {
    std::vector<float> v(kSpectrumBins);
    for (int i = 0; i < kSpectrumBins; ++i)
      v[i] = -110.0f + 30.0f * std::exp(-std::pow((i - 427) / 12.0f, 2.0f)) + 6.0f * std::sin(i * 0.37f);
    return v;
  }();
  static int call = 0;
  std::copy(bins.begin(), bins.begin() + std::min(n, kSpectrumBins), levels);
  if (g_spectrumMoves && n > 427) levels[427] += static_cast<float>(++call % 10);
  return true;
}

struct Bench {
  TestWorks w;
  FrameBuffer* fb;
  Bench(int view) {
    static std::once_flag fonts;
    std::call_once(fonts, [] {
      platform::SetTraceEnabled(false);
      platform::SetSyslogEnabled(false);
      platform::SetRunner(std::make_shared<platform::SimulatedRunner>());
      gfx::LoadScreenFonts(true);
    });
    fb = gfx::fbCreateInMemory(800, 480, 4);
    for (int y = 0; y < 480; ++y) DrawHorizontalLine(0, y, 800, 30, 60, 90, fb, 1);
    w->fb = fb;
    InitGrid();
    SetGridSpan(view);
    w->viewType = view;
    w->interfaceType = 0;
    w->amplifierFrequency = 7150000;
    w->forwardPower = 42;
    w->reflPower = 2;
    w->peakPower = 50;
    w->enablePwrPeak = 1;
    w->errorsMuted = 0;
    w->lastKeyTime = 4000000000LL;  // no screen saver
    w->lanReadBusy = 1;             // no LAN thread from a benchmark
    w->reloadBackground = 0;
    w->lanText.set("192.168.1.10");
    InitMenuNova(*w);
    AddErrore(*w, 12);
    WirePagePainters();
    spectrumSource = FakeSpectrum;
  }
  ~Bench() { gfx::fbRelease(fb); }
};

void BM_Floor_SetBackRealize(benchmark::State& state) {
  Bench b(1);
  for (auto _ : state) {
    fbSetBack(b.fb);
    fbRealize(b.fb);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor_SetBackRealize);

// Arg 0: the view; arg 1: 1 forces the whole frame to be drawn and copied every tick
// (as if something else had drawn since), the way every tick was drawn before the
// timer drew only the changed rectangles.
void BM_Tick_Transmitting(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  const bool whole = state.range(1) != 0;
  TimerState st;
  g_spectrumMoves = true;
  int i = 0;
  int64_t partial = 0, pixels = 0;
  for (auto _ : state) {
    b.w->forwardPower = 30 + (++i % 20);
    if (whole) st.shownOn = nullptr;
    TimerTick(*b.w, st);
    partial += !st.changed.empty();
    for (const gfx::Rect& r : st.changed) pixels += r.Area();
    benchmark::ClobberMemory();
  }
  g_spectrumMoves = false;
  state.counters["partial"] = benchmark::Counter(static_cast<double>(partial), benchmark::Counter::kAvgIterations);
  state.counters["px_partial"] =
      partial ? static_cast<double>(pixels) / static_cast<double>(partial) : 0.0;
  state.SetLabel(std::string(state.range(0) == 1 ? "needle view" : "spectrum view") + (whole ? ", whole" : ""));
}
BENCHMARK(BM_Tick_Transmitting)->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1});

void BM_Tick_Idle(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  TimerState st;
  for (auto _ : state) {
    TimerTick(*b.w, st);
    benchmark::ClobberMemory();
  }
  state.SetLabel(state.range(0) == 1 ? "needle view" : "spectrum view");
}
BENCHMARK(BM_Tick_Idle)->Arg(1)->Arg(4);

// Memory of the whole-text cache while every value on the screen keeps changing, as
// in hours of operation: the bytes it holds after each round of views, and the most.
void BM_TextCache_ChangingValues(benchmark::State& state) {
  size_t most = 0, last = 0;
  uint32_t seed = 12345;
  auto rnd = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  for (auto _ : state) {
    for (int view = 1; view <= 5; ++view) {
      Bench b(view);
      TimerState st;
      for (int i = 0; i < 400; ++i) {
        b.w->forwardPower = rnd(1300) / 10.0;
        b.w->reflPower = rnd(200) / 10.0;
        b.w->peakPower = rnd(1300) / 10.0;
        b.w->inPower = rnd(100) / 10.0;
        b.w->swr = 1.0 + rnd(200) / 100.0;
        b.w->cpuTemp = 30 + rnd(400) / 10.0;
        b.w->MaxTemperature = 25 + rnd(500) / 10.0;
        if (i % 20 == 0) b.w->amplifierFrequency = 1800000 + rnd(28000) * 1000;
        TimerTick(*b.w, st);
        most = std::max(most, gfx::CachedTextBytes());
      }
    }
    last = gfx::CachedTextBytes();
  }
  state.counters["cache_kB"] = last / 1024.0;
  state.counters["most_kB"] = most / 1024.0;
}
BENCHMARK(BM_TextCache_ChangingValues)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
