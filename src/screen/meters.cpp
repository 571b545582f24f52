/*
 * Draws the two analogue meters and the spectrum grid. DrawMeters reads the readings from Works,
 * limits them to the scales and stores the needle angles in the caller's MeterState. With peaks
 * enabled it also feeds and draws its peak records, and AgeMeterPeaks must be called between
 * frames to let those peaks fall. DrawGrid labels a grid taken from one CurrentGrid snapshot and
 * traces the spectrum through spectrumSource, which stays null until something sets it.
 */
#include "screen/meters.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/screen_ids.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "screen/grid.h"

// DrawGrid passes a buffer of kSpectrumBins levels and draws the trace only when this is set and
// returns true.
bool (*spectrumSource)(Works&, float*, int) = nullptr;

namespace {

void Needle(FrameBuffer* fb, int pivotX, float angle, uint8_t r, uint8_t g, uint8_t b) {
  NeedleTip t = NeedleTipFor(pivotX, angle);
  // Three lines one pixel apart make the needle three pixels wide.
  for (int dx = -1; dx <= 1; ++dx) DrawLine(pivotX + dx, kPivotY, t.x, t.y, r, g, b, fb, 0);
}

void Label(FrameBuffer* fb, int x, int y, const std::string& s) {
  putString(8, x, y, s.c_str(), 0, 0, 0, fb, 0, 0, 0, 0);
}

}  // namespace

void DrawMeters(Works& w, MeterState& m) {
  FrameBuffer* fb = w.fb;
  if (!fb) return;
  const int view = w.viewType;
  const bool big = w.ampType == '1';
  // The forward scale is 120 steps on amplifier type '1' and 60 otherwise, and is published in
  // number_ofStep_meter_FWD.
  const int fwdSteps = big ? 120 : 60;
  w.number_ofStep_meter_FWD = fwdSteps;

  const double fwd = w.forwardPower;
  const float fwdScale = static_cast<float>(std::clamp(fwd, 0.0, big ? 120.0 : 60.0));
  float rightScale = 0;
  int rightSteps = 60;
  // The right meter follows viewType: 1 shows reflected power, 2 shows SWR on its table scale, and
  // any other view shows input power.
  if (view == 1) {
    rightScale = static_cast<float>(std::clamp(w.reflPower.load(), 0.0, 60.0));
    rightSteps = w.number_ofStep_meter_REFL;
  } else if (view == 2) {
    // Example: SWR 2.5 is limited to 0..100 and placed at scale position 25.
    rightScale = CalcolaSWR(static_cast<float>(std::clamp(w.swr.load(), 0.0, 100.0)));
    rightSteps = w.number_ofStep_meter_SWR;
  } else {
    rightScale = static_cast<float>(std::clamp(w.inPower.load(), 0.0, 60.0));
    rightSteps = w.number_ofStep_meter_PW;
  }
  m.angleLeft = NeedleAngle(fwdScale, fwdSteps);
  m.angleRight = NeedleAngle(rightScale, rightSteps);
  // Value needles first, the black peak needles over them: a peak needle that sits
  // on its value needle must stay visible.
  Needle(fb, kLeftPivotX, m.angleLeft, 255, 0, 0);
  Needle(fb, kRightPivotX, m.angleRight, 255, 0, 0);

  if (w.enablePwrPeak == 1) {
    const PeakSettings s = CurrentPeakSettings();
    // Only the value needle is limited to the scale; the peak record keeps the
    // amplifier's peak reading as it is, so a peak above full scale shows as such.
    const float peakReading = static_cast<float>(std::max(w.peakPower.load(), 0.0));
    // Primed by a flag, not by a zero angle: mid scale is angle 0 as well.
    if (!m.peaksPrimed) {
      m.peakLeft.value = peakReading;
      m.peakRight.value = rightScale;
      m.peaksPrimed = true;
    } else {
      FeedPeak(m.peakLeft, peakReading, s);
      FeedPeak(m.peakRight, rightScale, s);
    }
    // The peak angles use the same step counts as their value needles.
    m.peakAngleLeft = NeedleAngle(m.peakLeft.value, fwdSteps);
    m.peakAngleRight = NeedleAngle(m.peakRight.value, rightSteps);
    Needle(fb, kLeftPivotX, m.peakAngleLeft, 0, 0, 0);
    Needle(fb, kRightPivotX, m.peakAngleRight, 0, 0, 0);
  }

  // Any non-zero powerUnits shows power in dBm.
  const bool dBm = w.powerUnits != 0;
  Label(fb, 155, 160, "FORWARD");
  Label(fb, 180, 180, PowerText(fwd, dBm));
  char b[32];
  if (view == 1) {
    Label(fb, 535, 160, "REFLECTED");
    Label(fb, 565, 180, PowerText(w.reflPower, dBm));
  } else if (view == 2) {
    Label(fb, 570, 160, "SWR");
    snprintf(b, sizeof b, "%02.01f", w.swr.load());
    Label(fb, 580, 180, b);
  } else {
    Label(fb, 560, 160, "PWR IN");
    Label(fb, 570, 180, PowerText(w.inPower, dBm));
  }
  DrawFreq(w);
}

