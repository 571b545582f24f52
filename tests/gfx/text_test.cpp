// UTF-8 decoding, text blending, fonts in their slots and the glyph cache.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx/text.h"
#include "gfx/utf8.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Releases an in-memory frame buffer through gfx::fbRelease when an FbPtr goes out of scope.
struct FbDeleter {
  void operator()(FrameBuffer* fb) const { gfx::fbRelease(fb); }
};
using FbPtr = std::unique_ptr<FrameBuffer, FbDeleter>;

TEST(Utf8, DecoderTable) {
  struct Case {
    std::string bytes;
    int valid;
    uint32_t cp;
    size_t advance;
  } cases[] = {
      {"A", 1, 0x41, 1},
      {"\x7f", 1, 0x7F, 1},
      {"\xc3\xa9", 1, 0xE9, 2},
      {"\xc3", 0, 0, 1},                  // lead byte at the end
      {"\xc3\x41", 0, 0, 1},              // not a continuation
      {"\x80", 0, 0, 1},                  // lone continuation
      {"\xc1\xbf", 0, 0, 1},              // overlong lead
      {"\xf5\x80\x80\x80", 0, 0, 1},      // beyond U+10FFFF
      {"\xe2\x82\xac", 1, 0x20AC, 3},     // euro sign
      {"\xe0\x80\x80", 0, 0, 1},          // overlong three-byte form
      {"\xe0\xa0\x80", 1, 0x800, 3},
      {"\xed\xa0\x80", 0, 0, 1},          // surrogate
      {"\xed\x9f\xbf", 1, 0xD7FF, 3},
      {"\xe2\x82", 0, 0, 2},              // third byte missing
      {"\xe2\x82\x41", 0, 0, 2},
      {"\xf0\x9f\x98\x80", 1, 0x1F600, 4},
      {"\xf0\x90\x80", 0, 0, 3},          // fourth byte missing
      {"\xf0\x8f\xbf\xbf", 0, 0, 1},      // overlong four-byte form
      {"\xf4\x8f\xbf\xbf", 1, 0x10FFFF, 4},
      {"\xf4\x90\x80\x80", 0, 0, 1},
      {"\xf0\x90\x41", 0, 0, 2},
  };
  // Each case decodes from offset 0 with sentinels in valid and cp, so an output the decoder
  // leaves unwritten shows as a mismatch; every call must return 1.
  for (const auto& c : cases) {
    size_t pos = 0;
    int valid = -5;
    uint32_t cp = 99;
    auto* s = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(utf8_get_next_char(s, c.bytes.size(), &pos, &valid, &cp), 1) << c.bytes;
    EXPECT_EQ(valid, c.valid) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
    EXPECT_EQ(pos, c.advance) << c.bytes;
  }
  // At the end of input (pos 3 of 3) the call returns -1 and still writes cp 0 and valid 1,
  // overwriting the 7 and 0 set here.
  size_t pos = 3;
  int valid = 0;
  uint32_t cp = 7;
  EXPECT_EQ(utf8_get_next_char(reinterpret_cast<const unsigned char*>("abc"), 3, &pos, &valid, &cp), -1);
  EXPECT_EQ(cp, 0u);
  EXPECT_EQ(valid, 1);
}

// The expectations fit pixel + (colour − pixel) × coverage / 255, with arguments (pixel, coverage,
// colour): 0 + 150 × 128 / 255 ≈ 75.3 gives 75.
TEST(TextBlend, CoverageTimesComponent) {
  using gfx::BlendComponent;
  EXPECT_EQ(BlendComponent(0, 128, 255), 128);    // white at half coverage over black
  EXPECT_EQ(BlendComponent(200, 255, 0), 0);      // black at full coverage
  EXPECT_EQ(BlendComponent(77, 0, 255), 77);      // no coverage keeps the pixel
  EXPECT_EQ(BlendComponent(0, 128, 150), 75);     // orange's green: not 128 & 150 = 128
  EXPECT_EQ(BlendComponent(255, 255, 250), 250);
  EXPECT_EQ(BlendComponent(255, 128, 255), 255);
}


// Fonts load once for the whole suite and are unloaded after it; each test ends with the glyph
// cache switched back on, since some tests turn it off.
class TextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::SetRoot("");
    platform::SetSyslogEnabled(false);
    gfx::LoadScreenFonts(true);
  }
  static void TearDownTestSuite() { gfx::TTFUnloadAll(); }
  void TearDown() override { gfx::SetGlyphCacheEnabled(true); }

  // Fills every pixel from its coordinates (x, y, x XOR y, each cut to 8 bits), so blending over
  // it depends on the position, not on a flat background.
  static FbPtr Gradient(uint32_t ps) {
    FbPtr fb(gfx::fbCreateInMemory(800, 480, ps));
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 800; ++x)
        PackPixel(fb.get(), fb->drawBuffer + y * fb->lineLength + x * ps, uint8_t(x), uint8_t(y), uint8_t(x ^ y));
    return fb;
  }
};

