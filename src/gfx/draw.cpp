#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <cstring>

#include "gfx/display_list.h"
#include "gfx/framebuffer.h"

uint8_t* TargetBuffer(FrameBuffer* fb, int target) {
  if (!target) return fb->drawBuffer;
  fb->generation.fetch_add(1, std::memory_order_relaxed);
  return fb->background;
}

void PackPixel(const FrameBuffer* fb, uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  switch (fb->pixelSize) {
    case 2:  // RGB565, little-endian
      p[0] = static_cast<uint8_t>(((g & 0x1C) << 3) | (b >> 3));
      p[1] = static_cast<uint8_t>((r & 0xF8) | (g >> 5));
      break;
    case 3:
      p[0] = b;
      p[1] = g;
      p[2] = r;
      break;
    case 4:
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 0;
      break;
    default:  // 8-bit modes use a palette we never set: nothing sensible to write
      break;
  }
}

void UnpackPixel(const FrameBuffer* fb, const uint8_t* p, uint8_t& r, uint8_t& g, uint8_t& b) {
  switch (fb->pixelSize) {
    case 2: {
      unsigned w = p[0] | (p[1] << 8);
      unsigned r5 = (w >> 11) & 0x1F, g6 = (w >> 5) & 0x3F, b5 = w & 0x1F;
      r = static_cast<uint8_t>((r5 << 3) | (r5 >> 2));
      g = static_cast<uint8_t>((g6 << 2) | (g6 >> 4));
      b = static_cast<uint8_t>((b5 << 3) | (b5 >> 2));
      break;
    }
    case 3:
    case 4:
      b = p[0];
      g = p[1];
      r = p[2];
      break;
    default:
      r = g = b = 0;
      break;
  }
}

void DrawHorizontalLine(int x0, int y, int x1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int target) {
  if (auto* list = gfx::RecordingFor(fb, target)) return list->AddHorizontalLine(x0, y, x1, r, g, b);
  if (!fb || y < 0 || y >= fb->height) return;
  // Clipped to the row: a bad coordinate must never write outside the buffer.
  x0 = std::max(x0, 0);
  x1 = std::min(x1, fb->width);
  if (const gfx::Rect* c = gfx::ClipFor(fb, target)) {
    if (y < c->y0 || y >= c->y1) return;
    x0 = std::max(x0, c->x0);
    x1 = std::min(x1, c->x1);
  }
  if (x1 <= x0) return;
  uint8_t* row = TargetBuffer(fb, target) + static_cast<size_t>(y) * fb->lineLength;
  const uint32_t ps = fb->pixelSize;
  if (ps == 4) {
    uint8_t px[4];
    PackPixel(fb, px, r, g, b);
    for (int x = x0; x < x1; ++x) {
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      p[0] = px[0];
      p[1] = px[1];
      p[2] = px[2];
      p[3] = px[3];
    }
    return;
  }
  for (int x = x0; x < x1; ++x) PackPixel(fb, row + static_cast<size_t>(x) * ps, r, g, b);
}

LineState LineStateAt(int64_t d, int64_t dm, int64_t k) {
  // The stepper starts with err = 2dm - d and adds 2dm per step; the minor axis has
  // moved m = floor((2dm*k - d) / (2d)) + 1 times after k >= 1 steps. dm*k < 2^64
  // fits unsigned; with dm*k = s*d + t (t < d) the floor is s, less one when 2t < d.
  if (k <= 0 || d <= 0) return {0, 2 * dm - d};
  const uint64_t x = static_cast<uint64_t>(dm) * static_cast<uint64_t>(k);
  const uint64_t ud = static_cast<uint64_t>(d);
  const uint64_t s = x / ud, t = x % ud;
  const int64_t m = static_cast<int64_t>(s) + (2 * t < ud ? 0 : 1);
  // err = 2dm - d + 2dm*k - 2d*m lies in [2dm - 2d, 2dm): the wrapping unsigned sum
  // of the large products comes out exact.
  const uint64_t err = 2 * static_cast<uint64_t>(dm) - ud + 2 * x - 2 * ud * static_cast<uint64_t>(m);
  return {m, static_cast<int64_t>(err)};
}

