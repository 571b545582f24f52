/*
 * Pure helpers for the analogue meters: a piecewise-linear SWR scale, needle angle and tip
 * position, peak records that hold, average and decay, and the power and frequency captions.
 */
#include "screen/metering.h"

#include <cmath>
#include <cstdio>

#include "core/works.h"

const SwrPoint CONV_SWR[12] = {{1.0f, 0},  {1.5f, 11}, {2.0f, 20}, {3.0f, 30},
                               {4.0f, 36}, {5.0f, 40}, {6.0f, 43}, {7.0f, 45},
                               {8.0f, 47}, {9.0f, 48}, {10.0f, 50}, {100.0f, 60}};

// Linear between table marks: SWR 2.5 lies between 2.0 (20) and 3.0 (30) and gives 25.
float CalcolaSWR(float x) {
  if (!(x >= CONV_SWR[0].swr)) return 0;  // below 1.0, and NaN
  constexpr size_t n = sizeof CONV_SWR / sizeof CONV_SWR[0];
  for (size_t i = 1; i < n; ++i) {
    if (CONV_SWR[i].swr > x) {
      const SwrPoint& a = CONV_SWR[i - 1];
      const SwrPoint& b = CONV_SWR[i];
      return a.pos + (b.pos - a.pos) * (x - a.swr) / (b.swr - a.swr);
    }
  }
  return CONV_SWR[n - 1].pos;  // 100 and beyond stay on the last mark
}

float NeedleAngle(float v, int steps) {
  if (steps <= 0) steps = 60;
  // Reading 0 gives the largest positive angle, full scale its negative, and half scale 0: with 60
  // steps, v = 30 gives angle 0.
  return static_cast<float>((0.24 - v * 0.48 / steps) * 3.141692653);
}

NeedleTip NeedleTipFor(int pivotX, float angle) {
  double a = angle;
  // The tip lies 200 pixels from the pivot along the angle, moved 15 pixels sideways.
  double x = pivotX - 200 * std::sin(a) + 15 * std::cos(a + 1.5708463265);
  double y = kPivotY - 200 * std::cos(a) + 15 * std::sin(a + 1.5708463265);
  return {static_cast<int>(x), static_cast<int>(y)};
}

PeakSettings CurrentPeakSettings() {
  PeakSettings s;
  s.average = fattoremedia.load(std::memory_order_relaxed);
  s.decrement = static_cast<float>(PeakDecrement.load(std::memory_order_relaxed));
  s.decrementTicks = PeakDecrementTime.load(std::memory_order_relaxed);
  s.holdMs = TimerPeakSec.load(std::memory_order_relaxed);
  return s;
}

void FeedPeak(PeakRecord& p, float value, const PeakSettings& s) {
  if (!std::isfinite(value)) return;
  if (value > p.value) {
    p.value = value;
    p.holdMs = s.holdMs;
  } else if (p.holdMs <= 0) {
    // A negative weight from a hand-edited setup would divide by zero.
    int f = s.average < 0 ? 0 : s.average;
    // Example: weight 2, peak 30 and reading 12 give (2*30+12)/3 = 24.
    p.value = (f * p.value + value) / (f + 1);
  }
}

void AgePeak(PeakRecord& p, int64_t elapsedMs, const PeakSettings& s) {
  // Nothing ages once the hold has run out; from then on only FeedPeak's averaging moves the
  // value.
  if (p.holdMs <= 0) return;
  if (elapsedMs < 0) elapsedMs = 0;
  p.holdMs = elapsedMs >= p.holdMs ? 0 : static_cast<int32_t>(p.holdMs - elapsedMs);
  // With decrementTicks 1 the value drops by decrement on every second call while the hold lasts.
  if (p.decayCount < s.decrementTicks) {
    ++p.decayCount;
  } else {
    p.value -= s.decrement;
    if (p.value < 0) p.value = 0;
    p.decayCount = 0;
  }
}

double ConvertW_to_dBm(double watts) { return 10.0 * std::log10(watts * 1000.0); }

std::string PowerText(double watts, bool dBm) {
  char b[32];
  if (dBm) {
    double d = ConvertW_to_dBm(watts);
    // Example: 100 W gives 50.0dBm.
    if (!(d >= 0)) return "---dBm";  // below 1 mW, zero and bad readings
    snprintf(b, sizeof b, "%02.01fdBm", d);
  } else {
    snprintf(b, sizeof b, "%02.01fW", watts);
  }
  return b;
}

std::string FreqCaptionText(int64_t f) {
  char b[32];
  // Zero and negative frequencies give no caption; 7100000 gives 7.100MHz and 999999 gives
  // 999.999kHz.
  if (f <= 0) return "";
  if (f < 1000)
    snprintf(b, sizeof b, "%.00fHz", static_cast<double>(f));
  else if (f <= 999999)
    snprintf(b, sizeof b, "%.03fkHz", f / 1000.0);
  else
    snprintf(b, sizeof b, "%.03fMHz", f / 1000000.0);
  return b;
}
