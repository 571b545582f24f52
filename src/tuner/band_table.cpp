/*
 * Loads, parses, renders and edits a bank's band table, a text file with interface lines starting
 * with '!' and up to kBandRows rows of name, two edges in Hz, four small settings and a drive
 * power. ReadTabConfigFile turns the file, or the fresh-bank table when the file cannot be read,
 * into a local BandTable through ParseBandTable. LoadTabConfig copies that table into works under
 * bandMutex. SaveTabConfig renders under the same lock, and FindBandRow and ModifytabAntenna read
 * and edit the live table under it too.
 */
#include "tuner/band_table.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interface_type.h"
#include "core/storage.h"
#include "platform/atomic_file.h"
#include "platform/log.h"

using namespace platform;

namespace {

constexpr size_t kMaxFileBytes = 256 * 1024;
// Longer lines are cut to this many characters; the rest of such a line is dropped, not read as
// another row.
constexpr int kMaxLine = 511;

struct DefaultBand {
  const char* name;
  int32_t low, high;
};
constexpr DefaultBand kDefaults[kBandRows] = {
    {"160m", 1800000, 2000000},   {"80m", 3500000, 4000000},   {"60m", 5330500, 5450000},
    {"40m", 7000000, 7300000},    {"30m", 10100000, 10150000}, {"20m", 14000000, 14350000},
    {"17m", 18068000, 18168000},  {"15m", 21000000, 21450000}, {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},  {"6m", 50000000, 54000000},
};

void DefaultNames(BandRow* rows) {
  for (int i = 0; i < kBandRows; ++i) {
    snprintf(rows[i].name, sizeof rows[i].name, "%s", kDefaults[i].name);
    rows[i].lowHz = kDefaults[i].low;
    rows[i].highHz = kDefaults[i].high;
  }
}

// Fresh-bank settings: amplifier off, antenna 1, ATU bypassed, attenuator 0, drive 0. They are
// also what a rejected field falls back to.
void DefaultSettings(BandRow& r) {
  r.ampEnable = 0;
  r.antenna = 1;
  r.atuBypass = 1;
  r.attenuator = 0;
  r.drivePower = 0.0f;
}

// An edge: unsigned with automatic base; anything that is not a positive 32-bit
// value reads as 0, which sends the table back to its default edges.
int32_t ReadEdge(const char*& p, int& rejected) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(p, &end, 0);
  // No digits: p stays put and 0 comes back without a rejection being counted, though that zero
  // edge still sends the table back to default edges.
  if (end == p) return 0;
  const char* start = p;
  p = end;
  while (*start == ' ' || *start == '\t') ++start;
  // strtoull accepts a minus sign and negates the value, so the sign is checked on the text
  // itself; both "-5" and 0x80000000 are counted and read as 0.
  if (errno == ERANGE || *start == '-' || v > 0x7FFFFFFFull) {
    ++rejected;
    return 0;
  }
  return static_cast<int32_t>(v);
}

long ReadInt(const char*& p, bool& ok) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 10);
  // A failed read leaves p where it was and clears ok, which then stays false for the rest of the
  // row.
  if (end == p || errno == ERANGE) {
    ok = false;
    return 0;
  }
  p = end;
  return v;
}

}  // namespace

std::string BandTablePath(int bank) {
  char buf[48];
  if (bank >= 1 && bank <= 19)
    snprintf(buf, sizeof buf, "/opt/set/antenna_b%d.txt", bank);
  else
    snprintf(buf, sizeof buf, "/opt/set/antenna.txt");
  return buf;
}

void InitTabAntenna(Works& w, int keepSettings) {
  std::lock_guard l(w.bandMutex);
  DefaultNames(w.bandTable);
  if (!keepSettings)
    for (auto& r : w.bandTable) DefaultSettings(r);
  w.bandCount = kBandRows;
}

