// Any bytes as text: the decoder always advances by 1 to 4 bytes and yields only
// well-formed code points; drawing and measuring accept anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "gfx/text.h"
#include "gfx/utf8.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // This runs once per process; the font loads only when the file is readable, so the run also
  // goes on where it is absent.
  static FrameBuffer* fb = [] {
    platform::SetSyslogEnabled(false);
    platform::SetTraceEnabled(false);
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (access(font, R_OK) == 0) TTFLoad(font, 14, 0);
    return gfx::fbCreateInMemory(64, 32, 4);
  }();
  size_t pos = 0;
  int valid = 0;
  uint32_t cp = 0;
  while (true) {
    size_t before = pos;
    int r = utf8_get_next_char(data, size, &pos, &valid, &cp);
    // A return of -1 ends the walk, and it is accepted only once pos has reached size; earlier it
    // aborts.
    if (r == -1) {
      if (before < size) abort();
      break;
    }
    if (r != 1 || pos <= before || pos - before > 4 || pos > size) abort();
    if (valid) {
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) abort();
      size_t n = pos - before;
      // This is the shortest length for the code point: for example, U+00E9 needs 2 bytes, so a
      // 3-byte form of it aborts.
      size_t need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
      if (n != need) abort();  // never an overlong form
    } else if (cp != 0) {
      abort();
    }
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  // The text is cut to 200 bytes. The y offset size % 70 - 10 runs from -10 to 59, so much of it
  // falls off the 32-row buffer.
  if (text.size() > 200) text.resize(200);
  putString(0, static_cast<int>(size % 70) - 10, 20, text.c_str(), 255, 255, 255, fb, size & 1, size & 2, size & 4, 0);
  getStringSpace(0, text.c_str());
  return 0;
}
