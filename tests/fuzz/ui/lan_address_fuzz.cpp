// Address texts come from /etc/network/interfaces: any bytes split into at most four
// octets and give back a dotted text that splits into the same octets; the menu
// shows them without overrunning its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/works_fixture.h"
#include "ui/lan_params.h"
#include "ui/menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogsOnce();
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  uint8_t o[4] = {};
  if (SplitAddr(text.c_str(), o)) {
    char dotted[20];
    SplitAddrInv(dotted, sizeof dotted, o);
    uint8_t back[4] = {};
    if (!SplitAddr(dotted, back) || memcmp(o, back, 4) != 0) abort();
    static TestWorks w;
    for (int i = 0; i < 4; ++i) IP.octets[i] = o[i];
    char out[12];
    LoadParameterMenu(*w, out, sizeof out, 18, 0);
    if (strnlen(out, sizeof out) >= sizeof out) abort();
  }
  return 0;
}
