// Framebuffer record, pixel packings, lines and their clipping.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "gfx/framebuffer.h"
#include "support/temp_root.h"

namespace {

// This deleter releases through gfx::fbRelease, so each test's buffer is freed when its FbPtr
// leaves scope.
struct FbDeleter {
  void operator()(FrameBuffer* fb) const { gfx::fbRelease(fb); }
};
using FbPtr = std::unique_ptr<FrameBuffer, FbDeleter>;

FbPtr MakeFb(int w, int h, uint32_t ps) { return FbPtr(gfx::fbCreateInMemory(w, h, ps)); }

// Pixels of the drawing buffer that are not all zero.
int CountLit(const FrameBuffer* fb) {
  int n = 0;
  // Offsets step by pixelSize and stop before a partial pixel, and a pixel with any non-zero byte
  // counts once.
  for (uint32_t off = 0; off + fb->pixelSize <= fb->memSize; off += fb->pixelSize) {
    bool lit = false;
    for (uint32_t k = 0; k < fb->pixelSize; ++k) lit |= fb->drawBuffer[off + k] != 0;
    n += lit;
  }
  return n;
}

TEST(Packing, BytesOfEachPixelSize) {
  struct Case {
    uint32_t ps;
    uint8_t r, g, b;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {2, 255, 0, 0, {0x00, 0xF8}},    {2, 0, 255, 0, {0xE0, 0x07}}, {2, 0, 0, 255, {0x1F, 0x00}},
      {2, 255, 255, 255, {0xFF, 0xFF}}, {4, 1, 2, 3, {3, 2, 1, 0}},  {3, 1, 2, 3, {3, 2, 1}},
  };
  // RGB565 is stored low byte first: red 255 is 0xF800, which gives bytes 00 F8. 3- and 4-byte
  // pixels store blue, green, red, and 4-byte pixels add a zero byte.
  for (const auto& c : cases) {
    auto fb = MakeFb(4, 4, c.ps);
    // The 0xAA fill makes every byte the draw did not write visible.
    memset(fb->drawBuffer, 0xAA, fb->memSize);
    // The end x is exclusive, so this lights only x 1 of row 2, which is the pixel p points at.
    DrawHorizontalLine(1, 2, 2, c.r, c.g, c.b, fb.get(), 0);
    const uint8_t* p = fb->drawBuffer + 2 * fb->lineLength + 1 * c.ps;
    EXPECT_EQ(std::vector<uint8_t>(p, p + c.ps), c.bytes) << "pixel size " << c.ps;
    EXPECT_EQ(p[c.ps], 0xAA) << "the next pixel is untouched";
  }
}

TEST(Packing, Rgb565RoundTripKeepsTheTopBits) {
  auto fb = MakeFb(1, 1, 2);
  uint8_t px[2], r, g, b;
  // 0xF8, 0xFC and 0x08 use only the top 5, 6 and 5 bits, so the round trip must give those bits
  // back whatever fills the low bits.
  PackPixel(fb.get(), px, 0xF8, 0xFC, 0x08);
  UnpackPixel(fb.get(), px, r, g, b);
  EXPECT_EQ(r & 0xF8, 0xF8);
  EXPECT_EQ(g & 0xFC, 0xFC);
  EXPECT_EQ(b & 0xF8, 0x08);
}

TEST(Lines, PixelCounts) {
  struct Case {
    int x0, y0, x1, y1, pixels;
  } cases[] = {
      {10, 10, 10, 10, 0},   // zero length draws nothing
      {10, 10, 12, 10, 3},   // both end points
      {12, 10, 10, 10, 3},   // backwards
      {5, 5, 25, 15, 21},    // shallow: one per column
      {5, 5, 15, 35, 31},    // steep: one per row
      {30, 30, 0, 0, 31},    // diagonal backwards
  };
  // With d the larger of |dx| and |dy|, a line lights d + 1 pixels: for example, 5,5 to 25,15 has
  // dx 20, so it lights 21.
  for (const auto& c : cases) {
    auto fb = MakeFb(64, 64, 4);
    DrawLine(c.x0, c.y0, c.x1, c.y1, 255, 255, 255, fb.get(), 0);
    EXPECT_EQ(CountLit(fb.get()), c.pixels) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
  auto fb = MakeFb(64, 64, 4);
  // From 10 to 12 on row 3 lights x 10 and 11, because the end is exclusive.
  DrawHorizontalLine(10, 3, 12, 255, 255, 255, fb.get(), 0);
  EXPECT_EQ(CountLit(fb.get()), 2);
  DrawHorizontalLine(20, 4, 20, 255, 255, 255, fb.get(), 0);
  DrawHorizontalLine(30, 4, 25, 255, 255, 255, fb.get(), 0);
  EXPECT_EQ(CountLit(fb.get()), 2) << "x1 <= x0 draws nothing";
}

TEST(Lines, EndPointsAndTargetBuffer) {
  auto fb = MakeFb(32, 32, 4);
  // Target 1 writes the background. Colour 9,8,7 is stored blue first, so a[2] is red at the start
  // point 3,4 and z[0] is blue at the end 20,9.
  DrawLine(3, 4, 20, 9, 9, 8, 7, fb.get(), 1);
  EXPECT_EQ(CountLit(fb.get()), 0) << "target 1 draws into the background only";
  const uint8_t* a = fb->background + 4 * fb->lineLength + 3 * 4;
  const uint8_t* z = fb->background + 9 * fb->lineLength + 20 * 4;
  EXPECT_EQ(a[2], 9);
  EXPECT_EQ(z[0], 7);
  fbSetBack(fb.get());
  // fbSetBack brings the background into the draw buffer. dx is 17, so 18 pixels.
  EXPECT_EQ(CountLit(fb.get()), 18);
  fbRealize(fb.get());
  // fbRealize shows the draw buffer, which now equals the background.
  EXPECT_EQ(memcmp(fb->screen, fb->background, fb->memSize), 0);
}

TEST(Clipping, FarCoordinatesStayInsideTheBuffer) {
  // Every buffer is exactly memSize bytes: AddressSanitizer catches any stray write.
  for (uint32_t ps : {2u, 4u}) {
    auto fb = MakeFb(40, 30, ps);
    // The span -1000..2000 is cut to the 40 columns of row 5.
    DrawHorizontalLine(-1000, 5, 2000, 255, 255, 255, fb.get(), 0);
    EXPECT_EQ(CountLit(fb.get()), 40) << "clipped to one row";
    // Rows outside 0..29 draw nothing, even where the byte offset would not fit in 32 bits.
    for (int y : {-1, 30, -100000, 2000000000})
      DrawHorizontalLine(-5, y, 50, 255, 255, 255, fb.get(), 0);
    EXPECT_EQ(CountLit(fb.get()), 40);
    // Lines keep pixels by byte offset only (they may wrap onto another row), so
    // these go into the background and only have to stay inside it.
    DrawLine(-100000, -5, 100000, -5, 1, 1, 1, fb.get(), 1);
    DrawLine(0, 40, 0, 100000, 1, 1, 1, fb.get(), 1);
    // These are far points with a short span, then a span near 2^32 that needs 64-bit differences.
    DrawLine(2147483647, -2147483647, 2147480000, -2147480000, 1, 1, 1, fb.get(), 1);
    DrawLine(-2147483647, 5, 2147483647, 6, 1, 1, 1, fb.get(), 1);
    EXPECT_EQ(CountLit(fb.get()), 40);
    // The rectangle is far larger than the buffer; only the absence of a stray write is checked.
    DrawRect(fb.get(), -10, -10, 100, 100, 255, 0, 0);
  }
}

TEST(Clipping, LinePixelsAreKeptByByteOffset) {
  auto fb = MakeFb(10, 10, 4);
  // Past the right edge a pixel lands on the next row; the very last pixel offset and
  // anything before the start are dropped.
  DrawLine(9, 0, 11, 0, 255, 255, 255, fb.get(), 0);
  // Here 40 is lineLength, 10 pixels of 4 bytes. x 10 and 11 of row 0 are x 0 and 1 of row 1.
  EXPECT_NE(fb->drawBuffer[0 * 40 + 9 * 4], 0);
  EXPECT_NE(fb->drawBuffer[1 * 40 + 0 * 4], 0);
  EXPECT_NE(fb->drawBuffer[1 * 40 + 1 * 4], 0);
  memset(fb->drawBuffer, 0, fb->memSize);
  // x -2 on row 9 is offset 352, which is x 8 of row 8. The end x 9 is offset 396 = memSize - 4,
  // and that offset is dropped.
  DrawLine(-2, 9, 9, 9, 255, 255, 255, fb.get(), 0);
  EXPECT_EQ(fb->drawBuffer[9 * 40 + 9 * 4], 0) << "offset memSize - pixelSize is outside";
  EXPECT_NE(fb->drawBuffer[9 * 40 + 8 * 4], 0);
  EXPECT_NE(fb->drawBuffer[8 * 40 + 8 * 4], 0) << "x -2 of row 9 is x 8 of row 8";
}

// The plain algorithm, step by step, to check the drawing that skips the steps which
// cannot land in the buffer.
void ReferenceLine(int x0, int y0, int x1, int y1, FrameBuffer* fb) {
  if (x0 == x1 && y0 == y1) return;
  // The state is 64-bit so extreme coordinates cannot overflow, and the error starts at 2*minor -
  // major.
  int64_t x = x0, y = y0, dx = std::llabs(int64_t(x1) - x0), dy = std::llabs(int64_t(y1) - y0);
  int64_t sx = x1 - x0 > 0 ? 1 : -1, sy = y1 - y0 > 0 ? 1 : -1;
  auto plot = [&] {
    int64_t off = y * fb->lineLength + x * fb->pixelSize;
    // This keeps pixels by the same rule as DrawLine: a byte offset from 0 up to, but not
    // including, memSize - pixelSize.
    if (off >= 0 && off < int64_t(fb->memSize) - fb->pixelSize) PackPixel(fb, fb->background + off, 255, 255, 255);
  };
  if (dy <= dx) {
    // There is one plot per major step. The minor coordinate moves while the error is
    // non-negative, then the error gains 2*dy.
    for (int64_t i = 0, e = 2 * dy - dx; i <= dx; ++i, x += sx, e += 2 * dy) {
      plot();
      for (; e >= 0; e -= 2 * dx) y += sy;
    }
  } else {
    for (int64_t i = 0, e = 2 * dx - dy; i <= dy; ++i, y += sy, e += 2 * dx) {
      plot();
      for (; e >= 0; e -= 2 * dy) x += sx;
    }
  }
}

TEST(Lines, SameAsThePlainAlgorithmOnAndOffTheScreen) {
  auto fb = MakeFb(40, 30, 4);
  uint32_t seed = 12345;
  auto rnd = [&](int span) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % (2 * span + 1)) - span;
  };
  for (int n = 0; n < 1500; ++n) {
    // The spans rotate. Span 60 keeps most ends near the 40x30 buffer, while 3000 and 200000 put
    // most of them far off it, where DrawLine skips steps.
    int span = n % 3 == 0 ? 60 : n % 3 == 1 ? 3000 : 200000;
    int x0 = rnd(span), y0 = rnd(span), x1 = rnd(span), y1 = rnd(span);
    memset(fb->drawBuffer, 0, fb->memSize);
    memset(fb->background, 0, fb->memSize);
    // DrawLine writes drawBuffer and the reference writes background, so equal buffers mean equal
    // pixels.
    DrawLine(x0, y0, x1, y1, 255, 255, 255, fb.get(), 0);
    ReferenceLine(x0, y0, x1, y1, fb.get());
    ASSERT_EQ(memcmp(fb->drawBuffer, fb->background, fb->memSize), 0)
        << x0 << "," << y0 << " - " << x1 << "," << y1;
  }
}

