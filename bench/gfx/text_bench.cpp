// The texts of one main-screen redraw, rendered anew for every glyph and from the
// glyph cache, side by side; and the two block copies of a redraw as its floor.
//   build/bench/gfx/bench_gfx
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/log.h"

namespace {

struct Line {
  int slot, x, y;
  const char* text;
  bool rightAligned;
};

// What the main screen writes on one tick: the button bar, the meter labels and
// values, the frequency, the status and temperature boxes, the notice, two error
// boxes and the right-aligned values that are measured first.
const Line kRedraw[] = {
    {0, 20, 445, "  MEM", false},        {1, 30, 472, "BANK 1", false},       {0, 143, 445, " IN-ATT", false},
    {1, 153, 472, "  0dB", false},       {0, 276, 445, "   ANT", false},      {1, 286, 472, "     1", false},
    {0, 409, 445, "  TUNE", false},      {1, 419, 472, " ", false},           {0, 542, 445, "   SET", false},
    {1, 552, 472, " ", false},           {0, 675, 445, "   VIEW ", false},    {1, 695, 472, "    1", false},
    {8, 155, 160, "FORWARD", false},     {8, 180, 180, "48.5W", false},       {8, 535, 160, "REFLECTED", false},
    {8, 565, 180, "02.1W", false},       {4, 339, 52, "14.070MHz", false},    {8, 10, 298, "Generic", false},
    {8, 125, 298, "  Coax:RTX", false},  {8, 275, 298, "Band:20m", false},    {8, 415, 298, "Att 0dB", false},
    {8, 535, 298, "Ant 1", false},       {8, 615, 298, "Atu: On", false},     {8, 725, 298, "Local", false},
    {8, 10, 327, "PA1:32.5°C   P2:30.1°C    CPU:45.2°C", false},
    {8, 415, 327, "PA Voltage: 13.8V       Current: 08.2A", false},
    {8, 5, 350, "ATU ByPass not saved!", false},
    {10, 669, 390, "Err 12", false},     {10, 669, 410, "High SWR", false},   {10, 536, 390, "Err 3", false},
    {10, 536, 410, "Temp PA", false},    {8, 390, 200, "TX", false},          {6, 35, 60, "-10", false},
    {6, 35, 77, "-20", false},           {6, 35, 94, "-30", false},           {11, 790, 305, "14070000", true},
    {11, 790, 360, "Auto", true},        {0, 790, 335, "192.168.001.010", true},
    {7, 350, 335, "Peak hold", false},   {7, 70, 335, "Display", false},
};

FrameBuffer* Screen() {
  static FrameBuffer* fb = [] {
    platform::SetSyslogEnabled(false);
    platform::SetTraceEnabled(false);
    if (!gfx::LoadScreenFonts(true)) {
      fprintf(stderr, "a screen font is missing (fonts-dejavu-core, fonts-paratype)\n");
      exit(1);
    }
    FrameBuffer* s = gfx::fbCreateInMemory(800, 480, 4);
    for (uint32_t i = 0; i < s->memSize; ++i) s->background[i] = static_cast<uint8_t>(i * 7);
    return s;
  }();
  return fb;
}

void DrawTexts(FrameBuffer* fb) {
  for (const Line& l : kRedraw) {
    int x = l.rightAligned ? l.x - getStringSpace(l.slot, l.text) : l.x;
    putString(l.slot, x, l.y, l.text, 250, 150, 0, fb, 0, 0, 0, 0);
  }
}

void BM_RedrawTexts_Uncached(benchmark::State& state) {
  FrameBuffer* fb = Screen();
  gfx::SetGlyphCacheEnabled(false);
  for (auto _ : state) {
    DrawTexts(fb);
    benchmark::DoNotOptimize(fb->drawBuffer[0]);
  }
  gfx::SetGlyphCacheEnabled(true);
  state.counters["strings"] = sizeof kRedraw / sizeof kRedraw[0];
}

void BM_RedrawTexts_Cached(benchmark::State& state) {
  FrameBuffer* fb = Screen();
  gfx::SetGlyphCacheEnabled(true);
  DrawTexts(fb);  // a running program has drawn these glyphs before
  for (auto _ : state) {
    DrawTexts(fb);
    benchmark::DoNotOptimize(fb->drawBuffer[0]);
  }
  state.counters["strings"] = sizeof kRedraw / sizeof kRedraw[0];
}

// The two block copies every redraw makes, whatever it draws.
void BM_SetBackAndRealize(benchmark::State& state) {
  FrameBuffer* fb = Screen();
  for (auto _ : state) {
    fbSetBack(fb);
    fbRealize(fb);
    benchmark::DoNotOptimize(fb->screen[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * fb->memSize);
}

BENCHMARK(BM_RedrawTexts_Uncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawTexts_Cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetBackAndRealize)->Unit(benchmark::kMicrosecond);

}  // namespace
