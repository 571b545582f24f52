#pragma once
// Meter scales, needle geometry, peak records and the power texts of the main
// screen. Pure functions: the timer loop feeds them the latest readings and draws
// what they return.
#include <cstddef>
#include <cstdint>
#include <string>

struct Works;

// SWR to scale position (0..60) through the CONV_SWR table.
struct SwrPoint {
  float swr;
  float pos;
};
extern const SwrPoint CONV_SWR[12];
float CalcolaSWR(float swr);

// Needle angle in radians for reading v on a meter of `steps` steps to full scale.
float NeedleAngle(float v, int steps);

struct NeedleTip {
  int x, y;
};
constexpr int kLeftPivotX = 210;
constexpr int kRightPivotX = 590;
constexpr int kPivotY = 260;
NeedleTip NeedleTipFor(int pivotX, float angle);

// One peak needle: hold time left (ms), peak value and the decay tick counter.
struct PeakRecord {
  int32_t holdMs = 0;
  float value = 0;
  int32_t decayCount = 0;
};

struct PeakSettings {
  int average = 2;         // fattoremedia
  float decrement = 1.0f;  // PeakDecrement
  int decrementTicks = 1;  // PeakDecrementTime
  int holdMs = 3000;       // TimerPeakSec
};
PeakSettings CurrentPeakSettings();  // from the process-wide settings

// A new reading: a higher value becomes the peak and restarts the hold; once the
// hold ran out the peak averages towards the reading.
void FeedPeak(PeakRecord& p, float value, const PeakSettings& s);
// Ageing after a shown frame; elapsedMs is monotonic time since the last ageing.
void AgePeak(PeakRecord& p, int64_t elapsedMs, const PeakSettings& s);

// 10 x log10(mW).
double ConvertW_to_dBm(double watts);
// "%02.01fW", or "%02.01fdBm" / "---dBm" in dBm mode.
std::string PowerText(double watts, bool dBm);

// Frequency caption: "", "%.00fHz", "%.03fkHz" or "%.03fMHz".
std::string FreqCaptionText(int64_t hz);
