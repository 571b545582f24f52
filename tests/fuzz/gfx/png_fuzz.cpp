// Any bytes as a page picture: refused or drawn, never outside the buffers.
// Half of the inputs are taken as a file as they are; the other half are wrapped into
// a well-formed PNG (header fields from the first bytes, the rest compressed as the
// image data) so the fuzzer reaches the row decoding and the copy without a corpus.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/png_image.h"
#include "platform/log.h"

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t n) {
  Put32(out, static_cast<uint32_t>(n));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  Put32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(n + 4))));
}

std::vector<uint8_t> WrapAsPng(const uint8_t* data, size_t size) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13] = {};
  // Width and height 1..1023, colour type and depth from the fuzzer (mostly RGBA 8).
  uint32_t w = 1 + ((data[0] | (data[1] << 8)) & 0x3FF), h = 1 + ((data[2] | (data[3] << 8)) & 0x3FF);
  uint8_t depth = data[4] & 0x80 ? static_cast<uint8_t>(1 << (data[4] & 7)) : 8;
  uint8_t colour = data[4] & 0x40 ? static_cast<uint8_t>(data[5] & 7) : 6;
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  ihdr[8] = depth;
  ihdr[9] = colour;
  ihdr[12] = data[5] >> 7;  // interlace
  Chunk(png, "IHDR", ihdr, sizeof ihdr);
  uLongf zlen = compressBound(static_cast<uLong>(size - 6));
  std::vector<uint8_t> z(zlen);
  if (compress2(z.data(), &zlen, data + 6, static_cast<uLong>(size - 6), 1) == Z_OK) Chunk(png, "IDAT", z.data(), zlen);
  Chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrameBuffer* fb32 = [] {
    platform::SetSyslogEnabled(false);
    platform::SetTraceEnabled(false);
    return gfx::fbCreateInMemory(800, 480, 4);
  }();
  static FrameBuffer* fb16 = gfx::fbCreateInMemory(800, 480, 2);
  if (size < 1) return 0;
  // The first byte picks the screen, the target, a corner offset and the wrapping.
  uint8_t pick = data[0];
  FrameBuffer* fb = pick & 1 ? fb16 : fb32;
  int x = (pick >> 2) & 3 ? ((pick >> 2) & 3) * 300 - 400 : 0;
  ++data;
  --size;
  if ((pick & 0x80) && size >= 6) {
    std::vector<uint8_t> png = WrapAsPng(data, size);
    gfx::LoadPngBytes(fb, "fuzz.png", png.data(), png.size(), x, x / 2, pick & 2);
  } else {
    gfx::LoadPngBytes(fb, "fuzz.png", data, size, x, x / 2, pick & 2);
  }
  return 0;
}
