#include "core/setup.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/storage.h"
#include "core/works.h"
#include "platform/atomic_file.h"
#include "platform/log.h"

using namespace platform;

namespace {

enum class Kind {
  Flag,    // one character, no typed copy
  Digit,   // one character, typed copy = character - '0' (- 1 for NumAntenna)
  Text,    // text in the record
  Number,  // text in the record, typed copy = decimal value (scaled)
  Port,    // TcpPort: no position, typed copy only
  Float,   // binary float in the record
  Address, // AmpCtlAddress: no position, kept in works
  Int,     // no position, typed copy only, within lo..hi
  Host,    // RigHost: no position, kept in works
  Secret,  // WebPanelPassword: no position, kept in works, never logged
};

// How a number is kept in works: value / scale (float division unless intDiv).
struct Key {
  const char* name;
  int pos;
  int width;
  Kind kind;
  const char* deflt;  // default text of a text setting, or nullptr
  int lo, hi;         // accepted range of the value read (digits and numbers)
  double scale;       // typed = read / scale; written = int(typed * scale)
  bool intDiv;        // OffsetPlot: integer division, remainder dropped
  double (*get)(Works&);
  void (*put)(Works&, double);
  SharedText<16> WorksSettings::*address = nullptr;  // Kind::Address: where it is kept
};

#define F(field) [](Works& w) -> double { return static_cast<double>(w.field.load()); }, \
                 [](Works& w, double v) { w.field.store(static_cast<decltype(w.field.load())>(v)); }
#define G(global) [](Works&) -> double { return static_cast<double>(global.load()); }, \
                  [](Works&, double v) { global.store(static_cast<decltype(global.load())>(v)); }
#define NONE nullptr, nullptr

constexpr int kBig = INT_MAX;

// File order: writeSetup writes the keys in exactly this order.
const Key kKeys[] = {
    {"EnableKeyb", setuppos::EnableKeyb, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableSpi", 1, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableTouch", 2, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"DelayedTouch", 3, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableGPIO", setuppos::EnableGPIO, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableRead", setuppos::EnableRead, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableWrite", setuppos::EnableWrite, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableCAT", setuppos::EnableCAT, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableLinear", setuppos::EnableLinear, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableTime", setuppos::EnableTime, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"WebSocket", setuppos::WebSocket, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"Pitch", 12, 10, Kind::Text, "2500", 0, 0, 1, false, NONE},
    {"Quality", 22, 4, Kind::Text, "100", 0, 0, 1, false, NONE},
    // The device name has 26 positions on paper, but 46..51 hold EnableFFT, the
    // spectrum switch, Enable1600 and Divide: it owns 20 of them.
    {"AudioIn", setuppos::AudioIn, setuppos::AudioInWidth, Kind::Text, "hw:1", 0, 0, 1, false, NONE},
    {"InChannels", setuppos::InChannels, setuppos::InChannelsWidth, Kind::Text, "1", 0, 0, 1, false, NONE},
    {"AudioCompress", setuppos::AudioCompress, 10, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(bitRate)},
    {"AudioOut", setuppos::AudioOut, setuppos::AudioOutWidth, Kind::Text, "hw:1", 0, 0, 1, false, NONE},
    {"Server", 84, 16, Kind::Text, "127.0.0.1", 0, 0, 1, false, NONE},
    {"TcpPort", -1, 0, Kind::Port, nullptr, 1, 65535, 1, false, F(wsPort)},
    {"CatPort", setuppos::CatPort, setuppos::CatPortWidth, Kind::Text, "/dev/TARQCAT", 0, 0, 1, false, NONE},
    {"SerPort", setuppos::SerPort, setuppos::SerPortWidth, Kind::Text, "/dev/TARQSER", 0, 0, 1, false, NONE},
    {"LinPort", setuppos::LinPort, setuppos::LinPortWidth, Kind::Text, "/dev/ttyAMA0", 0, 0, 1, false, NONE},
    {"NumAntenna", 139, 1, Kind::Digit, nullptr, 1, 3, 1, false, F(antennaIndex)},
    {"EnablePwrPeak", 140, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(enablePwrPeak)},
    {"TempMode", 141, 1, Kind::Digit, nullptr, 0, 1, 1, false, F(tempMode)},
    {"FreqSensIn", 142, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(freqSensIn)},
    {"FreqPeriodTime", 143, 5, Kind::Number, nullptr, 0, kBig, 1, false, F(FreqPeriodTime)},
    {"Attenuator", 148, 1, Kind::Digit, nullptr, 0, 3, 1, false, F(attenuatorIndex)},
    {"AttenuatorTune", 149, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(attenuatorTune)},
    {"SWRescAutoTune", 150, 6, Kind::Number, nullptr, 0, kBig, 100, false, F(SWRescAutoTune)},
    {"ViewTimeStr", 156, 1, Kind::Digit, nullptr, 0, 9, 1, false, NONE},
    {"ViewTemp", 157, 1, Kind::Digit, nullptr, 0, 9, 1, false, NONE},
    {"MaxTemperature", 158, 6, Kind::Number, nullptr, INT_MIN, kBig, 10, false, F(MaxTemperature)},
    {"MaxTemperature2", 164, 6, Kind::Number, nullptr, INT_MIN, kBig, 10, false, F(MaxTemperature2)},
    {"AutoTuneMaxCicli", 170, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(autoTuneMaxCicli)},
    {"PowerUnits", 171, 1, Kind::Digit, nullptr, 0, 1, 1, false, F(powerUnits)},
    {"SaveScreenIdx", 172, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(saveScreenIdx)},
    {"AutoTuneMode", 173, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(autoTuneMode)},
    {"EnableFFT", setuppos::EnableFFT, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"Divide", setuppos::Divide, setuppos::DivideWidth, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(divide)},
    {"MaxTempAllowed", 174, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(MaxTempAllowed)},
    {"MaxTempAllowed2", 180, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(MaxTempAllowed2)},
    {"PSpar1", 186, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(PSpar1)},
    {"PSpar2", 192, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(PSpar2)},
    {"Isteresi1", 210, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(Isteresi1)},
    {"Isteresi2", 211, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(Isteresi2)},
    {"PSpar3", 198, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(PSpar3)},
    {"PSpar4", 204, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(PSpar4)},
    {"OffsetPlot", 212, 6, Kind::Number, nullptr, INT_MIN, kBig, 10, true, F(OffsetPlot)},
    {"RefLevelPlot", 218, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(RefLevelPlot)},
    {"RefPosPlot", 224, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(RefPosPlot)},
    {"PointDivPlot", 230, 6, Kind::Number, nullptr, 1, kBig, 1, false, F(PointDivPlot)},
    {"CatSerialPort", setuppos::CatSerialPort, setuppos::CatSerialPortWidth, Kind::Text, "/dev/TARQ817", 0, 0, 1, false, NONE},
    {"TUNEenabled", 250, 4, Kind::Number, nullptr, -128, 127, 1, false, F(atuInstalled)},
    {"NumBanco", 254, 4, Kind::Number, nullptr, 0, 19, 1, false, F(bank)},
    {"GMpar1", 258, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(GMpar1)},
    {"GMpar2", 264, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(GMpar2)},
    {"Peak_media", 270, 6, Kind::Number, nullptr, 0, kBig, 1, false, G(fattoremedia)},
    {"Peak_ValDec", 276, 6, Kind::Number, nullptr, 0, kBig, 10, false, G(PeakDecrement)},
    {"Peak_TimeDec", 282, 6, Kind::Number, nullptr, 0, kBig, 1, false, G(PeakDecrementTime)},
    {"Peak_Time", 288, 6, Kind::Number, nullptr, 0, kBig, 1, false, G(TimerPeakSec)},
    {"MAXbank", 294, 4, Kind::Number, nullptr, 1, 20, 1, false, F(bankCount)},
    {"BTN_longpress_Time", 298, 6, Kind::Number, nullptr, 0, kBig, 10, false, G(TIME_LONG_PRESS)},
    {"EnableDebug", 304, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(enableDebug)},
    {"Enable1600", setuppos::Enable1600, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"EnableLOGTemp", 305, 1, Kind::Digit, nullptr, 0, 9, 1, false, F(enableLOGTemp)},
    {"AudioBuffers", 306, 6, Kind::Number, nullptr, 0, kBig, 1, false, F(audioBuffers)},
    {"AutoTuneTipo", setuppos::AutoTuneTipo, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"CPUTempVentola", 313, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(CPUTempVentola)},
    {"CPUPercVentola", 319, 6, Kind::Number, nullptr, INT_MIN, kBig, 1, false, F(CPUPercVentola)},
    {"ChunkTime", setuppos::ChunkTime, 4, Kind::Float, nullptr, 0, 0, 1, false, NONE},
    {"BufferingTime", setuppos::BufferingTime, 4, Kind::Float, nullptr, 0, 0, 1, false, NONE},
    {"FANmode", 336, 1, Kind::Digit, nullptr, 0, 2, 1, false, F(fanMode)},
    {"ViewType", 337, 1, Kind::Digit, nullptr, 1, 5, 1, false, F(viewType)},
    // The station port, after the keys older files know: off by default, and
    // loopback only unless an address is given (the protocol has no password).
    {"EnableAmpCtl", setuppos::EnableAmpCtl, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"AmpCtlPort", -1, 0, Kind::Port, nullptr, 1, 65535, 1, false, F(ampCtlPort)},
    {"AmpCtlAddress", -1, 0, Kind::Address, nullptr, 0, 0, 1, false, NONE, &WorksSettings::ampCtlAddress},
    // The network rig: where the rig-control daemon listens, how often it is asked,
    // and whether a tune keys the radio through it.
    {"RigHost", -1, 0, Kind::Host, nullptr, 0, 0, 1, false, NONE},
    {"RigPort", -1, 0, Kind::Port, nullptr, 1, 65535, 1, false, F(rigPort)},
    {"RigPollMs", -1, 0, Kind::Int, nullptr, 20, 10000, 1, false, F(rigPollMs)},
    {"RigTuneKey", -1, 0, Kind::Int, nullptr, 0, 1, 1, false, F(rigTuneKey)},
    // The web panel: off by default, loopback only unless an address is given (and
    // then only with a password), the password kept as a salted hash.
    {"EnableWebPanel", 326, 1, Kind::Flag, nullptr, 0, 0, 1, false, NONE},
    {"WebPanelPort", -1, 0, Kind::Port, nullptr, 1, 65535, 1, false, F(webPanelPort)},
    {"WebPanelAddress", -1, 0, Kind::Address, nullptr, 0, 0, 1, false, NONE, &WorksSettings::webPanelAddress},
    {"WebPanelPassword", -1, 0, Kind::Secret, nullptr, 0, 0, 1, false, NONE},
};

#undef F
#undef G
#undef NONE

// Flag positions that initSetup clears to '0' (all others start as '1').
const int kZeroFlags[] = {1, 2, 3, 4, 5, 6, 46, 140, 141, 142, 148, 149, 156, 157,
                          170, 171, 172, 173, 312, 325, 326, 336, 337, 338};

constexpr float kDefaultChunkTime = kDefaultChunkTimeMs;
constexpr float kDefaultBufferingTime = 100.0f;
// Longest line the reader takes, without its end: 99 characters as always, except
// for the password hash, which is longer (kMaxSecretLine).
constexpr size_t kMaxLine = 99;
constexpr size_t kMaxSecretLine = 200;
constexpr std::string_view kSecretPrefix = "WebPanelPassword: ";

// Reads a decimal integer like "%d": optional blanks and sign, then digits.
bool ParseDecimal(const std::string& s, long long& out) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(p, &end, 10);
  if (end == p || errno == ERANGE) return false;
  out = v;
  return true;
}