// The state DrawLine jumps to must be the one the stepper reaches step by step, up to
// lines 2^32 long, where the products outgrow 64 bits (and 32-bit targets have no
// 128-bit type). One step from the state at k must give the state at k + 1.
TEST(Lines, StepperStateAtAnyStepIsTheSteppedOne) {
  // One step: move minor while err >= 0, subtracting 2*d each time, then add 2*dm.
  auto step = [](LineState s, int64_t d, int64_t dm) {
    for (; s.err >= 0; s.err -= 2 * d) ++s.minor;
    s.err += 2 * dm;
    return s;
  };
  // From the start, every step of short lines.
  for (int64_t d = 1; d <= 40; ++d) {
    for (int64_t dm = 0; dm <= d; ++dm) {
      // This starts at minor 0 and err 2*dm - d, the same start ReferenceLine uses.
      LineState s{0, 2 * dm - d};
      // k runs to d + 1, one past the far end point.
      for (int64_t k = 0; k <= d + 1; ++k) {
        LineState at = LineStateAt(d, dm, k);
        ASSERT_EQ(at.minor, s.minor) << d << " " << dm << " " << k;
        ASSERT_EQ(at.err, s.err) << d << " " << dm << " " << k;
        s = step(s, d, dm);
      }
    }
  }
  // Anywhere along the longest lines.
  const int64_t kMax = 4294967295;  // |2147483647 - (-2147483648)|
  const std::pair<int64_t, int64_t> lines[] = {
      {kMax, kMax}, {kMax, kMax - 1}, {kMax, 1}, {kMax, 0}, {kMax, 2147483648}, {kMax - 1, 2147483647}, {3000000001, 1999999999}};
  uint64_t seed = 99;
  for (auto [d, dm] : lines) {
    // The steps checked are both ends, the middle and 200 random steps in 1..d.
    std::vector<int64_t> ks = {1, 2, d / 2, d / 2 + 1, d - 1, d};
    for (int i = 0; i < 200; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      ks.push_back(static_cast<int64_t>((seed >> 16) % static_cast<uint64_t>(d)) + 1);
    }
    for (int64_t k : ks) {
      LineState at = LineStateAt(d, dm, k), next = LineStateAt(d, dm, k + 1);
      // At every checked step the error must lie in [2*dm - 2*d, 2*dm).
      ASSERT_GE(at.err, 2 * dm - 2 * d) << d << " " << dm << " " << k;
      ASSERT_LT(at.err, 2 * dm) << d << " " << dm << " " << k;
      LineState stepped = step(at, d, dm);
      ASSERT_EQ(next.minor, stepped.minor) << d << " " << dm << " " << k;
      ASSERT_EQ(next.err, stepped.err) << d << " " << dm << " " << k;
    }
    EXPECT_EQ(LineStateAt(d, dm, d).minor, dm) << "the last step is the far end point";
  }
}

