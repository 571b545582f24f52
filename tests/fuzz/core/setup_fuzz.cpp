// setup.txt text of any bytes: parsed, checked, rendered; never a crash or a write
// outside a field.
#include <cstdint>
#include <string>

#include "core/setup.h"
#include "core/works.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogsOnce();
  static SetupRecord setup;
  static Works works;
  works.setup = &setup;
  initSetup(works);
  ParseSetupText(works, std::string(reinterpret_cast<const char*>(data), size));
  VerifyTemperature(works);
  std::string out = RenderSetupText(works);
  // Whatever came in, what goes out is one line per key and reads back the same.
  static Works again;
  static SetupRecord setup2;
  again.setup = &setup2;
  initSetup(again);
  ParseSetupText(again, out);
  if (RenderSetupText(again) != out) __builtin_trap();
  return 0;
}