void ParseBandTable(const std::string& text, BandTable& t) {
  t.count = 0;
  t.interfaceType = iface::ExtIo;
  t.reinit = false;
  t.rejected = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, std::min<size_t>(nl - pos, kMaxLine));
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == ';') continue;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;  // blank line: no row
    // The three characters after '!' pick the type; an unknown tag keeps the previous one, and the
    // last recognised line wins.
    if (line[0] == '!') {
      if (line.compare(1, 3, "Gen") == 0) t.interfaceType = iface::Generic;
      else if (line.compare(1, 3, "Pax") == 0) t.interfaceType = iface::ExtIo;
      else if (line.compare(1, 3, "817") == 0) t.interfaceType = iface::Ft817;
      else if (line.compare(1, 3, "Net") == 0) t.interfaceType = iface::RigNet;
      continue;
    }
    // Once kBandRows rows are held, the rest of the text is ignored, interface lines included.
    if (t.count >= kBandRows) break;
    BandRow& r = t.rows[t.count];
    size_t i = 0;
    while (i < line.size() && i < 7 && line[i] != ' ') ++i;
    memset(r.name, 0, sizeof r.name);
    memcpy(r.name, line.data(), i);
    const char* p = line.c_str() + i;
    r.lowHz = ReadEdge(p, t.rejected);
    r.highHz = ReadEdge(p, t.rejected);
    bool ok = true;
    // ok is shared across the row: one unreadable integer makes all four settings and the drive
    // power fall back to defaults, with each one counted as rejected.
    long amp = ReadInt(p, ok), ant = ReadInt(p, ok), atu = ReadInt(p, ok), att = ReadInt(p, ok);
    float dp = 0.0f;
    if (ok) {
      char* end = nullptr;
      dp = strtof(p, &end);
      if (end == p) ok = false;
    }
    // Settings out of their ranges would reach the amplifier as commands: a bad
    // field gives the fresh-bank default of that column.
    BandRow d;
    DefaultSettings(d);
    auto field = [&](long v, long lo, long hi, uint8_t def) -> uint8_t {
      if (!ok || v < lo || v > hi) {
        ++t.rejected;
        return def;
      }
      return static_cast<uint8_t>(v);
    };
    // For example, "40m 7000000 7300000 1 5 0 1 2.5" keeps amp 1, ATU 0, attenuator 1 and drive
    // 2.5, but gives antenna 1 and counts one rejection.
    r.ampEnable = field(amp, 0, 1, d.ampEnable);
    r.antenna = field(ant, 0, 3, d.antenna);
    r.atuBypass = field(atu, 0, 1, d.atuBypass);
    r.attenuator = field(att, 0, 3, d.attenuator);
    // NaN compares false both ways and would pass the range test on its own.
    if (!ok || !std::isfinite(dp) || dp < 0.0f || dp > 5.0f) {
      ++t.rejected;
      dp = 0.0f;
    }
    r.drivePower = dp;
    ++t.count;
  }
  // Rows the file did not give must not keep another bank's settings.
  for (int i = t.count; i < kBandRows; ++i) {
    t.rows[i] = BandRow{};
    DefaultSettings(t.rows[i]);
  }
  // A zero edge in any row read puts back default names and edges on every row, keeps each row's
  // parsed settings, and sets reinit.
  for (int i = 0; i < t.count; ++i) {
    if (t.rows[i].lowHz == 0 || t.rows[i].highHz == 0) {
      DefaultNames(t.rows);
      t.count = kBandRows;
      t.reinit = true;
      break;
    }
  }
}

std::string RenderBandTable(const BandRow* rows, int count, int interfaceType) {
  // Any other type is written as !Gen, which the parser reads back as Generic.
  std::string out = interfaceType == iface::ExtIo   ? "!Pax\n"
                    : interfaceType == iface::Ft817 ? "!817\n"
                    : interfaceType == iface::RigNet ? "!Net\n"
                                         : "!Gen\n";
  char buf[128];
  for (int i = 0; i < count && i < kBandRows; ++i) {
    const BandRow& r = rows[i];
    char name[8];
    memcpy(name, r.name, 7);
    name[7] = 0;
    snprintf(buf, sizeof buf, "%s %ld %ld %i %i %i %i %2.1f\n", name, static_cast<long>(r.lowHz),
             static_cast<long>(r.highHz), r.ampEnable, r.antenna, r.atuBypass, r.attenuator, r.drivePower);
    out += buf;
  }
  return out;
}

