// Page pictures: what is accepted, what is refused and what lands in the buffer.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "gfx/png_image.h"
#include "png_writer.h"
#include "support/temp_root.h"

namespace {

struct FbDeleter {
  void operator()(FrameBuffer* fb) const { gfx::fbRelease(fb); }
};
using FbPtr = std::unique_ptr<FrameBuffer, FbDeleter>;

// Each test gets an 800x480 4-byte buffer with background 0x55 and drawBuffer 0x66, so every
// getPng write shows. base_ omits the .png that the logged names carry.
class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fb_.reset(gfx::fbCreateInMemory(800, 480, 4));
    memset(fb_->background, 0x55, fb_->memSize);
    memset(fb_->drawBuffer, 0x66, fb_->memSize);
    base_ = root_.dir() + "/pic";
  }
  // This scans all memSize bytes for the 0x55 fill.
  bool BackgroundUntouched() const {
    for (uint32_t i = 0; i < fb_->memSize; ++i)
      if (fb_->background[i] != 0x55) return false;
    return true;
  }
  TempRoot root_;
  FbPtr fb_;
  std::string base_;
};

TEST_F(PngTest, RefusalsAreLoggedAndLeaveTheBufferAlone) {
  struct Case {
    const char* what;
    int w, h, colorType, depth;
    const char* message;
  } cases[] = {
      {"one pixel too wide", 801, 1, PNG_COLOR_TYPE_RGBA, 8, "pic.png image has 801 cols not 800"},
      {"one row too high", 1, 481, PNG_COLOR_TYPE_RGBA, 8, "pic.png image has 481 rows not 480"},
      {"RGB without alpha", 4, 4, PNG_COLOR_TYPE_RGB, 8, "pic.png image has 8 pixels not 4 or color_type is 2 not 6"},
      {"16-bit", 4, 4, PNG_COLOR_TYPE_RGBA, 16, "pic.png image has 16 pixels not 4 or color_type is 6 not 6"},
      {"grey", 4, 4, PNG_COLOR_TYPE_GRAY, 8, "pic.png image has 8 pixels not 4 or color_type is 0 not 6"},
  };
  for (const auto& c : cases) {
    // The pixel bytes are w * h * channels * depth / 8: for example, 4x4 RGBA at depth 16 is 128
    // bytes.
    int channels = c.colorType == PNG_COLOR_TYPE_RGBA ? 4 : c.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<uint8_t> px(size_t(c.w) * c.h * channels * c.depth / 8, 0xFF);
    ASSERT_TRUE(WriteTestPng(base_ + ".png", c.w, c.h, c.colorType, c.depth, px));
    platform::ClearCapture();
    // The last argument 1 targets the background, which must stay all 0x55 after each refusal.
    EXPECT_FALSE(getPng(fb_.get(), base_.c_str(), 0, 0, 1)) << c.what;
    EXPECT_TRUE(platform::Captured(platform::LogKind::Error, c.message)) << c.what;
    EXPECT_TRUE(BackgroundUntouched()) << c.what;
  }
}

TEST_F(PngTest, BrokenFilesAreRefused) {
  auto px = SolidRgba(100, 100, 200, 100, 50, 255);
  // The varying red byte keeps the compressed data long, so cuts at 20 bytes and at half land in
  // the header and in the image data.
  for (int i = 0; i < 100 * 100; ++i) px[i * 4] = uint8_t(i * 7);  // something that does not compress away
  ASSERT_TRUE(WriteTestPng(base_ + ".png", 100, 100, PNG_COLOR_TYPE_RGBA, 8, px));
  std::ifstream in(base_ + ".png", std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), {});

  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"not a PNG", "GIF89a this is not a picture", "image is not a PNG file"},
      {"shorter than a signature", "\x89PNG", "image is not a PNG file"},
      {"header cut", good.substr(0, 20), "error during init_io"},
      {"data cut", good.substr(0, good.size() / 2), "error during reading image"},
      {"data corrupt", good.substr(0, 120) + std::string(200, 'x') + good.substr(320), "error during"},
  };
  // The corrupt case overwrites bytes 120..319 with 'x', and the shared prefix "error during"
  // matches whichever stage fails.
  for (const auto& c : cases) {
    std::ofstream(base_ + ".png", std::ios::binary) << c.bytes;
    platform::ClearCapture();
    EXPECT_FALSE(getPng(fb_.get(), base_.c_str(), 0, 0, 1)) << c.what;
    EXPECT_TRUE(platform::Captured(platform::LogKind::Error, c.message)) << c.what;
    EXPECT_TRUE(BackgroundUntouched()) << c.what;
  }
  platform::ClearCapture();
  // The log names the missing file only after its last slash.
  EXPECT_FALSE(getPng(fb_.get(), (root_.dir() + "/missing").c_str(), 0, 0, 1));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "missing.png image could not be opened"));
}

