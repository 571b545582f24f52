// soak_plot CSV PNG: draws the soak's samples as one panel per column, stacked, over
// a common time axis in minutes. The CSV's first column is seconds; every other
// column with at least one value gets a panel (empty cells are gaps). Each panel's
// axis starts at 0, so a flat line reads as flat.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png_out.h"

namespace {

// The picture width; its height grows with the number of panels.
constexpr int kWidth = 1200;
constexpr int kPanelH = 170;
// kLeft leaves room for the right-aligned value labels, kTop for the title line, and kGap for the
// minute labels and the next panel's name.
constexpr int kLeft = 110, kRight = 30, kTop = 34, kGap = 46;

// 5x7 glyphs, one byte a row, bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// Characters not in this table draw nothing but still advance, so a space comes out as a blank
// cell.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},                {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {'/', {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0}},       {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},          {'_', {0, 0, 0, 0, 0, 0, 0x1F}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {',', {0, 0, 0, 0, 0x0C, 0x04, 0x08}},             {'=', {0, 0, 0x1F, 0, 0x1F, 0, 0}},
};

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  // Every byte starts at 255, so the ground is white.
  Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_ * 4, 255) {}
  // rgb is 0xRRGGBB; its low byte is blue and goes first, the layout WriteBgrxPng expects.
  void Put(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &px[(size_t(y) * w + x) * 4];
    p[0] = rgb & 0xFF;
    p[1] = (rgb >> 8) & 0xFF;
    p[2] = (rgb >> 16) & 0xFF;
    p[3] = 0;
  }
  // Integer Bresenham: err tracks the step between x and y moves, so any slope is drawn without
  // gaps.
  void Line(int x0, int y0, int x1, int y1, uint32_t rgb, int thick = 1) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
      // Thickness only stacks pixels downward, so a steep line looks thinner than a flat one.
      for (int t = 0; t < thick; ++t) Put(x0, y0 + t, rgb);
      if (x0 == x1 && y0 == y1) break;
      int e2 = 2 * err;
      if (e2 >= dy) err += dy, x0 += sx;
      if (e2 <= dx) err += dx, y0 += sy;
    }
  }
  void Text(int x, int y, const std::string& s, uint32_t rgb, int scale = 2) {
    for (char ch : s) {
      // Uppercasing lets lowercase column names use the capital glyphs.
      char c = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      for (const Glyph& g : kFont)
        if (g.c == c)
          for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
              if (g.rows[r] & (0x10 >> col))
                for (int a = 0; a < scale; ++a)
                  for (int b = 0; b < scale; ++b) Put(x + col * scale + a, y + r * scale + b, rgb);
      // Five columns plus one blank, so at the default scale of 2 each character takes 12 px; the
      // label placement below relies on that.
      x += 6 * scale;
    }
  }
};

