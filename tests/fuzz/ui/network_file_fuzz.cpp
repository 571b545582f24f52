// The network configuration file of any bytes: read, saved with the octets the menu
// would edit, read again. The second read must give the same octets, a second save the
// same text, and every line that is not an address line must come out unchanged.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ui/lan_params.h"

namespace {
bool Same(const LanOctets& a, const LanOctets& b) {
  return !memcmp(a.ip, b.ip, 4) && !memcmp(a.netmask, b.netmask, 4) && !memcmp(a.gateway, b.gateway, 4) &&
         !memcmp(a.dns, b.dns, 4) && a.gatewayNone == b.gatewayNone && a.dnsNone == b.dnsNone;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogsOnce();
  const std::string text(reinterpret_cast<const char*>(data), size);
  LanFileValues v = ParseNetworkFile(text);
  for (const std::string* s : {&v.ip, &v.netmask, &v.gateway, &v.dns})
    if (s->size() > 31) __builtin_trap();
  LanOctets o = OctetsFromValues(v);
  std::string saved = RenderNetworkFile(text, o);
  LanOctets back = OctetsFromValues(ParseNetworkFile(saved));
  if (!Same(o, back)) __builtin_trap();
  if (RenderNetworkFile(saved, back) != saved) __builtin_trap();
  // Lines are kept: the saved file has as many line ends as the original (one more at
  // most, when its last line was an address line without one).
  size_t nIn = 0, nOut = 0;
  for (char c : text) nIn += c == '\n';
  for (char c : saved) nOut += c == '\n';
  if (nOut != nIn && nOut != nIn + 1) __builtin_trap();
  return 0;
}