TEST_F(PngTest, SmallPictureIsCopiedOpaqueAtTheTopLeft) {
  auto px = SolidRgba(3, 2, 10, 20, 30, 0);  // alpha 0 is still copied
  ASSERT_TRUE(WriteTestPng(base_ + ".png", 3, 2, PNG_COLOR_TYPE_RGBA, 8, px));
  ASSERT_TRUE(getPng(fb_.get(), base_.c_str(), 0, 0, 1));
  // Row 1, x 2 is the last pixel of the 3x2 picture: blue, green, red, then a zero byte. The next
  // pixel keeps 0x55.
  const uint8_t* p = fb_->background + 1 * fb_->lineLength + 2 * 4;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{30, 20, 10, 0, 0x55, 0x55, 0x55, 0x55}));
  // Row 2 lies below the picture.
  EXPECT_EQ(fb_->background[2 * fb_->lineLength], 0x55);
  EXPECT_EQ(fb_->screen[0], 0) << "target 1 shows nothing";

  // Target 0 writes drawBuffer and shows it, so screen x 3 of row 0 keeps the 0x66 fill.
  ASSERT_TRUE(getPng(fb_.get(), base_.c_str(), 0, 0, 0));
  EXPECT_EQ(fb_->screen[0], 30) << "target 0 draws into drawBuffer and shows it";
  EXPECT_EQ(fb_->screen[3 * 4], 0x66);
}

// A picture is read and decoded once: later loads come from memory even when the file
// has gone, and what is kept is the picture in the screen's packing.
TEST_F(PngTest, PictureIsDecodedOnceAndKept) {
  auto px = SolidRgba(4, 3, 10, 20, 30, 255);
  ASSERT_TRUE(WriteTestPng(base_ + ".png", 4, 3, PNG_COLOR_TYPE_RGBA, 8, px));
  // The cache size is compared with its value before this preload, not with zero.
  const size_t before = gfx::PictureCacheBytes();
  // The count is 1 because the missing file is skipped.
  EXPECT_EQ(gfx::PreloadPictures(fb_.get(), {base_.c_str(), (root_.dir() + "/missing").c_str()}), 1u);
  // The kept bytes grow by 4 * 3 * 4 = 48: width, height and 4 bytes a pixel.
  EXPECT_EQ(gfx::PictureCacheBytes(), before + 4 * 3 * 4);
  std::filesystem::remove(base_ + ".png");
  // The file is gone, yet the load at 1,1 succeeds from memory.
  ASSERT_TRUE(getPng(fb_.get(), base_.c_str(), 1, 1, 1));
  // Picture pixel 3,2 lands at 4,3.
  const uint8_t* p = fb_->background + 3 * fb_->lineLength + 4 * 4;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{30, 20, 10, 0, 0x55, 0x55, 0x55, 0x55}));
  // There is no growth, because the second load reuses the kept copy.
  EXPECT_EQ(gfx::PictureCacheBytes(), before + 4 * 3 * 4);
  // A screen of another packing gets its own copy.
  FbPtr fb16(gfx::fbCreateInMemory(800, 480, 2));
  // The 2-byte screen has no kept copy in its packing and the file is gone, so the load is
  // refused.
  EXPECT_FALSE(getPng(fb16.get(), base_.c_str(), 0, 0, 1));
}

TEST_F(PngTest, OffsetPictureIsCutAtTheEdges) {
  auto px = SolidRgba(10, 10, 1, 2, 3, 255);
  ASSERT_TRUE(WriteTestPng(base_ + ".png", 10, 10, PNG_COLOR_TYPE_RGBA, 8, px));
  // At 795,475 only a 5x5 corner fits, and the buffer's last pixel gets blue 3.
  ASSERT_TRUE(getPng(fb_.get(), base_.c_str(), 795, 475, 1));
  // At -5,-5, screen 0,0 shows picture pixel 5,5, and screen x 5 lies past the picture's right
  // edge, so it stays 0x55.
  ASSERT_TRUE(getPng(fb_.get(), base_.c_str(), -5, -5, 1));
  EXPECT_EQ(fb_->background[fb_->memSize - 4], 3);
  EXPECT_EQ(fb_->background[0], 3);
  EXPECT_EQ(fb_->background[5 * 4], 0x55);
}

TEST_F(PngTest, TwoBytePixelsAreConverted) {
  FbPtr fb16(gfx::fbCreateInMemory(800, 480, 2));
  auto px = SolidRgba(2, 1, 255, 0, 0, 255);
  ASSERT_TRUE(WriteTestPng(base_ + ".png", 2, 1, PNG_COLOR_TYPE_RGBA, 8, px));
  ASSERT_TRUE(getPng(fb16.get(), base_.c_str(), 0, 0, 1));
  // Red 255 packs to 0xF800, stored as 00 F8 for each of the 2 pixels. Byte 5 is the third pixel's
  // high byte, outside the picture, so it is still 0.
  EXPECT_EQ(fb16->background[0], 0x00);
  EXPECT_EQ(fb16->background[1], 0xF8);
  EXPECT_EQ(fb16->background[3], 0xF8);
  EXPECT_EQ(fb16->background[5], 0x00);
}

}  // namespace
