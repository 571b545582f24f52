/*
 * Keeps the four LAN addresses of the menu in step with the network configuration file.
 * ReadLanParam reads the file, ParseNetworkFile keeps the last value of each keyword line,
 * OctetsFromValues turns the values into octets and Publish stores text and octets into the shared
 * globals. SaveLanParam goes the other way: it snapshots the edited octets and none flags, renders
 * them into the file's current text, replaces the file and restarts the network. The text helpers
 * take and return plain strings and touch no globals.
 */
#include "ui/lan_params.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/storage.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "ui/ui_hooks.h"

using namespace platform;

LanAddress IP, NetMask, Gateway, DNS;
std::atomic<int> Gateway_none{0}, DNS_none{0};
std::atomic<int> LAN_sel{0};

namespace {

// Larger files are not network settings; the writer refuses them rather than cut them.
constexpr size_t kMaxNetworkFile = 1 << 20;
// Leaves room for the NUL in the 32-byte shared text of each address.
constexpr size_t kMaxValue = 31;  // characters of an address slot

const char* const kKeywords[4] = {"address", "netmask", "gateway", "nameserver"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The keyword index (0..3) of a line and where its value starts, -1 for other lines.
// The line is taken as the reader sees it: leading blanks skipped, then one word.
int KeywordOf(const std::string& line, size_t& indentEnd, size_t& valueStart) {
  size_t p = 0;
  while (p < line.size() && IsBlank(line[p])) ++p;
  indentEnd = p;
  size_t e = p;
  while (e < line.size() && !IsBlank(line[e]) && line[e] != '\r' && line[e] != '\n') ++e;
  // Matching is exact and case-sensitive, so "addresses" or "Address" is no keyword, and a keyword
  // alone on its line yields an empty value.
  std::string_view word(line.data() + p, e - p);
  for (int k = 0; k < 4; ++k)
    if (word == kKeywords[k]) {
      valueStart = e < line.size() ? e + 1 : e;  // after the word and its one separator
      return k;
    }
  return -1;
}

// Strips blanks and line-end bytes from both ends; an all-blank string comes back empty.
std::string Trim(std::string s) {
  size_t b = 0;
  while (b < s.size() && (IsBlank(s[b]) || s[b] == '\r' || s[b] == '\n')) ++b;
  size_t e = s.size();
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Calls f(line, hasNewline) for every line of text, the line without its '\n'.
template <typename F>
void ForEachLine(const std::string& text, F f) {
  size_t pos = 0;
  // Text ending in '\n' gives no empty last call, and empty text gives no call at all.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      f(text.substr(pos), false);
      return;
    }
    f(text.substr(pos, nl - pos), true);
    pos = nl + 1;
  }
}

void Octets(const std::string& value, uint8_t out[4], const char* what) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  if (!value.empty() && !SplitAddr(value.c_str(), out))
    LogError("network file: %s \"%s\" has more than four fields, read as 0.0.0.0", what, value.c_str());
}

void Publish(LanAddress& a, const std::string& text, const uint8_t o[4]) {
  a.text.set(text);
  for (int i = 0; i < 4; ++i) a.octets[i].store(o[i], std::memory_order_relaxed);
}

void Load(const LanAddress& a, uint8_t o[4]) {
  for (int i = 0; i < 4; ++i) o[i] = a.octets[i].load(std::memory_order_relaxed);
}

}  // namespace

