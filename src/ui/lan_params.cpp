#include "ui/lan_params.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/works.h"

LanAddress IP, NetMask, Gateway, DNS;
std::atomic<int> Gateway_none{0}, DNS_none{0};
std::atomic<int> LAN_sel{0};

bool SplitAddr(const char* text, uint8_t out[4]) {
  if (!text) return false;
  uint8_t v[4] = {};
  int field = 0;
  const char* p = text;
  while (true) {
    if (field >= 4) return false;
    long n = atol(p);
    v[field++] = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
    const char* dot = strchr(p, '.');
    if (!dot) break;
    p = dot + 1;
  }
  for (int i = 0; i < 4; ++i) out[i] = v[i];
  return true;
}

void SplitAddrInv(char* out, size_t outSize, const uint8_t o[4]) {
  if (!out || outSize == 0) return;
  snprintf(out, outSize, "%i.%i.%i.%i", o[0], o[1], o[2], o[3]);
}

LanAddress& LanAddressAt(int sel) {
  switch (sel) {
    case 1: return NetMask;
    case 2: return Gateway;
    case 3: return DNS;
    default: return IP;
  }
}

std::atomic<int>& LanCursorAt(int sel) {
  switch (sel) {
    case 1: return CntNetMask;
    case 2: return CntGateway;
    case 3: return CntDNS;
    default: return CntIP;
  }
}
