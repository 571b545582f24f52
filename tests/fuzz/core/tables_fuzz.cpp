// config.txt, the fan curves and filter.txt from any bytes.
#include <cstdint>
#include <string>

#include "core/config_files.h"
#include "core/works.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogsOnce();
  static SetupRecord setup;
  static Works works;
  works.setup = &setup;
  std::string text(reinterpret_cast<const char*>(data), size);
  ParseConfigText(works, text);
  // The curve index is size % 3, taken from the input length, so curves 0 to 2 are all reached
  // while every byte still goes to the text.
  ParseVentolaText(works, static_cast<int>(size % 3), text);
  ParseFilterText(works, text);
  // SearchK runs after all three parsers, at zero and at the largest 32-bit frequency among
  // others.
  for (uint32_t f : {0u, 1800000u, 14070000u, 0xFFFFFFFFu}) {
    works.frequency = f;
    for (int t = 0; t < 5; ++t) (void)SearchK(works, t);
  }
  return 0;
}