TEST_F(TextTest, AllSlotsLoad) {
  for (const auto& s : gfx::kScreenFonts) EXPECT_TRUE(gfx::FontSlotLoaded(s.slot)) << s.slot;
  EXPECT_FALSE(gfx::FontSlotLoaded(3));
}

TEST_F(TextTest, WholeTextCacheStaysBoundedWhileValuesChange) {
  // A frequency caption that changes for hours: every value a new text of the largest font.
  FbPtr fb = Gradient(4);
  const int slot = gfx::kScreenFonts[0].slot;
  int largest = 0;
  for (const auto& s : gfx::kScreenFonts)
    if (s.size > largest) largest = s.size;
  // big ends up as the last kScreenFonts slot whose size equals the largest.
  int big = slot;
  for (const auto& s : gfx::kScreenFonts)
    if (s.size == largest) big = s.slot;
  char text[32];
  const size_t before = gfx::CachedTextBytes();  // other slots' texts, if any
  size_t most = 0;
  for (int i = 0; i < 3000; ++i) {
    // The fields cycle with periods of 29, 1000 and 1000 steps, so most of the 3000 captions
    // differ from every earlier one; e.g. i = 1 gives 02.007.013.
    snprintf(text, sizeof text, "%02d.%03d.%03d", 1 + i % 29, (i * 7) % 1000, (i * 13) % 1000);
    putString(big, 10, 100, text, 250, 250, 250, fb.get(), 0, 0, 0, 0);
    most = std::max(most, gfx::CachedTextBytes());
  }
  EXPECT_GT(most, before);
  // The peak may grow above what other slots already hold, but by no more than 1 MiB.
  EXPECT_LE(most, before + (size_t{1} << 20));

  // The value stops changing: the old values are let go, what is drawn now stays.
  for (int i = 0; i < 6000; ++i) {
    putString(big, 10, 100, "14.070.000", 250, 250, 250, fb.get(), 0, 0, 0, 0);
    putString(slot, 10, 300, "FORWARD", 250, 250, 250, fb.get(), 0, 0, 0, 0);
  }
  const size_t now = gfx::CachedTextBytes();
  EXPECT_GT(now, 0u);
  // After 6000 repeats of only two texts, the cache must have shrunk below a tenth of its peak.
  EXPECT_LT(now, most / 10) << "old values still held";
  // Exactly what the two texts drawn now take in an empty cache.
  gfx::TTFUnloadAll();
  gfx::LoadScreenFonts(true);
  putString(big, 10, 100, "14.070.000", 250, 250, 250, fb.get(), 0, 0, 0, 0);
  putString(slot, 10, 300, "FORWARD", 250, 250, 250, fb.get(), 0, 0, 0, 0);
  EXPECT_EQ(now, gfx::CachedTextBytes()) << "old values still held";
}

TEST_F(TextTest, CachedAndUncachedGiveTheSamePixelsAndWidths) {
  const char* texts[] = {"FORWARD",  "14.070MHz", "PA1:32.5°C   P2:30.1°C", "Loading ... 7",
                         "Att 2dB",  "ÄÖÜ ñ €",  "bad \xff\xc3 bytes\xe2\x82", ""};
  // Inside, then over each edge: the whole-text cache must clip exactly like the glyphs
  // (and near the top and left, where the pen's arithmetic differs, draw them instead).
  const int columns[] = {13, 313, -25, 770};
  const int edgeRows[] = {0, 4, 478, 495, -3};
  // Every check runs for 4, 3 and 2 bytes per pixel and for each screen font, with fresh gradient
  // buffers per font.
  for (uint32_t ps : {4u, 3u, 2u}) {
    for (const auto& s : gfx::kScreenFonts) {
      FbPtr a = Gradient(ps), b = Gradient(ps);
      // Draws t at (x, y) with the cache off into a and on into b, and compares the two widths
      // measured in the same modes.
      auto both = [&](int x, int y, const char* t) {
        gfx::SetGlyphCacheEnabled(false);
        putString(s.slot, x, y, t, 250, 150, 0, a.get(), 0, 0, 0, 0);
        int wa = getStringSpace(s.slot, t);
        gfx::SetGlyphCacheEnabled(true);
        putString(s.slot, x, y, t, 250, 150, 0, b.get(), 0, 0, 0, 0);
        int wb = getStringSpace(s.slot, t);
        EXPECT_EQ(wa, wb) << "slot " << s.slot << " " << t;
      };
      for (int x : columns) {  // the second and later columns draw from the cache
        int y = 30;
        for (const char* t : texts) {
          both(x, y, t);
          // Successive texts of a column sit one font size plus 10 apart.
          y += s.size + 10;
        }
        for (int edgeY : edgeRows) both(x, edgeY, texts[2]);
      }
      EXPECT_EQ(memcmp(a->drawBuffer, b->drawBuffer, a->memSize), 0) << "slot " << s.slot << " pixel size " << ps;
    }
  }
}

