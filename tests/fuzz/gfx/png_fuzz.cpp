// Any bytes as a page picture: refused or drawn, never outside the buffers.
#include <cstddef>
#include <cstdint>

#include "gfx/png_image.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FrameBuffer* fb32 = [] {
    platform::SetSyslogEnabled(false);
    platform::SetTraceEnabled(false);
    return gfx::fbCreateInMemory(800, 480, 4);
  }();
  static FrameBuffer* fb16 = gfx::fbCreateInMemory(800, 480, 2);
  // The first byte picks the screen, the target and a corner offset.
  if (size < 1) return 0;
  uint8_t pick = data[0];
  FrameBuffer* fb = pick & 1 ? fb16 : fb32;
  int x = (pick >> 2) & 3 ? ((pick >> 2) & 3) * 300 - 400 : 0;
  gfx::LoadPngBytes(fb, "fuzz.png", data + 1, size - 1, x, x / 2, pick & 2);
  return 0;
}
