#pragma once
// A small anti-aliased painter over an 800 x 480 framebuffer in memory, for drawing
// the page pictures: shapes are sampled 4 x 4 per pixel, text goes through the
// program's own text drawing, and the result is written as an 8-bit RGBA PNG.
#include <cstdint>
#include <functional>
#include <string>

#include "gfx/framebuffer.h"

struct Rgb {
  uint8_t r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t);

class Canvas {
 public:
  Canvas();
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  FrameBuffer* fb() { return fb_; }

  void Fill(Rgb c);
  // Vertical gradient over a box.
  void Gradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom);
  // Paints colour c with the coverage of inside(x, y) (pixel centres at .5), sampled
  // 4 x 4 per pixel over the box, times alpha.
  void Shape(int x0, int y0, int x1, int y1, Rgb c, const std::function<bool(double, double)>& inside,
             double alpha = 1.0);
  void RoundRect(double x0, double y0, double x1, double y1, double radius, Rgb c, double alpha = 1.0);
  void RoundRectOutline(double x0, double y0, double x1, double y1, double radius, double width, Rgb c);
  void Disc(double cx, double cy, double r, Rgb c);
  void Segment(double x0, double y0, double x1, double y1, double width, Rgb c);

  // Text in a font slot, baseline y; Centered/Right align on x.
  void Text(int slot, int x, int y, const std::string& s, Rgb c);
  void TextCentered(int slot, int cx, int y, const std::string& s, Rgb c);
  void TextRight(int slot, int rx, int y, const std::string& s, Rgb c);
  // ASCII text with extra pixels between the letters.
  void TextSpaced(int slot, int x, int y, const std::string& s, int spacing, Rgb c);
  int SpacedWidth(int slot, const std::string& s, int spacing);

  bool WritePng(const std::string& path);

 private:
  void Blend(int x, int y, Rgb c, double a);
  FrameBuffer* fb_;
};
