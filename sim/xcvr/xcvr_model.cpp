/*
 * Models the transceivers as pure byte transforms: the server passes received bytes to the three
 * input methods and sends back what they return, and it asks for parameter and spectrum payloads,
 * which Packet wraps with a header and a length. Partial commands wait in a buffer for each port
 * across calls, until a ';' or five bytes complete them. Control edits the shared state (VFOs,
 * modes, receiver settings, carriers, faults), and changes that the parameter packet shows call
 * Changed, so that TakeChanged reports a packet is due. Every random draw comes from the one
 * generator seeded in the constructor, so the output depends only on the seed and the order of
 * calls.
 */
#include "xcvr/xcvr_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace xcvremu {

namespace {

// ExtIoInput and CatInput discard text longer than this that has no ';'.
constexpr size_t kMaxCommandText = 64;
// When the log reaches 2001 entries, the oldest 1000 are removed, leaving 1001.
constexpr size_t kMaxCommandsKept = 2000;

// Low nibble as '0' plus the nibble, so 10..15 become the characters ':' through '?'.
uint8_t Digit(int v) { return static_cast<uint8_t>(0x30 + (v & 0x0F)); }

// n nibbles, most significant first: 7100000 = 0x006C5660 gives "006<5660".
void PutDigits(std::vector<uint8_t>& p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) p.push_back(Digit(static_cast<int>(v >> (4 * i))));
}

// Two decimal digits packed as BCD, for 0..99: 42 gives 0x42.
uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

}  // namespace

XcvrModel::XcvrModel(uint32_t seed) : rng_(seed) {
  // A few stations around the default frequencies.
  carriers_ = {{7074000, -45}, {7100000 + 15000, -60}, {7100000 - 30000, -70}, {14074000, -50}, {14200000 + 20000, -55}};
}

// Read-and-clear. changed_ starts true, so the first call reports a packet as due.
bool XcvrModel::TakeChanged() {
  bool c = changed_;
  changed_ = false;
  return c;
}

// Alternates between VFOs on each call unless channel is on; then the channel frequency is
// reported. With VFO A active, calls report A, then B (flag 0x10), then A again.
std::vector<uint8_t> XcvrModel::ParameterPayload() {
  std::vector<uint8_t> p;
  const bool other = reportOther_ && !channel_;
  reportOther_ = !reportOther_;  // both VFOs reach the program, one per packet
  const bool freqIsB = other ? !vfoB_ : vfoB_;
  const uint32_t hz = channel_ ? channelHz_ : (freqIsB ? vfoBHz_ : vfoAHz_);
  // 0x20 means B is active, 0x10 means this packet's frequency is B's, 0x01 means channel.
  p.push_back(static_cast<uint8_t>((vfoB_ ? 0x20 : 0) | (freqIsB ? 0x10 : 0) | (channel_ ? 0x01 : 0)));
  PutDigits(p, hz, 8);
  p.push_back(static_cast<uint8_t>(0x80 | ((freqIsB ? modeB_ : modeA_) & 0x0F)));
  p.push_back(static_cast<uint8_t>(0x40 | (0 << 4) | (tx_ ? 1 : 0)));  // volume target: main
  p.push_back(static_cast<uint8_t>(0x40 | (squelch_ & 0x0F)));
  // Shape in bits 3-6, select in bit 2, narrow in bits 0-1: the defaults give 0x80 | 0x10 | 0x01 =
  // 0x91.
  p.push_back(static_cast<uint8_t>(0x80 | (filterShape_ & 0x0F) << 3 | (filterSelect_ & 1) << 2 | (filterNarrow_ & 3)));
  p.push_back(static_cast<uint8_t>(0x40 | (filterWide_ & 0x0F)));
  p.push_back(static_cast<uint8_t>(0x30 | (nr_ & 0x0F)));
  p.push_back(static_cast<uint8_t>(0x30 | (nb_ & 0x0F)));
  // The bytes up to the volume are fixed and follow no state.
  p.push_back(0x60 | 2);
  p.push_back(0x60 | 4);
  p.push_back(0x30 | 1);
  p.push_back(static_cast<uint8_t>(0x60 | (1 << 2) | 2));
  p.push_back(static_cast<uint8_t>(0x40 | (att_ & 1) << 4 | (lp_ & 1) << 3 | (antenna_ & 3) << 1 | 1));
  p.push_back(static_cast<uint8_t>(211 + 10));
  p.push_back(static_cast<uint8_t>(volume_ & 0x7F));
  // Mode offset as 3 nibbles; the frequency offset as 20 bits of two's complement, so -1 becomes
  // FFFFF. Control keeps both within these widths.
  PutDigits(p, static_cast<uint32_t>(modeOffsetHz_ & 0xFFF), 3);
  PutDigits(p, static_cast<uint32_t>(freqOffsetHz_) & 0xFFFFF, 5);
  ++parameterPackets;
  return p;
}

