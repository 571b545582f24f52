#pragma once
// The LAN settings shown and edited by the menu: four dotted addresses, each with
// its octets and the cursor of the octet being edited. The key thread edits the
// octets while the timer thread paints them, so octets and cursors are atomics and
// the dotted texts are shared texts.
#include <atomic>
#include <cstdint>

#include "core/shared_text.h"

struct LanAddress {
  SharedText<20> text;                 // "%i.%i.%i.%i"
  std::atomic<uint8_t> octets[4] = {};
};
extern LanAddress IP, NetMask, Gateway, DNS;
extern std::atomic<int> Gateway_none, DNS_none;

// Splits dotted text into at most four octets (each field by atoi, cut to 0..255).
// Text with more than four fields is refused: returns false and leaves the octets.
bool SplitAddr(const char* text, uint8_t out[4]);
// Writes the octets as "%i.%i.%i.%i" into out (outSize bytes).
void SplitAddrInv(char* out, size_t outSize, const uint8_t octets[4]);

// The address being shown by the menu and the cursor that edits it (LAN_vect and
// LAN_idx as one selection: 0 IP, 1 NetMask, 2 Gateway, 3 DNS).
extern std::atomic<int> LAN_sel;
LanAddress& LanAddressAt(int sel);
std::atomic<int>& LanCursorAt(int sel);