void ApplyChunkTimes(Works& w) {
  float chunk = w.setup->getFloat(setuppos::ChunkTime);
  float buffering = w.setup->getFloat(setuppos::BufferingTime);
  w.chunkSize = static_cast<int>(chunk * 240 / 5);
  w.chunkCount = static_cast<int>(buffering / chunk);
}

void ApplyLine(Works& w, const Key& k, std::string value) {
  SetupRecord& s = *w.setup;
  // A value ends at the first control character: a stray carriage return or NUL
  // would otherwise be stored and written back as part of the value.
  for (size_t i = 0; i < value.size(); ++i)
    if (static_cast<unsigned char>(value[i]) < 0x20 || value[i] == 0x7F) {
      value.resize(i);
      break;
    }
  switch (k.kind) {
    case Kind::Flag:
      if (value.empty() || value[0] == ' ') {
        LogError("setup: %s has no value, kept", k.name);
        return;
      }
      s.set(k.pos, value[0]);
      if (k.pos == setuppos::EnableFFT) s.set(setuppos::SpectrumSwitch, value[0]);
      if (k.pos == setuppos::Enable1600) s.set(setuppos::SpectrumSwitch, '1');
      return;
    case Kind::Digit: {
      int d = value.empty() ? -1 : value[0] - '0';
      if (d < k.lo || d > k.hi) {
        LogError("setup: %s value \"%.20s\" out of range %d..%d, kept", k.name, value.c_str(), k.lo, k.hi);
        return;
      }
      s.set(k.pos, value[0]);
      if (k.put) k.put(w, k.pos == 139 ? d - 1 : d);  // NumAntenna keeps the index
      return;
    }
    case Kind::Text:
      if (!s.setText(k.pos, k.width, value))
        LogError("setup: %s value cut to %d characters", k.name, k.width - 1);
      return;
    case Kind::Number: {
      long long v;
      // The number is read from the whole value, not from the record's slot: the
      // typed field is what is used and written back, so "FreqPeriodTime: 10000"
      // must stay 10000 even though its slot holds four characters.
      if (!ParseDecimal(value, v)) {
        LogError("setup: %s value \"%.20s\" is not a number, kept", k.name, value.c_str());
        return;
      }
      if (v < k.lo || v > k.hi || v < INT_MIN || v > INT_MAX) {
        LogError("setup: %s value %lld out of range, kept", k.name, v);
        return;
      }
      s.setText(k.pos, k.width, Format("%lld", v));  // the slot may hold less; the typed field rules
      if (k.intDiv)
        k.put(w, static_cast<double>(v / static_cast<long long>(k.scale)));
      else
        k.put(w, static_cast<double>(v) / k.scale);
      return;
    }
    case Kind::Port:
    case Kind::Int: {
      long long v;
      if (!ParseDecimal(value, v) || v < k.lo || v > k.hi) {
        if (k.kind == Kind::Port)
          LogError("setup: %s value \"%.20s\" is not a port number, kept", k.name, value.c_str());
        else
          LogError("setup: %s value \"%.20s\" is not a number in %d..%d, kept", k.name, value.c_str(), k.lo, k.hi);
        return;
      }
      k.put(w, static_cast<double>(v));
      return;
    }
    case Kind::Host: {
      // A host name or an address, nothing that could split or quote.
      bool ok = !value.empty() && value.size() < 64;
      for (char ch : value)
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != ':' && ch != '_') ok = false;
      if (!ok) {
        LogError("setup: %s value \"%.20s\" is not a host, kept", k.name, value.c_str());
        return;
      }
      w.rigHost.set(value);
      return;
    }
    case Kind::Address: {
      // Dotted IPv4 only: anything else would leave the port on an address nobody meant.
      unsigned a, b, c, d;
      char tail;
      if (value.size() > 15 || sscanf(value.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 ||
          b > 255 || c > 255 || d > 255) {
        LogError("setup: %s value \"%.20s\" is not an address, kept", k.name, value.c_str());
        return;
      }
      (w.*k.address).set(value);
      return;
    }
    case Kind::Secret:
      // Kept as written: a value that is not a hash this program made leaves the
      // password unusable (the panel refuses every log-in and says why), which is
      // safer than dropping it and opening the panel without one.
      if (value.size() > decltype(w.webPanelPassword)::kCapacity) {
        LogError("setup: %s value too long, the web panel keeps no usable password", k.name);
        w.webPanelPassword.set("invalid");
        return;
      }
      w.webPanelPassword.set(value);
      return;
    case Kind::Float: {
      char* end = nullptr;
      float f = strtof(value.c_str(), &end);
      // A chunk or buffering time of zero, negative or absurd size would divide by
      // zero or ask for gigabytes of audio buffers. Under 1 ms a chunk holds no whole
      // block of samples (and "%f" would write it back as 0, which reads as refused).
      if (end == value.c_str() || !std::isfinite(f) || f < 1.0f || f > 10000.0f) {
        LogError("setup: %s value \"%.20s\" refused, kept", k.name, value.c_str());
        return;
      }
      s.setFloat(k.pos, f);
      ApplyChunkTimes(w);
      return;
    }
  }
}

