#pragma once
// Drawing of the needle meters, the spectrum plot and the frequency caption.
#include "screen/metering.h"

struct Works;

// The meter state of the timer thread (only that thread touches it).
struct MeterState {
  PeakRecord peakLeft, peakRight;
  float angleLeft = 0, angleRight = 0;          // value needles
  float peakAngleLeft = 0, peakAngleRight = 0;
  bool peaksPrimed = false;  // the first peak tick takes the reading as it is
};

// Views 1..3: both meters, peak needles when enabled, labels, values and caption.
void DrawMeters(Works& works, MeterState& m);
// Ages both peak records after a shown frame.
void AgeMeterPeaks(MeterState& m, int64_t elapsedMs);

// Spectrum levels in dB for the plot, 854 bins: the shared levels that the EXT IO
// link or the USB receiver store (benchmarks put their own source here). No fresh
// levels (or null) draws the grid with "no spectrum source".
extern bool (*spectrumSource)(Works& works, float* levels, int count);
constexpr int kSpectrumBins = 854;

void DrawGrid(Works& works);
void DrawFreq(Works& works);