std::string Num(double v) {
  char b[32];
  // Whole numbers and anything of 100 or more print without decimals (150.7 gives "151"); the rest
  // keep two decimals (2.5 gives "2.50").
  if (std::fabs(v) >= 100 || v == std::floor(v))
    snprintf(b, sizeof b, "%.0f", v);
  else
    snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// A round step for about n intervals over span.
double NiceStep(double span, int n) {
  // mag is the power of ten at or below raw, so raw / mag lies in 1..10 and the first factor that
  // reaches raw is taken. For example, span 51.7 over 4 gives raw 12.9, mag 10, step 20. The
  // callers keep span at least 1, so no step is 0.
  double raw = span / n, mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * mag) return m * mag;
  return 10 * mag;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: soak_plot CSV PNG\n");
    return 2;
  }
  // A file that cannot be opened reads like an empty one and is reported as empty.
  std::ifstream in(argv[1]);
  std::string line;
  if (!std::getline(in, line)) {
    fprintf(stderr, "soak_plot: %s is empty\n", argv[1]);
    return 1;
  }
  std::vector<std::string> names;
  {
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) names.push_back(c);
  }
  // The header fixes the column count; extra fields on a row are ignored.
  const size_t cols = names.size();
  std::vector<std::vector<double>> val(cols);
  std::vector<std::vector<bool>> has(cols);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string c;
    for (size_t i = 0; i < cols; ++i) {
      // A row that ends early leaves its missing cells empty, which makes them gaps.
      if (!std::getline(ss, c, ',')) c.clear();
      char* end = nullptr;
      double v = c.empty() ? 0 : strtod(c.c_str(), &end);
      // A cell counts only if strtod used all of it and the value is finite, so "12x" is a gap.
      // Gaps store 0 so that every column keeps one entry per row.
      bool ok = !c.empty() && end && *end == 0 && std::isfinite(v);
      val[i].push_back(ok ? v : 0);
      has[i].push_back(ok);
    }
  }
  // At least the time column plus one more, and one data row, are needed.
  if (cols < 2 || val[0].empty()) {
    fprintf(stderr, "soak_plot: no samples in %s\n", argv[1]);
    return 1;
  }
  // Resident memory reads better in MB; the processor time's running total is left out
  // (its rate is the CPU % panel).
  std::vector<size_t> shown;
  for (size_t i = 1; i < cols; ++i) {
    if (names[i] == "cpu_s") continue;
    // A column with no valid cell gets no panel.
    if (std::find(has[i].begin(), has[i].end(), true) == has[i].end()) continue;
    if (names[i] == "rss_kb") {
      for (double& v : val[i]) v /= 1024;
      names[i] = "rss MB";
    }
    shown.push_back(i);
  }
  // At least 60 s, so the time axis spans one minute or more. For example, a last sample at 5400 s
  // gives 90 min and a tick step of NiceStep(90, 8) = 20.
  const double tMax = std::max(60.0, *std::max_element(val[0].begin(), val[0].end()));
  // Each panel takes its height plus the gap; the final 20 px hold the "minutes" label.
  const int height = kTop + int(shown.size()) * (kPanelH + kGap) + 20;
  Canvas cv(kWidth, height);
  const int plotW = kWidth - kLeft - kRight;
  cv.Text(kLeft, 8, "paxion soak: " + Num(tMax / 60) + " min", 0x000000);
  const double tStep = NiceStep(tMax / 60, 8);
  const uint32_t colours[] = {0x1F5FBF, 0xBF3F1F, 0x1F8F3F, 0x8F1FBF, 0xBF8F00, 0x007F7F};

  for (size_t p = 0; p < shown.size(); ++p) {
    const size_t i = shown[p];
    // The 16 px skip leaves room for the panel's name, which is drawn at y0 - 16.
    const int y0 = kTop + int(p) * (kPanelH + kGap) + 16;
    // Starting from 0 keeps 0 at the bottom of every scale.
    double vMax = 0;
    for (size_t k = 0; k < val[i].size(); ++k)
      if (has[i][k]) vMax = std::max(vMax, val[i][k]);
    // 10% headroom, then top rounded up to a whole step. For example, vMax 47 gives 51.7, step 20
    // and top 60; an all-zero column gives span 1, step 0.5 and top 1.
    double step = NiceStep(vMax > 0 ? vMax * 1.1 : 1, 4);
    double top = step * std::ceil((vMax > 0 ? vMax * 1.1 : 1) / step);
    cv.Text(kLeft, y0 - 16, names[i], colours[p % 6]);
    // Grid, axes and labels.
    for (double v = 0; v <= top + step / 2; v += step) {
      // Screen y grows downward, so value 0 maps to the panel's bottom edge.
      int y = y0 + kPanelH - int(std::lround(v / top * kPanelH));
      cv.Line(kLeft, y, kLeft + plotW, y, 0xE0E0E0);
      std::string s = Num(v);
      // Right-aligned 8 px left of the axis, at 12 px per character.
      cv.Text(kLeft - 8 - int(s.size()) * 12, y - 7, s, 0x404040);
    }
    for (double m = 0; m <= tMax / 60 + 1e-9; m += tStep) {
      // m is in minutes and tMax in seconds, hence the factor of 60.
      int x = kLeft + int(std::lround(m * 60 / tMax * plotW));
      cv.Line(x, y0, x, y0 + kPanelH, 0xE0E0E0);
      std::string s = Num(m);
      // Centred under the tick: half of 12 px per character.
      cv.Text(x - int(s.size()) * 6, y0 + kPanelH + 6, s, 0x404040);
    }
    cv.Line(kLeft, y0, kLeft, y0 + kPanelH, 0x000000);
    cv.Line(kLeft, y0 + kPanelH, kLeft + plotW, y0 + kPanelH, 0x000000);
    // The samples.
    int px = -1, py = -1;
    for (size_t k = 0; k < val[i].size(); ++k) {
      if (!has[i][k]) {
        px = -1;
        continue;
      }
      int x = kLeft + int(std::lround(val[0][k] / tMax * plotW));
      int y = y0 + kPanelH - int(std::lround(val[i][k] / top * kPanelH));
      if (px >= 0) cv.Line(px, py, x, y, colours[p % 6], 2);
      // Five 5-pixel rows make a 5 x 5 square on each sample.
      for (int d = -2; d <= 2; ++d) cv.Line(x - 2, y + d, x + 2, y + d, colours[p % 6]);  // the sample
      px = x, py = y;
    }
  }
  // Seven characters at 12 px, right-aligned to the plot's right edge.
  cv.Text(kLeft + plotW - 12 * 7, height - 18, "minutes", 0x404040);
  // The rows are packed with no padding, so the stride is the width times 4.
  if (!WriteBgrxPng(argv[2], cv.px.data(), cv.w, cv.h, size_t(cv.w) * 4)) {
    fprintf(stderr, "soak_plot: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
