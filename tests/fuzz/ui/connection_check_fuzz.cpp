// Output of the connection check and of the update scripts, any bytes: parsed without
// reading past a line, the texts within their slots, the verdicts in range.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ui/system_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogsOnce();
  const std::string text(reinterpret_cast<const char*>(data), size);
  ConnectionCheck c = ParseConnectionCheck(text, "01.004", "001.004");
  if (c.text.size() > 31 || c.updateAvailable > 2) __builtin_trap();
  if (c.fwRequiredMajor < 0 || c.fwRequiredMajor > 999 || c.fwRequiredMinor < 0 || c.fwRequiredMinor > 999)
    __builtin_trap();
  ScriptVerdict v = ParseGetpackOutput(text);
  if (v.message.size() > 127) __builtin_trap();
  return 0;
}
