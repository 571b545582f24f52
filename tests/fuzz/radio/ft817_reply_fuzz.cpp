// Any bytes as FT-817 replies: five at a time through the reply decoder.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "radio/ft817.h"
#include "support/works_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TestWorks* w = [] {
    QuietLogsOnce();
    return new TestWorks;
  }();
  for (size_t i = 0; i + 5 <= size; i += 5) {
    lastCommandSent = (data[i] & 1) ? kFt817ReadFreqMode : 0;
    const uint32_t before = (*w)->catFrequency;
    if (DecodeCatSerialCmd(**w, data + i, 5) == 0 && (*w)->catFrequency != before) __builtin_trap();
    if ((*w)->catFrequency > 999999990u) __builtin_trap();  // four BCD pairs in 10 Hz steps
  }
  return 0;
}
