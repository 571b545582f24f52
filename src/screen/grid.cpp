/*
 * Keeps the spectrum plot geometry in process-wide atomics. InitGrid sets the fixed screen size,
 * borders and divisions. SetGridSpan swaps the column count and the bin range between the two
 * spans. CurrentGrid reads one snapshot and derives the cell size and plot bounds from it, and
 * CalculatePoint maps a bin and a level into such a snapshot.
 */
#include "screen/grid.h"

#include <cmath>

std::atomic<int> divX{0}, divY{0}, xRangeEnd{0};

namespace {
std::atomic<int> SchermoWidth{0}, SchermoHeight{0};
std::atomic<int> borderLeft{0}, borderRight{0}, borderTop{0}, borderBottom{0};
std::atomic<int> xRangeStart{0}, LabelBorder{0};
}  // namespace

void InitGrid() {
  SchermoWidth = 800;
  SchermoHeight = 280;
  divX = 16;
  divY = 10;
  borderLeft = 70;
  borderRight = 40;
  borderTop = 60;
  borderBottom = 50;
  xRangeStart = 0;
  xRangeEnd = 854;
  LabelBorder = 4;
}

// Any other view type leaves the current span as it is.
void SetGridSpan(int viewType) {
  if (viewType == 5) {
    divX = 8;
    xRangeEnd = 427;
  } else if (viewType == 4) {
    divX = 16;
    xRangeEnd = 854;
  }
}

GridGeometry CurrentGrid() {
  GridGeometry g{};
  g.divX = divX.load(std::memory_order_relaxed);
  g.divY = divY.load(std::memory_order_relaxed);
  if (g.divX <= 0) g.divX = 16;
  if (g.divY <= 0) g.divY = 10;
  int w = SchermoWidth, h = SchermoHeight;
  g.borderLeft = borderLeft;
  g.borderTop = borderTop;
  g.xRangeStart = xRangeStart;
  g.xRangeEnd = xRangeEnd;
  // Cells are whole pixels: with the InitGrid values r_x = (800-70-40)/16 = 43, so bound_right =
  // 43*16+70 = 758; with 8 columns r_x = 86 and bound_right is again 758.
  g.r_x = (w - g.borderLeft - borderRight) / g.divX;
  g.r_y = (h - g.borderTop - borderBottom) / g.divY;
  g.bound_left = g.borderLeft;
  g.bound_right = g.r_x * g.divX + g.borderLeft;
  g.b_top = g.borderTop;
  g.b_bottom = g.r_y * g.divY + g.borderTop;
  return g;
}

PlotPoint CalculatePoint(const GridGeometry& g, float bottom, float top, float index, float level) {
  PlotPoint p{};
  float span = top - bottom;
  // A zero dB-per-division setting would divide by zero: lay the trace on the floor.
  float frac = (span != 0 && std::isfinite(level)) ? (level - bottom) / span : 0.0f;
  // Example: bottom -120, top -20 and level -70 give frac 0.5 and y = 230 - 0.5*170 = 145 with the
  // InitGrid values; levels outside the range are clamped to the grid edges.
  p.y = g.b_bottom - frac * (g.b_bottom - g.borderTop);
  if (p.y < g.borderTop) p.y = static_cast<float>(g.borderTop);
  if (p.y > g.b_bottom) p.y = static_cast<float>(g.b_bottom);
  int range = g.xRangeEnd - g.xRangeStart;
  p.x = g.bound_left + (range ? (index - g.xRangeStart) / range : 0.0f) * (g.bound_right - g.borderLeft);
  return p;
}