void ReadTabConfigFile(int bank, BandTable& t) {
  std::string path = BandTablePath(bank);
  std::string text;
  // With no readable file, the bank gets the full fresh-bank table with no rejections and no log
  // line.
  if (!ReadFileBounded(path, text, kMaxFileBytes)) {
    DefaultNames(t.rows);
    for (auto& r : t.rows) DefaultSettings(r);
    t.count = kBandRows;
    t.interfaceType = iface::ExtIo;
    t.reinit = false;
    t.rejected = 0;
    return;
  }
  ParseBandTable(text, t);
  if (t.rejected) LogError("%s: %d bad values reset", path.c_str(), t.rejected);
  if (t.reinit) Trace("Error Reinit antenna\n");
}

int LoadTabConfig(Works& w, int bank) {
  BandTable t;
  ReadTabConfigFile(bank, t);
  {
    std::lock_guard l(w.bandMutex);
    memcpy(w.bandTable, t.rows, sizeof t.rows);
    w.bandCount = t.count;
  }
  // Cleared after the copy, so no row index from the previous table stays current.
  w.currentBand = -1;
  return t.interfaceType;
}

bool SaveTabConfig(Works& w, int bank) {
  std::string text;
  {
    std::lock_guard l(w.bandMutex);
    // Rendered under the lock, then written after the lock is released, so the file write does not
    // hold bandMutex.
    text = RenderBandTable(w.bandTable, w.bandCount, w.interfaceType);
  }
  return SaveSettingsFile(BandTablePath(bank), text);
}

int FindBandRow(Works& w, int64_t f, BandRow* row) {
  std::lock_guard l(w.bandMutex);
  int n = w.bandCount;
  // Edges are inclusive and the first matching row wins, so where rows overlap the earlier one is
  // returned.
  for (int i = 0; i < n && i < kBandRows; ++i) {
    const BandRow& r = w.bandTable[i];
    if (r.lowHz <= f && f <= r.highHz) {
      if (row) *row = r;
      return i;
    }
  }
  return -1;
}

void ModifytabAntenna(Works& w, int direction) {
  std::lock_guard l(w.bandMutex);
  int row = w.bandEditRow;
  if (row < 0 || row >= w.bandCount || row >= kBandRows) return;
  BandRow& r = w.bandTable[row];
  const bool up = direction == 0;
  switch (w.antennaTableColumn.load()) {
    case 0: {
      float p = r.drivePower + (up ? 0.1f : -0.1f);
      if (p < 0.0f) p = 0.0f;
      if (p > 5.0f) p = 5.0f;
      r.drivePower = p;
      break;
    }
    case 1: {
      // The attenuator steps up from 3 to 0, and down from 0 it stays at 0.
      int a = r.attenuator + (up ? 1 : -1);
      if (a > 3) a = 0;
      if (a < 0) a = 0;
      r.attenuator = static_cast<uint8_t>(a);
      break;
    }
    case 2:
      r.ampEnable = r.ampEnable ? 0 : 1;
      break;
    case 3: {
      // The antenna cycles through 1..3 both ways: 3 up gives 1 and 1 down gives 3. An antenna 0
      // read from the file goes to 1 up or 3 down.
      int a = r.antenna + (up ? 1 : -1);
      if (a > 3) a = 1;
      if (a < 1) a = 3;
      r.antenna = static_cast<uint8_t>(a);
      break;
    }
    case 4:
      r.atuBypass = r.atuBypass ? 0 : 1;
      break;
    default:
      break;
  }
}