// Bin i is at operatingHz + (i - 512) * 187.5 Hz. A carrier within 3 bins falls off by 6 dB times
// distance squared: one bin away it shows 6 dB lower, two bins away 24 dB lower.
std::vector<uint8_t> XcvrModel::SpectrumPayload() {
  std::vector<uint8_t> p(kBins);
  std::normal_distribution<double> noise(0.0, 2.5);
  const double center = operatingHz();
  for (int i = 0; i < kBins; ++i) {
    double db = noiseFloorDb_ + noise(rng_);
    const double binHz = center + (i - kCenterBin) * kHzPerBin;
    for (const Carrier& c : carriers_) {
      const double d = (c.hz - binHz) / kHzPerBin;
      if (std::fabs(d) < 3) db = std::max(db, c.levelDb - 6.0 * d * d + noise(rng_) * 0.3);
    }
    // dB + 192, clamped to 0..255: the default floor of -92 gives about 100.
    p[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(db)) + 192, 0, 255));
  }
  ++spectrumPackets;
  return p;
}

// Noise bytes come before the next packet only and are then reset. Each length fault spends one
// count per packet, and badLength takes precedence over wrongLength.
std::vector<uint8_t> XcvrModel::Packet(int type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  if (faults_.noiseBytes > 0) {
    std::uniform_int_distribution<int> b(0, 255);
    for (int i = 0; i < faults_.noiseBytes; ++i) out.push_back(static_cast<uint8_t>(b(rng_)));
    faults_.noiseBytes = 0;
  }
  out.push_back(static_cast<uint8_t>(type));
  // Type 1 gives the bytes 0x01 and '1'.
  out.push_back(static_cast<uint8_t>('0' + type));
  uint32_t len = static_cast<uint32_t>(payload.size());
  if (faults_.badLength > 0) {
    --faults_.badLength;
    out.insert(out.end(), {'Z', 'x', '0', '0'});
  } else {
    if (faults_.wrongLength > 0) {
      --faults_.wrongLength;
      len += 9;
    }
    // 1024 = 0x400 gives '0', '0', '4', '0'.
    for (int i = 0; i < 4; ++i) out.push_back(Digit(static_cast<int>(len >> (4 * i))));  // least significant first
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Every command is logged first. A TX command keys only when not already transmitting, and any TX
// or RX command disarms the tune.
std::vector<AmpAction> XcvrModel::Command(const std::string& text) {
  commands_.push_back(text);
  if (commands_.size() > kMaxCommandsKept) commands_.erase(commands_.begin(), commands_.begin() + 1000);
  std::vector<AmpAction> out;
  if (text == "TU120;") {
    tuneArmed_ = true;
  } else if (text == "TX2;" || text == "TX;" || text == "TX1;") {
    if (!tx_) {
      tx_ = true;
      Changed();
      // A tune carrier at the tuning power; without one set, a low carrier.
      double w = tqMw_ > 0 ? tqMw_ / 1000.0 : 0.2;
      out.push_back({AmpAction::Key, tuneArmed_ ? w : 5.0, operatingHz()});
    }
    tuneArmed_ = false;
  } else if (text == "RX;") {
    tuneArmed_ = false;
    if (tx_) {
      tx_ = false;
      Changed();
      out.push_back({AmpAction::Unkey, 0, 0});
    }
  } else if (text.size() == 7 && text.compare(0, 2, "TQ") == 0) {
    // atoi stops at the ';'.
    tqMw_ = atoi(text.c_str() + 2);
  }
  return out;
}

// Partial text is kept across calls, and the command passed on includes its ';'.
std::vector<AmpAction> XcvrModel::ExtIoInput(const char* data, size_t n) {
  std::vector<AmpAction> out;
  for (size_t i = 0; i < n; ++i) {
    extRx_.push_back(data[i]);
    if (data[i] == ';') {
      auto a = Command(extRx_);
      out.insert(out.end(), a.begin(), a.end());
      extRx_.clear();
    } else if (extRx_.size() > kMaxCommandText) {
      extRx_.clear();
    }
  }
  return out;
}

// Replies are appended in request order; anything unknown gets "?;". With the default VFO A, "FA;"
// answers "FA00007100000;".
std::string XcvrModel::CatInput(const char* data, size_t n) {
  std::string out;
  char b[32];
  for (size_t i = 0; i < n; ++i) {
    catRx_.push_back(data[i]);
    if (data[i] != ';') {
      if (catRx_.size() > kMaxCommandText) catRx_.clear();
      continue;
    }
    const std::string c = catRx_;
    catRx_.clear();
    if (c == "DT;") out += "DT001;";
    else if (c == "FA;") snprintf(b, sizeof b, "FA%011u;", vfoAHz_), out += b;
    else if (c == "FB;") snprintf(b, sizeof b, "FB%011u;", vfoBHz_), out += b;
    else if (c == "IF;") snprintf(b, sizeof b, "IF%011u%d%d;", operatingHz(), vfoB_ ? 1 : 0, tx_ ? 1 : 0), out += b;
    else if (c == "MD;") snprintf(b, sizeof b, "MD%d;", vfoB_ ? modeB_ : modeA_), out += b;
    else out += "?;";
  }
  return out;
}

// Each 5 bytes form one request, with the opcode in the last byte; only 0x03 gets a reply. Silence
// still consumes the request and records it.
std::vector<uint8_t> XcvrModel::Ft817Input(const uint8_t* data, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    ftRx_.push_back(data[i]);
    if (ftRx_.size() < 5) continue;
    const uint8_t op = ftRx_[4];
    std::copy(ftRx_.begin(), ftRx_.end(), ftLastRequest_);
    ftRx_.clear();
    if (op != 0x03 || faults_.ft817Silence) continue;
    // 14250000 Hz gives 1425000 tens and the bytes 0x01 0x42 0x50 0x00, followed by the mode.
    const uint32_t tens = ftHz_ / 10;  // the reply counts in 10 Hz steps
    out.push_back(Bcd(static_cast<int>(tens / 1000000 % 100)));
    // 0x4A has a low nibble above 9.
    out.push_back(faults_.ft817BadBcd ? 0x4A : Bcd(static_cast<int>(tens / 10000 % 100)));
    out.push_back(Bcd(static_cast<int>(tens / 100 % 100)));
    out.push_back(Bcd(static_cast<int>(tens % 100)));
    out.push_back(static_cast<uint8_t>(ftMode_));
  }
  return out;
}

// snprintf cuts the line at 359 characters.
std::string XcvrModel::State() const {
  char b[360];
  const uint8_t* r = ftLastRequest_;
  snprintf(b, sizeof b,
           "OK freq=%u vfo=%c vfoa=%u vfob=%u mode=%d channel=%d tx=%d tq=%d ft817=%u params=%llu spectra=%llu "
           "commands=%zu ft817req=%02x%02x%02x%02x%02x",
           operatingHz(), vfoB_ ? 'b' : 'a', vfoAHz_, vfoBHz_, vfoB_ ? modeB_ : modeA_, channel_ ? 1 : 0, tx_ ? 1 : 0,
           tqMw_, ftHz_, static_cast<unsigned long long>(parameterPackets),
           static_cast<unsigned long long>(spectrumPackets), commands_.size(), r[0], r[1], r[2], r[3], r[4]);
  return b;
}

// Reads whitespace-separated words; each command answers "OK..." or "ERR ...".
std::string XcvrModel::Control(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a;
  in >> cmd;
  auto onOff = [&](bool& flag) {
    in >> a;
    if (a != "on" && a != "off") return std::string("ERR on|off");
    flag = a == "on";
    return std::string("OK");
  };
  auto hzArg = [&](uint32_t& dst) {
    long long v = -1;
    in >> v;
    // v stays -1 when no number parses, so a missing argument is rejected like an out-of-range
    // one.
    if (v < 100000 || v > 60000000) return false;
    dst = static_cast<uint32_t>(v);
    return true;
  };
  if (cmd == "state") return State();
  if (cmd == "freq") {
    uint32_t hz;
    if (!hzArg(hz)) return "ERR freq 100000..60000000";
    (vfoB_ ? vfoBHz_ : vfoAHz_) = hz;
    // "freq" also moves the FT-817; "vfoa" and "vfob" below leave it alone.
    ftHz_ = hz;
    Changed();
    return "OK";
  }
  if (cmd == "vfoa" || cmd == "vfob") {
    if (!hzArg(cmd == "vfoa" ? vfoAHz_ : vfoBHz_)) return "ERR " + cmd + " 100000..60000000";
    Changed();
    return "OK";
  }
  if (cmd == "vfo") {
    in >> a;
    if (a != "a" && a != "b") return "ERR vfo a|b";
    vfoB_ = a == "b";
    Changed();
    return "OK";
  }
  if (cmd == "mode") {
    int m = -1;
    in >> m;
    if (m < 0 || m > 15) return "ERR mode 0..15";
    (vfoB_ ? modeB_ : modeA_) = m;
    // Applied to the active VFO and to the FT-817.
    ftMode_ = m;
    Changed();
    return "OK";
  }
  if (cmd == "channel") {
    in >> a;
    if (a == "off") channel_ = false;
    else if (a == "on") {
      channel_ = true;
      uint32_t hz;
      // "channel on" without a valid frequency keeps the previous channel frequency.
      if (hzArg(hz)) channelHz_ = hz;
    } else return "ERR channel on [HZ]|off";
    Changed();
    return "OK";
  }
  if (cmd == "ft817") {
    in >> a;
    // FT-817 settings do not call Changed.
    if (a == "freq") return hzArg(ftHz_) ? "OK" : "ERR ft817 freq 100000..60000000";
    if (a == "silence") return onOff(faults_.ft817Silence);
    if (a == "badbcd") return onOff(faults_.ft817BadBcd);
    if (a == "delay") {
      int ms = -1;
      in >> ms;
      if (ms < 0 || ms > 10000) return "ERR ft817 delay 0..10000";
      faults_.ft817DelayMs = ms;
      return "OK";
    }
    return "ERR ft817 freq HZ|silence on|off|badbcd on|off|delay MS";
  }
  if (cmd == "rx") {  // receiver settings: rx squelch|volume|nr|nb|att|lp|ant N
    int v = -1;
    in >> a >> v;
    int* f = a == "squelch" ? &squelch_ : a == "volume" ? &volume_ : a == "nr" ? &nr_ : a == "nb" ? &nb_
           : a == "att" ? &att_ : a == "lp" ? &lp_ : a == "ant" ? &antenna_ : nullptr;
    // Every setting accepts 0..127, but the payload masks most fields: squelch 20 shows as 4.
    if (!f || v < 0 || v > 127) return "ERR rx squelch|volume|nr|nb|att|lp|ant N";
    *f = v;
    Changed();
    return "OK";
  }
  if (cmd == "offset") {  // offset FREQ_HZ [MODE_HZ]
    int f = 0, m = modeOffsetHz_;
    in >> f;
    // MODE_HZ is optional; when it is missing, the current mode offset is kept.
    if (!(in >> m)) m = modeOffsetHz_;
    if (f < -524288 || f > 524287 || m < 0 || m > 4095) return "ERR offset -524288..524287 [0..4095]";
    freqOffsetHz_ = f;
    modeOffsetHz_ = m;
    Changed();
    return "OK";
  }
  if (cmd == "carrier") {  // carrier HZ DB | carrier clear | carrier floor DB
    in >> a;
    if (a == "clear") {
      carriers_.clear();
      return "OK";
    }
    if (a == "floor") {
      int db = 0;
      in >> db;
      noiseFloorDb_ = std::clamp(db, -190, 60);
      return "OK";
    }
    // A non-numeric word gives 0 and is rejected by the range check; the level defaults to -80 dB.
    long long hz = atoll(a.c_str());
    int db = -80;
    in >> db;
    if (hz < 100000 || hz > 60000000) return "ERR carrier HZ DB|clear|floor DB";
    if (carriers_.size() >= 64) return "ERR at most 64 carriers";
    carriers_.push_back({static_cast<uint32_t>(hz), std::clamp(db, -190, 60)});
    return "OK";
  }
  // Changes the parameters only: no amplifier action results.
  if (cmd == "tx") {  // the operator keys the radio (its own PTT): the parameters say so
    const bool was = tx_;
    std::string r = onOff(tx_);
    if (tx_ != was) Changed();
    return r;
  }
  if (cmd == "silence") return onOff(faults_.silence);
  if (cmd == "noise") {
    int n = 0;
    in >> n;
    // Used by the next Packet call, then reset to 0.
    faults_.noiseBytes = std::clamp(n, 0, 100000);
    return "OK";
  }
  if (cmd == "badlength" || cmd == "wronglength") {
    int n = 1;
    // Both default to one packet and are clamped to 0..1000.
    if (!(in >> n)) n = 1;
    (cmd == "badlength" ? faults_.badLength : faults_.wrongLength) = std::clamp(n, 0, 1000);
    return "OK";
  }
  if (cmd == "commands") {
    int n = 20;
    if (!(in >> n) || n <= 0) n = 20;
    std::string out = "OK";
    // The last n commands, oldest first; a missing or non-positive n shows 20.
    size_t from = commands_.size() > static_cast<size_t>(n) ? commands_.size() - n : 0;
    for (size_t i = from; i < commands_.size(); ++i) out += " " + commands_[i];
    return out;
  }
  return "ERR unknown: state | freq HZ | vfoa HZ | vfob HZ | vfo a|b | mode N | channel on [HZ]|off | rx SETTING N | "
         "offset HZ [HZ] | carrier HZ DB|clear|floor DB | silence on|off | noise N | badlength [N] | "
         "wronglength [N] | ft817 ... | catport NAME good|wrong|three|silent | catlog | commands [N]";
}

}  // namespace xcvremu