// The key of a name, by a table built once (a line used to be matched against every
// key in turn). The first key of a name wins, as in file order.
const Key* FindKey(std::string_view name) {
  static const std::unordered_map<std::string_view, const Key*> index = [] {
    std::unordered_map<std::string_view, const Key*> m;
    for (const Key& k : kKeys) m.emplace(k.name, &k);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Typed fields back into the record, as text or digits.
void TypedToRecord(Works& w) {
  SetupRecord& s = *w.setup;
  for (const Key& k : kKeys) {
    if (!k.get) continue;
    double v = k.get(w);
    if (k.kind == Kind::Digit) {
      int d = static_cast<int>(v) + (k.pos == 139 ? 1 : 0);
      if (k.pos == 304 && d == 2) d = 0;  // debug mode 2 lasts until the next write
      s.set(k.pos, static_cast<char>('0' + d));
    } else if (k.kind == Kind::Number) {
      // Rounded, not truncated: 1.15 x 100 is 114.999..., and a truncating write
      // would lower the SWR target by 0.01 at every save.
      s.setText(k.pos, k.width, Format("%d", static_cast<int>(std::lround(v * k.scale))));
    }
  }
}

std::string ValueText(Works& w, const Key& k) {
  SetupRecord& s = *w.setup;
  switch (k.kind) {
    case Kind::Flag:
    case Kind::Digit:
      return std::string(1, s.at(k.pos));
    case Kind::Text:
      return s.text(k.pos, k.width);
    case Kind::Number:
      // Numbers are written (and logged) from the value in effect, whatever the
      // width of their slot in the record.
      if (k.pos == setuppos::AudioCompress || k.pos == setuppos::Divide) return Format("%d", static_cast<int>(k.get(w)));
      return Format("%ld", std::lround(k.get(w) * k.scale));
    case Kind::Port:
    case Kind::Int:
      return Format("%d", static_cast<int>(k.get(w)));
    case Kind::Host:
      return w.rigHost.get();
    case Kind::Address:
      return (w.*k.address).get();
    case Kind::Secret:
      return w.webPanelPassword.get();
    case Kind::Float:
      return Format("%f", static_cast<double>(s.getFloat(k.pos)));
  }
  return {};
}

void LogSettings(Works& w) {
  for (const Key& k : kKeys) {
    if (k.pos == setuppos::Divide) {
      LogInfo("Divide: -%s- -%d-", w.setup->text(setuppos::Divide, setuppos::DivideWidth).c_str(), w.divide.load());
      continue;
    }
    if (k.kind == Kind::Secret) {
      LogInfo("%s: -%s-", k.name, w.webPanelPassword.empty() ? "" : "(set)");
      continue;
    }
    LogInfo("%s: -%s-", k.name, ValueText(w, k).c_str());
  }
}

}  // namespace

void VerifyTemperature(Works& w) {
  double t = w.MaxTemperature;
  t = std::max(20.0, std::min(t, static_cast<double>(w.MaxTempAllowed)));
  w.MaxTemperature = t;
  double t2 = w.MaxTemperature2;
  t2 = std::max(20.0, std::min(t2, static_cast<double>(w.MaxTempAllowed2)));
  w.MaxTemperature2 = t2;
}

void initSetup(Works& w) {
  InitGlobalVar(w);
  w.accessPhrase.set("quenderolima");
  SetupRecord& s = *w.setup;
  s.fill('1');
  for (const Key& k : kKeys)
    if (k.kind == Kind::Text) s.setText(k.pos, k.width, k.deflt);
  for (int p : kZeroFlags) s.set(p, '0');
  s.setFloat(setuppos::ChunkTime, kDefaultChunkTime);
  s.setFloat(setuppos::BufferingTime, kDefaultBufferingTime);
}

void ParseSetupText(Works& w, const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    const size_t maxLine = text.compare(pos, kSecretPrefix.size(), kSecretPrefix) == 0 ? kMaxSecretLine : kMaxLine;
    std::string line = text.substr(pos, std::min(end - pos, maxLine + 1));
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.size() > maxLine) {
      // The reader takes 99 characters of a line; the rest of an overlong line is
      // dropped rather than read as a line of its own.
      line.resize(maxLine);
      LogError("setup: line longer than %zu characters cut", maxLine);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // No key has a colon in its name: the name is everything before the first one.
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.compare(colon, 2, ": ") != 0) continue;
    if (const Key* k = FindKey(std::string_view(line).substr(0, colon))) ApplyLine(w, *k, line.substr(colon + 2));
  }
}

int readSetup(Works& w) {
  initSetup(w);
  std::string text;
  // A real setup.txt is about 2 kB; anything past 1 MB is not a setup file.
  if (!ReadFileBounded(kSetupPath, text, 1 << 20)) {
    Trace("Init Setup! ");
    writeSetup(w);
    LogError("can't open %s", kSetupPath);
    return 0;
  }
  ParseSetupText(w, text);
  VerifyTemperature(w);
  LogSettings(w);
  return 0;
}

std::string RenderSetupText(Works& w) {
  TypedToRecord(w);
  std::string out;
  out.reserve(2048);
  for (const Key& k : kKeys) {
    out += k.name;
    out += ": ";
    out += ValueText(w, k);
    out += '\n';
  }
  return out;
}

int writeSetup(Works& w) {
  // Menus, keys and the remote start/stop all save; one writer at a time.
  static std::mutex writers;
  std::lock_guard lock(writers);
  std::string text = RenderSetupText(w);
  return SaveSettingsFile(kSetupPath, text) ? 0 : -1;
}
