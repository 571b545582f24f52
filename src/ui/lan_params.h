#pragma once
// The LAN settings shown and edited by the menu: four dotted addresses, each with
// its octets and the cursor of the octet being edited, read from and written to the
// network configuration file. The key thread edits the octets while the timer thread
// paints them, so octets and cursors are atomics and the dotted texts are shared texts.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/shared_text.h"

struct Works;

inline constexpr const char* kNetworkFile = "/etc/network/interfaces";
inline constexpr const char* kNetworkRestart = "sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a";

struct LanAddress {
  SharedText<32> text;                 // as read from the file, then "%i.%i.%i.%i"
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

// ---- The network file, as pure text operations ---------------------------------
// Values of the four keyword lines: the rest of the line after the keyword and one
// blank, without its line end, cut to 31 characters (a longer value is logged).
// A later line of the same keyword overrides an earlier one.
struct LanFileValues {
  std::string ip, netmask, gateway, dns;
};
LanFileValues ParseNetworkFile(const std::string& text);

struct LanOctets {
  uint8_t ip[4] = {}, netmask[4] = {}, gateway[4] = {}, dns[4] = {};
  bool gatewayNone = true, dnsNone = true;
};
// The octets the menu edits, as ReadLanParam derives them from the values.
LanOctets OctetsFromValues(const LanFileValues& v);
// The file with every "address", "netmask", "gateway" and "nameserver" line
// rewritten from the octets (an empty gateway/nameserver line when none) and every
// other byte kept as it was, however many lines and however long.
std::string RenderNetworkFile(const std::string& original, const LanOctets& o);

// ---- File and system operations -------------------------------------------------
// Reads the file into the globals. 0, or -1 when it cannot be opened.
int ReadLanParam();
// Writes the edited addresses into the file (atomically, inside the root remount
// pair), restarts the network and starts a LAN check. Returns the restart's status,
// or -1 when nothing was written.
int SaveLanParam(Works& works);