TEST(Framebuffer, PixelFormats) {
  EXPECT_EQ(gfx::PixelSizeForBits(8), 1u);
  EXPECT_EQ(gfx::PixelSizeForBits(15), 2u);
  EXPECT_EQ(gfx::PixelSizeForBits(16), 2u);
  EXPECT_EQ(gfx::PixelSizeForBits(24), 3u);
  EXPECT_EQ(gfx::PixelSizeForBits(32), 4u);
  // 12 bits has no packing and gives 0.
  EXPECT_EQ(gfx::PixelSizeForBits(12), 0u);
}

TEST(Framebuffer, SimulatedScreenIsASharedFile) {
  // Under TempRoot, fbInit's device is a file, read back with root.read("/dev/fb0"), and its
  // commands are recorded by root.runner().
  TempRoot root;
  FbPtr fb(fbInit());
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->width, 800);
  EXPECT_EQ(fb->height, 480);
  EXPECT_EQ(fb->pixelSize, 4u);
  // The sizes are 3200 = 800 * 4 and 1536000 = 3200 * 480.
  EXPECT_EQ(fb->lineLength, 3200u);
  EXPECT_EQ(fb->memSize, 1536000u);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info,
                                 "Screen Size x: 800, y: 480, Pixel Size 4 Line size: 3200, Mem size: 1536000"));
  auto history = root.runner().History();
  ASSERT_FALSE(history.empty());
  // The first command writes the cursor-hide sequence to /dev/tty0.
  EXPECT_NE(history[0].find("[?25l' >/dev/tty0"), std::string::npos);

  // This draws row 479 across all 800 columns. Its last pixel is the file's last 4 bytes: 30, 20,
  // 10, 0, in blue-first order.
  DrawHorizontalLine(0, 479, 800, 10, 20, 30, fb.get(), 0);
  fbRealize(fb.get());
  std::string raw = root.read("/dev/fb0");
  ASSERT_EQ(raw.size(), 1536000u);
  EXPECT_EQ(raw.substr(1536000 - 4), std::string("\x1e\x14\x0a\x00", 4));
}

TEST(Framebuffer, MissingDeviceIsRefusedWithItsMessage) {
  platform::StartCapture();
  EXPECT_EQ(gfx::fbInitDevice("/nonexistent/fb0"), nullptr);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "Unable to read framebuffer device: /nonexistent/fb0"));
  // A plain file has no screen information.
  EXPECT_EQ(gfx::fbInitDevice("/proc/self/stat"), nullptr);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "Unable to read screen info."));
  platform::StopCapture();
}

}  // namespace
