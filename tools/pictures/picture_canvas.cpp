/*
 * Implements the painter declared in the header. Each shape call (RoundRect, RoundRectOutline,
 * Disc, Segment) turns its geometry into an inside test and hands it, with a padded box, to Shape.
 * Shape counts 16 sub-pixel samples and blends the colour by the share that hit. Gradients and
 * text do not go through Blend; they use the framebuffer's own line and string routines. Pixels
 * are stored as B, G, R and a fourth byte, the layout that WritePng hands on unchanged to
 * WriteBgrxPng.
 */
#include "picture_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gfx/text.h"
#include "png_out.h"

Rgb Mix(Rgb a, Rgb b, double t) {
  // The uint8_t operands are promoted to int, so y - x may be negative; for example, mixing 0 and
  // 255 at t = 0.5 gives 127.5, which lround makes 128.
  auto m = [t](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::lround(x + (y - x) * t)); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

Canvas::Canvas() : fb_(gfx::fbCreateInMemory(800, 480, 4)) {}
Canvas::~Canvas() { gfx::fbRelease(fb_); }

void Canvas::Blend(int x, int y, Rgb c, double a) {
  // Anything off the canvas is dropped here, so shapes may reach past the edges; zero or negative
  // coverage leaves the pixel untouched.
  if (x < 0 || y < 0 || x >= fb_->width || y >= fb_->height || a <= 0) return;
  a = std::min(a, 1.0);
  // Byte order is B, G, R, then an unused byte, which is why c.b goes to p[0].
  uint8_t* p = fb_->drawBuffer + y * fb_->lineLength + x * 4;
  p[0] = static_cast<uint8_t>(std::lround(p[0] + (c.b - p[0]) * a));
  p[1] = static_cast<uint8_t>(std::lround(p[1] + (c.g - p[1]) * a));
  p[2] = static_cast<uint8_t>(std::lround(p[2] + (c.r - p[2]) * a));
  p[3] = 0;
}

void Canvas::Fill(Rgb c) { Gradient(0, 0, fb_->width, fb_->height, c, c); }

void Canvas::Gradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom) {
  for (int y = y0; y < y1; ++y) {
    // Dividing by the row count minus one makes the last row exactly `bottom`; a one-row box gets
    // `top`.
    Rgb c = Mix(top, bottom, y1 - y0 > 1 ? double(y - y0) / (y1 - y0 - 1) : 0);
    DrawHorizontalLine(x0, y, x1, c.r, c.g, c.b, fb_, 0);
  }
}

void Canvas::Shape(int x0, int y0, int x1, int y1, Rgb c, const std::function<bool(double, double)>& inside,
                   double alpha) {
  // The box is clipped once up front, so the 16 inside() calls are spent only on pixels that
  // exist.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, fb_->width), y1 = std::min(y1, fb_->height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      // Coverage is hits / 16; a pixel whose samples fall half inside gets 8 hits, so half of the
      // colour times alpha.
      if (hits) Blend(x, y, c, alpha * hits / 16.0);
    }
}

namespace {
// Distance outside a rounded box (negative inside).
double RoundBoxDistance(double x, double y, double x0, double y0, double x1, double y1, double r) {
  // Signed distance to a box shrunk by r on each side, minus r. For a 0..100 x 0..50 box with r
  // 10, the centre (50, 25) gives -15 - 10 = -25, its distance to the nearest edge.
  double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  double hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
  double qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}
}  // namespace

void Canvas::RoundRect(double x0, double y0, double x1, double y1, double r, Rgb c, double alpha) {
  // The box reaches one pixel before the start and two past the end, so that the pixel holding the
  // far edge is sampled too.
  Shape(int(x0) - 1, int(y0) - 1, int(x1) + 2, int(y1) + 2, c,
        [=](double x, double y) { return RoundBoxDistance(x, y, x0, y0, x1, y1, r) <= 0; }, alpha);
}

void Canvas::RoundRectOutline(double x0, double y0, double x1, double y1, double r, double w, Rgb c) {
  Shape(int(x0) - 1, int(y0) - 1, int(x1) + 2, int(y1) + 2, c, [=](double x, double y) {
    double d = RoundBoxDistance(x, y, x0, y0, x1, y1, r);
    // Only samples within w of the edge, measured inward, count, so the outline never grows
    // outside the filled shape's bounds.
    return d <= 0 && d > -w;
  });
}

void Canvas::Disc(double cx, double cy, double r, Rgb c) {
  Shape(int(cx - r) - 1, int(cy - r) - 1, int(cx + r) + 2, int(cy + r) + 2, c,
        [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
}

void Canvas::Segment(double x0, double y0, double x1, double y1, double w, Rgb c) {
  double len2 = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
  Shape(int(std::min(x0, x1) - w) - 1, int(std::min(y0, y1) - w) - 1, int(std::max(x0, x1) + w) + 2,
        int(std::max(y0, y1) + w) + 2, c, [=](double x, double y) {
          // A sample is projected onto the segment and clamped to its ends, which gives round
          // caps; for a zero-length segment t stays 0 and a dot of diameter w is drawn.
          double t = len2 > 0 ? ((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / len2 : 0;
          t = std::clamp(t, 0.0, 1.0);
          double px = x0 + t * (x1 - x0) - x, py = y0 + t * (y1 - y0) - y;
          // Comparing with w * w / 4 is comparing the distance with half the width.
          return px * px + py * py <= w * w / 4;
        });
}

void Canvas::Text(int slot, int x, int y, const std::string& s, Rgb c) {
  putString(slot, x, y, s.c_str(), c.r, c.g, c.b, fb_, 0, 0, 0, 0);
}
void Canvas::TextCentered(int slot, int cx, int y, const std::string& s, Rgb c) {
  // The half width is rounded down by integer division, so odd widths sit half a pixel to the
  // left.
  Text(slot, cx - getStringSpace(slot, s.c_str()) / 2, y, s, c);
}
void Canvas::TextRight(int slot, int rx, int y, const std::string& s, Rgb c) {
  Text(slot, rx - getStringSpace(slot, s.c_str()), y, s, c);
}

int Canvas::SpacedWidth(int slot, const std::string& s, int spacing) {
  int w = 0;
  // Each letter is measured on its own, exactly as TextSpaced advances, so the width matches what
  // it draws; the trailing spacing is taken off again below. For example, widths 10 and 12 with
  // spacing 5 give 27.
  for (char ch : s) w += getStringSpace(slot, std::string(1, ch).c_str()) + spacing;
  return s.empty() ? 0 : w - spacing;
}

void Canvas::TextSpaced(int slot, int x, int y, const std::string& s, int spacing, Rgb c) {
  for (char ch : s) {
    std::string one(1, ch);
    Text(slot, x, y, one, c);
    x += getStringSpace(slot, one.c_str()) + spacing;
  }
}

bool Canvas::WritePng(const std::string& path) {
  // lineLength is passed as the stride, so any row padding in the framebuffer is skipped.
  return WriteBgrxPng(path, fb_->drawBuffer, fb_->width, fb_->height, fb_->lineLength);
}