void DrawLine(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b, FrameBuffer* fb, int target) {
  if (auto* list = gfx::RecordingFor(fb, target)) return list->AddLine(x0, y0, x1, y1, r, g, b);
  if (!fb || (x0 == x1 && y0 == y1)) return;
  uint8_t* buf = TargetBuffer(fb, target);
  const int64_t ps = fb->pixelSize, line = fb->lineLength;
  const int64_t limit = static_cast<int64_t>(fb->memSize) - ps;
  // Bresenham along the major axis; 64-bit so coordinates far off the screen cannot
  // overflow. "maj"/"min" are the stepping and the following coordinate.
  const int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0), dy = std::llabs(static_cast<int64_t>(y1) - y0);
  const int64_t sx = static_cast<int64_t>(x1) - x0 > 0 ? 1 : -1, sy = static_cast<int64_t>(y1) - y0 > 0 ? 1 : -1;
  const bool xMajor = dy <= dx;
  const int64_t d = xMajor ? dx : dy, dm = xMajor ? dy : dx;
  const int64_t sMaj = xMajor ? sx : sy, sMin = xMajor ? sy : sx;
  const int64_t strideMaj = xMajor ? ps : line, strideMin = xMajor ? line : ps;
  const int64_t maj0 = xMajor ? x0 : y0, min0 = xMajor ? y0 : x0;

  // A line far off the screen would take billions of steps: only walk the steps whose
  // offset can fall inside the buffer. The offset at step k is within one row (or one
  // pixel) of a linear function of k; solve that for the buffer's range.
  int64_t kFirst = 0, kLast = d;
  // Both ends on the screen: so is every step (the spectrum's hundreds of short
  // segments take this way).
  const bool inside = x0 >= 0 && x1 >= 0 && y0 >= 0 && y1 >= 0 && x0 < fb->width && x1 < fb->width &&
                      y0 < fb->height && y1 < fb->height;
  if (!inside) {
    const double slope = static_cast<double>(sMaj * strideMaj) + static_cast<double>(sMin * strideMin) * dm / d;
    const double base = static_cast<double>(maj0 * strideMaj + min0 * strideMin);
    const double margin = static_cast<double>(line + ps) * 2;
    if (std::fabs(slope) > 1e-6) {
      double ka = (-margin - base) / slope, kb = (static_cast<double>(fb->memSize) + margin - base) / slope;
      if (ka > kb) std::swap(ka, kb);
      kFirst = static_cast<int64_t>(std::clamp(std::floor(ka) - 2, 0.0, static_cast<double>(d) + 1));
      kLast = static_cast<int64_t>(std::clamp(std::ceil(kb) + 2, -1.0, static_cast<double>(d)));
    }
  }
  if (kFirst > kLast) return;
  // A clip keeps pixels by where they land in the buffer, as the drawing does.
  const gfx::Rect* clip = gfx::ClipFor(fb, target);
  auto clipped = [&](int64_t off) {
    const int64_t y = off / line, x = (off % line) / ps;
    return x < clip->x0 || x >= clip->x1 || y < clip->y0 || y >= clip->y1;
  };
  // The Bresenham state at step kFirst: the minor axis has moved m times, where m is
  // the count of the error term's crossings so far.
  const LineState at = LineStateAt(d, dm, kFirst);
  int64_t maj = maj0 + sMaj * kFirst, mn = min0 + sMin * at.minor;
  int64_t err = at.err;
  for (int64_t k = kFirst; k <= kLast; ++k) {
    int64_t off = maj * strideMaj + mn * strideMin;
    if (off >= 0 && off < limit && !(clip && clipped(off))) PackPixel(fb, buf + off, r, g, b);
    while (err >= 0) {
      mn += sMin;
      err -= 2 * d;
    }
    maj += sMaj;
    err += 2 * dm;
  }
}

void CopyRunDown(FrameBuffer* fb, int x0, int x1, int y0, int y1) {
  if (auto* list = gfx::RecordingFor(fb, 0)) return list->AddCopyRunDown(x0, x1, y0, y1);
  if (!fb || y0 < 0 || y1 >= fb->height || y1 <= y0) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, fb->width - 1);
  int from = y0 + 1, to = y1;
  if (const gfx::Rect* c = gfx::ClipFor(fb, 0)) {
    x0 = std::max(x0, c->x0);
    x1 = std::min(x1, c->x1 - 1);
    from = std::max(from, c->y0);
    to = std::min(to, c->y1 - 1);
  }
  if (x1 < x0) return;
  uint8_t* buf = fb->drawBuffer;
  const size_t line = fb->lineLength, ps = fb->pixelSize;
  const size_t n = (x1 - x0 + 1) * ps;
  const uint8_t* src = buf + y0 * line + x0 * ps;
  for (int y = from; y <= to; ++y) memcpy(buf + y * line + x0 * ps, src, n);
}

void DrawRect(FrameBuffer* fb, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
  DrawLine(x0, y0, x0, y1, r, g, b, fb, 0);
  DrawLine(x1, y0, x1, y1, r, g, b, fb, 0);
  DrawHorizontalLine(x0, y0, x1, r, g, b, fb, 0);
  DrawHorizontalLine(x0, y1, x1, r, g, b, fb, 0);
}