bool SplitAddr(const char* text, uint8_t out[4]) {
  if (!text) return false;
  uint8_t v[4] = {};
  int field = 0;
  const char* p = text;
  while (true) {
    // Checked before each field, so "1.2.3.4.5" is refused, while "192.168.1" gives 192.168.1.0.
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

// Any selection outside 1..3 falls back to the IP address; LanCursorAt below keeps the same
// mapping.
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

LanFileValues ParseNetworkFile(const std::string& text) {
  LanFileValues v;
  // The keyword index picks the slot, in kKeywords order; a later line of the same keyword
  // overwrites an earlier one.
  std::string* slots[4] = {&v.ip, &v.netmask, &v.gateway, &v.dns};
  ForEachLine(text, [&](const std::string& line, bool) {
    size_t indent, start;
    int k = KeywordOf(line, indent, start);
    if (k < 0) return;
    std::string value = Trim(line.substr(start));
    // A value is cut at the first control byte and to the slot, never beyond it.
    for (size_t i = 0; i < value.size(); ++i)
      if (static_cast<unsigned char>(value[i]) < 0x20) {
        value.resize(i);
        break;
      }
    if (value.size() > kMaxValue) {
      LogError("network file: %s value longer than %zu characters cut", kKeywords[k], kMaxValue);
      // Trimmed again because the cut may end on a blank.
      value = Trim(value.substr(0, kMaxValue));
    }
    *slots[k] = value;
  });
  return v;
}

LanOctets OctetsFromValues(const LanFileValues& v) {
  LanOctets o;
  Octets(v.ip, o.ip, "address");
  Octets(v.netmask, o.netmask, "netmask");
  Octets(v.gateway, o.gateway, "gateway");
  Octets(v.dns, o.dns, "nameserver");
  o.gatewayNone = v.gateway.empty();
  o.dnsNone = v.dns.empty();
  return o;
}

std::string RenderNetworkFile(const std::string& original, const LanOctets& o) {
  std::string out;
  out.reserve(original.size() + 64);
  // Every keyword line is rewritten from these, duplicates included, and anything after the value
  // on such a line is dropped.
  const uint8_t* addr[4] = {o.ip, o.netmask, o.gateway, o.dns};
  const bool none[4] = {false, false, o.gatewayNone, o.dnsNone};
  ForEachLine(original, [&](const std::string& line, bool hasNewline) {
    size_t indent, start;
    int k = KeywordOf(line, indent, start);
    if (k < 0) {
      // Other lines go out byte for byte, a last line without '\n' included.
      out += line;
      if (hasNewline) out += '\n';
      return;
    }
    // The indentation and a Windows line end stay as the file had them.
    out.append(line, 0, indent);
    out += kKeywords[k];
    out += ' ';
    // For a none address the line keeps only the keyword and its blank.
    if (!none[k]) out += Format("%d.%d.%d.%d", addr[k][0], addr[k][1], addr[k][2], addr[k][3]);
    if (!line.empty() && line.back() == '\r') out += '\r';
    // A rewritten keyword line always ends in '\n', even when it was the last line and had none.
    out += '\n';
  });
  return out;
}

int ReadLanParam() {
  // Cleared first, so a failed read leaves no stale gateway or DNS text; IP and netmask keep
  // theirs.
  Gateway.text.set("");
  DNS.text.set("");
  std::string text;
  if (!ReadFileBounded(kNetworkFile, text, kMaxNetworkFile)) {
    int e = errno;
    Trace("Error opening network connection configuration file. CODE: %d\n", e);
    return -1;
  }
  LanFileValues v = ParseNetworkFile(text);
  LanOctets o = OctetsFromValues(v);
  Trace("ip: %s\n", v.ip.c_str());
  Trace("NetMask: %s\n", v.netmask.c_str());
  Publish(IP, v.ip, o.ip);
  Publish(NetMask, v.netmask, o.netmask);
  Publish(Gateway, v.gateway, o.gateway);
  Publish(DNS, v.dns, o.dns);
  if (!o.gatewayNone) Trace("gateway: %s\n", v.gateway.c_str());
  if (!o.dnsNone) Trace("DNS: %s\n", v.dns.c_str());
  Gateway_none = o.gatewayNone ? 1 : 0;
  DNS_none = o.dnsNone ? 1 : 0;
  Trace("ReadLanParam DNS_none=%d Gateway_none=%d\n", DNS_none.load(), Gateway_none.load());
  return 0;
}

int SaveLanParam(Works& works) {
  LanOctets o;
  Load(IP, o.ip);
  Load(NetMask, o.netmask);
  Load(Gateway, o.gateway);
  Load(DNS, o.dns);
  o.gatewayNone = Gateway_none != 0;
  o.dnsNone = DNS_none != 0;

  std::string text;
  // The bound is one byte over the limit, so the size check below can tell a file over the limit
  // from one exactly at it.
  if (!ReadFileBounded(kNetworkFile, text, kMaxNetworkFile + 1)) {
    int e = errno;
    Trace("Error opening network connection configuration file. CODE: %d\n", e);
    return -1;
  }
  if (text.size() > kMaxNetworkFile) {
    LogError("network file larger than %zu bytes, not rewritten", kMaxNetworkFile);
    return -1;
  }
  std::string updated = RenderNetworkFile(text, o);
  // A power cut while saving must leave a board that still joins its network: the
  // file is replaced whole, and the root goes back to read-only right after.
  if (!SaveRootFile(kNetworkFile, updated)) return -1;
  Trace("--->new ip: address %d.%d.%d.%d \n", o.ip[0], o.ip[1], o.ip[2], o.ip[3]);

  // After the restart the UI waits a second, then starts the LAN information thread unless a read
  // is busy or it already runs; the restart's status is the result.
  int status = RunCommand(kNetworkRestart);
  UiSleep(works, 1000);
  if (!works.lanReadBusy && !ThreadRunning(ThreadId::LanInfo)) StartThreadLANinfo(works);
  return status;
}