void AgeMeterPeaks(MeterState& m, int64_t elapsedMs) {
  const PeakSettings s = CurrentPeakSettings();
  AgePeak(m.peakLeft, elapsedMs, s);
  AgePeak(m.peakRight, elapsedMs, s);
}

void DrawFreq(Works& w) {
  FrameBuffer* fb = w.fb;
  if (!fb) return;
  std::string s = FreqCaptionText(static_cast<int64_t>(w.frequency.load()));
  if (s.empty()) return;
  GridGeometry g = CurrentGrid();
  // Centred over the grid, 75 pixels left of the middle and half a row above its top; orange on
  // the spectrum views 4 and up, black on the meter views.
  int x = (g.bound_right - g.bound_left) / 2 + g.bound_left - 75;
  int y = g.b_top - g.r_y / 2;
  bool spectrum = w.viewType >= 4;
  putString(4, x, y, s.c_str(), spectrum ? 250 : 0, spectrum ? 150 : 0, 0, fb, 0, 0, 0, 0);
}

void DrawGrid(Works& w) {
  FrameBuffer* fb = w.fb;
  if (!fb || (w.statusFlags & pageflag::StatusInfo)) return;
  const GridGeometry g = CurrentGrid();
  const int pointDiv = w.PointDivPlot;
  // Example: RefLevelPlot -20, RefPosPlot 10 and PointDivPlot 10 over 10 rows give bottom -120 and
  // top -20, labelled -20 down to -120.
  const float bottom = static_cast<float>(w.RefLevelPlot - w.RefPosPlot * pointDiv);
  const float top = bottom + static_cast<float>(pointDiv * g.divY);
  char b[32];
  putString(8, g.bound_left - 35, g.b_top - g.r_y, "dBm", 180, 180, 180, fb, 0, 0, 0, 0);
  for (int i = 0; i <= g.divY; ++i) {
    int y = g.b_top + i * g.r_y;
    DrawHorizontalLine(g.bound_left, y, g.bound_right, 120, 120, 120, fb, 0);
    snprintf(b, sizeof b, "%d", static_cast<int>(top) - pointDiv * i);
    putString(6, g.bound_left - 35, y, b, 180, 180, 180, fb, 0, 0, 0, 0);
  }
  // The column labels run from minus to plus half the span in steps of 10: with 160000 they go
  // from -80 to +80 over 16 columns, with 80000 from -40 to +40 over 8.
  const int span = g.xRangeEnd <= 427 ? 80000 : 160000;
  for (int i = 0; i <= g.divX; ++i) {
    int x = g.bound_left + i * g.r_x;
    DrawLine(x, g.b_top, x, g.b_bottom, 120, 120, 120, fb, 0);
    int label = i * 10 - span / 2000;
    if (label == 0)
      snprintf(b, sizeof b, "%d", label);
    else
      snprintf(b, sizeof b, label > 0 ? "+%d" : "%d", label);
    // Non-zero labels start 10 pixels left of their line.
    putString(6, label == 0 ? x : x - 10, g.b_bottom + 13, b, 180, 180, 180, fb, 0, 0, 0, 0);
  }
  float levels[kSpectrumBins];
  if (spectrumSource && spectrumSource(w, levels, kSpectrumBins)) {
    const float offset = static_cast<float>(w.OffsetPlot.load());
    // On the narrow span the trace uses 427 bins, 213 to 639, stretched over the full grid width;
    // the wide span uses bins 0 to 853.
    const int first = g.xRangeEnd <= 427 ? 213 : 0;
    // Each segment starts where the last one ended: one point computed per bin.
    PlotPoint p0 = CalculatePoint(g, bottom, top, 0.0f, levels[first] + offset);
    for (int i = 0; i <= g.xRangeEnd - 2; ++i) {
      int c = i + first + 1;
      // Stops early if the span reaches past the bins the source provides.
      if (c >= kSpectrumBins) break;
      PlotPoint p1 = CalculatePoint(g, bottom, top, static_cast<float>(i + 1), levels[c] + offset);
      DrawLine(static_cast<int>(p0.x), static_cast<int>(p0.y), static_cast<int>(p1.x), static_cast<int>(p1.y), 255,
               255, 255, fb, 0);
      p0 = p1;
    }
  } else {
    putString(6, (g.bound_left + g.bound_right) / 2 - 60, (g.b_top + g.b_bottom) / 2, "no spectrum source", 120,
              120, 120, fb, 0, 0, 0, 0);
  }
  DrawFreq(w);
}
