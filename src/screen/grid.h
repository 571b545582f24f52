#pragma once
// Geometry of the spectrum plot, owned by grid.cpp: set by InitGrid (main, before
// the timer starts) and switched between the two spans by SetWorkImg (key thread)
// while the timer loop draws, so they are atomics and a drawing pass works on one
// snapshot of them (CurrentGrid). The meters read these three directly.
#include <atomic>

extern std::atomic<int> divX, divY, xRangeEnd;

void InitGrid();
// The two spans of the spectrum views: 4 = 160 kHz, 5 = 80 kHz.
void SetGridSpan(int viewType);

struct GridGeometry {
  int divX, divY;
  int borderLeft, borderTop;
  int xRangeStart, xRangeEnd;
  int r_x, r_y;
  int bound_left, bound_right, b_top, b_bottom;
};
GridGeometry CurrentGrid();

struct PlotPoint {
  float x, y;
};
// Screen point of spectrum bin `index` at `level` dB between the bottom and top levels.
PlotPoint CalculatePoint(const GridGeometry& g, float bottom, float top, float index, float level);