TEST_F(TextTest, WhiteTextOverBlackAndMeasuring) {
  FbPtr fb(gfx::fbCreateInMemory(800, 480, 4));
  // An empty string measures 0 and leaves the zeroed buffer untouched.
  EXPECT_EQ(getStringSpace(9, ""), 0);
  putString(9, 300, 400, "", 255, 255, 255, fb.get(), 0, 0, 0, 0);
  for (uint32_t i = 0; i < fb->memSize; ++i) ASSERT_EQ(fb->drawBuffer[i], 0);

  int w = getStringSpace(9, "Loading ...10");
  EXPECT_GT(w, 150);
  EXPECT_LT(w, 250);
  putString(9, 300, 400, "Loading ...10", 255, 255, 255, fb.get(), 0, 0, 0, 0);
  int minX = 800, maxX = -1, minY = 480, maxY = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x) {
      const uint8_t* p = fb->drawBuffer + y * fb->lineLength + x * 4;
      if (!p[0]) continue;
      // White over black at any coverage gives equal colour bytes and leaves the fourth byte at 0.
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[3] == 0) << "white blends to grey";
      minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  // The box must start at the pen's x, end within the measured width, and straddle the baseline at
  // y 400: its bottom below 400 but above 412, its top above 380.
  EXPECT_GE(minX, 300);
  EXPECT_LE(maxX, 300 + w);
  EXPECT_GT(maxY, 400) << "the g hangs below the baseline";
  EXPECT_LT(maxY, 412);
  EXPECT_LT(minY, 380) << "capitals rise above the baseline";
}

TEST_F(TextTest, AnyBytesAnyPlaceStayInsideTheBuffer) {
  FbPtr fb(gfx::fbCreateInMemory(40, 20, 4));
  std::string junk;
  // Bytes 1 to 255 only; a zero would end the C string early.
  for (int i = 1; i < 256; ++i) junk += char(i);
  // Eight combinations of the trailing flag arguments, each drawn at positions partly or wholly
  // outside the 40×20 buffer, including coordinates near the int limits.
  for (int flags = 0; flags < 8; ++flags)
    for (auto [x, y] : {std::pair{-30, 5}, {35, 19}, {0, 0}, {10, 60}, {-2000000000, 2000000000}, {39, 25}})
      putString(9, x, y, junk.c_str(), 255, 255, 255, fb.get(), flags & 1, flags & 2, flags & 4, flags & 1);
  EXPECT_GT(getStringSpace(9, junk.c_str()), 0);

  // Past the right edge the text is cut, not continued on the next row.
  FbPtr row(gfx::fbCreateInMemory(40, 40, 4));
  // Drawn at x 30 in a 40-pixel-wide buffer, the text overruns the right edge; columns 0 to 24 of
  // every row must stay black, so nothing spills into the start of the next row.
  putString(9, 30, 30, "WWWW", 255, 255, 255, row.get(), 0, 0, 0, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 25; ++x) ASSERT_EQ(row->drawBuffer[y * row->lineLength + x * 4], 0) << x << "," << y;
  // Slot 3 is unloaded and 25 is out of range; both calls must simply return.
  putString(3, 0, 10, "empty slot", 255, 255, 255, fb.get(), 0, 0, 0, 0);
  putString(25, 0, 10, "no such slot", 255, 255, 255, fb.get(), 0, 0, 0, 0);
  EXPECT_EQ(getStringSpace(-1, "x"), 0);
}

TEST_F(TextTest, SeveralThreadsDrawAtOnce) {
  std::vector<FbPtr> fbs;
  for (int i = 0; i < 4; ++i) fbs.emplace_back(gfx::fbCreateInMemory(200, 60, 4));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) {
        // Threads 0 and 2 both draw slot 6 at the same place, so their buffers must end up
        // identical; the measure on slot 0 adds concurrent cache lookups.
        putString(i % 2 ? 8 : 6, 5, 40, "TX 14.070MHz ÄÖ", 255, 255, 255, fbs[i].get(), 0, 0, 0, 0);
        getStringSpace(0, "ENTER");
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(memcmp(fbs[0]->drawBuffer, fbs[2]->drawBuffer, fbs[0]->memSize), 0);
}

TEST(Fonts, MissingFontIsLoggedAndTheSlotDrawsNothing) {
  platform::SetRoot("");
  platform::StartCapture();
  TTFLoad("/nonexistent/font.ttf", 20, 15);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info, "Loading face: filename=/nonexistent/font.ttf"));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "FreeType: file error"));
  // /proc/self/stat exists but is not a font, giving FreeType's format error instead of the file
  // error.
  TTFLoad("/proc/self/stat", 20, 15);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "FreeType: file format not supported"));
  // Neither failed load leaves slot 15 loaded, and measuring on it gives 0.
  EXPECT_FALSE(gfx::FontSlotLoaded(15));
  EXPECT_EQ(getStringSpace(15, "abc"), 0);
  platform::StopCapture();
}

}  // namespace
