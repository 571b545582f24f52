/*
 * Emulates the amplifier's microcontroller. Handle parses each semicolon-terminated command and
 * either updates the command state or builds a reply. Control applies the test-side lines that set
 * drive, frequency, loads, temperatures, tuner network and wire faults. Before each command,
 * Handle steps the thermal model by the time elapsed since the previous one. Now derives the RF
 * readings from drive, attenuator, saturation and the tuner's input impedance for the selected
 * antenna; Status turns those readings into detector counts, latches protections and packs the ST
 * reply. Restart rebuilds the object from its seed but keeps the outside-world state, the wire
 * faults and the random stream.
 */
#include "amp/amp_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace ampemu {

namespace {

constexpr double kFwdK = 5.1565789e-6, kInK = 5.5078103e-6, kReflK = 3.3262754e-6, kDirectivity = -0.007;
constexpr double kSupplyV = 26.0, kEfficiency = 0.55, kCurrentFull = 14.05;
// Entry i is the word bit that carries value bit i. BitsOf reads through these tables and WordOf
// writes through them, so the two must stay in step.
constexpr int kCBits[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kLBits[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};

// The thermistor's published curve (degrees C, kilohms).
constexpr double kNtc[][2] = {
    {-40, 347.808}, {-35, 248.591}, {-30, 179.973}, {-25, 131.832}, {-20, 97.679}, {-15, 73.119}, {-10, 55.301},
    {-5, 42.257},   {0, 32.582},    {5, 25.324},    {10, 19.847},   {15, 15.679},  {20, 12.478},  {25, 10.000},
    {30, 8.068},    {35, 6.552},    {40, 5.353},    {45, 4.399},    {50, 3.635},   {55, 3.020},   {60, 2.521},
    {65, 2.115},    {70, 1.783},    {75, 1.510},    {80, 1.284},    {85, 1.096},   {90, 0.939},   {95, 0.808},
    {100, 0.698},   {105, 0.605},   {110, 0.527},   {115, 0.460},   {120, 0.403},  {125, 0.354}};

int RawFromTemp(double t) {
  constexpr int n = sizeof kNtc / sizeof kNtc[0];
  double r;
  if (t <= kNtc[0][0]) {
    r = kNtc[0][1];
  } else if (t >= kNtc[n - 1][0]) {
    r = kNtc[n - 1][1];
  } else {
    int i = 0;
    while (kNtc[i + 1][0] < t) ++i;
    double f = (t - kNtc[i][0]) / (kNtc[i + 1][0] - kNtc[i][0]);
    r = kNtc[i][1] + f * (kNtc[i + 1][1] - kNtc[i][1]);
  }
  return std::clamp(static_cast<int>(std::lround(4095.0 * r / (10.0 + r))), 0, 4095);
}

// Negative power reads as 0, and the count is capped at 9999 so it fits the four-digit status
// fields. Example: 100 W on the forward detector gives sqrt(100 / 5.1565789e-6), about 4404.
int RawFromPower(double w, double k) { return std::clamp(static_cast<int>(std::lround(std::sqrt(std::max(0.0, w) / k))), 0, 9999); }

// Gathers the nine word bits named by map into a 9-bit value, bit i taken from word bit map[i];
// with kCBits, a word with only bit 15 set gives C = 1.
int BitsOf(uint32_t word, const int (&map)[9]) {
  int v = 0;
  for (int i = 0; i < 9; ++i)
    if (word & (1u << map[i])) v |= 1 << i;
  return v;
}

// Requires exactly n decimal digits at pos. It returns false if the text is too short or any
// character is not a digit, and out is then left unchanged.
bool Digits(std::string_view s, size_t pos, size_t n, long& out) {
  if (pos + n > s.size()) return false;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[pos + i] < '0' || s[pos + i] > '9') return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  out = v;
  return true;
}

// Writes two uppercase hex digits for each of exactly n bytes: shorter input is padded with zero
// bytes and longer input is cut, so the result is always 2n characters.
std::string Hex(std::string_view bytes, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0);
    out += b;
  }
  return out;
}

}  // namespace

AmpModel::AmpModel(uint32_t seed) : rng_(seed), seed_(seed) {
  // Slot 0 is filled as well, but Load never selects it because it clamps to 1..3.
  for (int a = 0; a < 4; ++a) loads_[a] = SeededLoad(seed, a);
}

tunermodel::Load AmpModel::SeededLoad(uint32_t seed, int antenna) {
  // A stream of its own, so the loads do not move the other seeded behaviour.
  std::mt19937 g(seed * 2654435761u + 17u);
  // All four values are drawn on every call and in the same order, so a given seed gives the same
  // vertical and end-fed figures whichever antenna asks.
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
  const double vLen = uni(3.5, 6.0), vLoss = uni(8.0, 15.0), eLen = uni(18.0, 32.0), eLoss = uni(10.0, 20.0);
  tunermodel::Load l;  // 50-ohm dummy
  if (antenna == 2) {
    l.kind = tunermodel::LoadKind::Vertical;
    l.lengthM = vLen;
    l.lossOhm = vLoss;
  } else if (antenna == 3) {
    l.kind = tunermodel::LoadKind::EndFed;
    l.lengthM = eLen;
    l.lossOhm = eLoss;
  }
  return l;
}

// Saves the surviving fields, assigns a freshly constructed model from the same seed, then writes
// them back. Everything else returns to its initial value: tune word, antenna, thresholds, fan,
// attenuator, latched protections, forced flags and temperatures, the best cache, and lastNow_, so
// the next Handle takes no time step.
void AmpModel::Restart() {
  uint32_t seed = seed_;
  bool tx = tx_;
  double drive = driveW_, hz = rfHz_, amb = ambient_, b = board_, s = sink_;
  tunermodel::Load loads[4];
  std::copy(std::begin(loads_), std::end(loads_), loads);
  WireFaults f = faults_;
  bool m120 = model120_;
  const int network = network_;
  const relaynet::Parts parts = board_parts_;
  const std::string networkText = networkText_;
  char market = market_;
  std::mt19937 rng = rng_;
  *this = AmpModel(seed);
  rng_ = rng;
  faults_ = f;
  tx_ = tx;
  driveW_ = drive;
  rfHz_ = hz;
  ambient_ = amb;
  board_ = b;
  sink_ = s;
  std::copy(loads, loads + 4, loads_);
  model120_ = m120;
  network_ = network;  // the tuner's relays and parts are not the microcontroller's
  board_parts_ = parts;
  networkText_ = networkText;
  market_ = market;
  // Shown as status bit 0x80 until "CPFFFF;" clears it.
  restarted_ = true;
}

// Antenna numbers out of range read as the nearest of 1..3.
const tunermodel::Load& AmpModel::Load(int antenna) const { return loads_[std::clamp(antenna, 1, 3)]; }

namespace {

// Network side of the word in the RF model's terms: 1 side B, 2 side A, 0 out of line.
int SideOf(uint32_t word) {
  // Only the three mode bits count. A word with bit 23 alone or bit 18 alone picks that side; the
  // bypass bit, no bit, or several bits put the network out of line.
  const uint32_t mode = word & ((1u << 23) | (1u << 18) | (1u << 16));
  return mode == (1u << 23) ? 1 : mode == (1u << 18) ? 2 : 0;
}

// Inverse of BitsOf and SideOf: sets the side bit (bit 16 for bypass), then spreads C and L over
// their bit positions.
uint32_t WordOf(int c, int l, int side) {
  uint32_t w = side == 1 ? 1u << 23 : side == 2 ? 1u << 18 : 1u << 16;
  for (int i = 0; i < 9; ++i) {
    if (c & (1 << i)) w |= 1u << kCBits[i];
    if (l & (1 << i)) w |= 1u << kLBits[i];
  }
  return w;
}

}  // namespace

std::complex<double> AmpModel::TunerInput(const tunermodel::Load& load, double hz) const {
  // Network 2 uses the relay board's parts; otherwise the RF model computes the input impedance
  // for the same C, L and side.
  if (network_ == 2)
    return relaynet::Input(board_parts_, tunermodel::LoadImpedance(load, hz), hz, BitsOf(tuneWord_, kCBits),
                           BitsOf(tuneWord_, kLBits), SideOf(tuneWord_));
  return tunermodel::InputImpedance(load, hz, BitsOf(tuneWord_, kCBits), BitsOf(tuneWord_, kLBits),
                                    SideOf(tuneWord_));
}

// Caches by a key built from the load's fields, the frequency and the network's control text.
// Repeated calls skip the exhaustive search until one of these changes.
std::string AmpModel::Best() {
  const tunermodel::Load& load = Load(antenna_);
  char key[160];
  snprintf(key, sizeof key, "%d %.9g %.9g %.9g %.9g %.9g @%.9g n%.40s", static_cast<int>(load.kind),
           load.resistanceOhm, load.reactanceOhm, load.lengthM, load.radiusMm, load.lossOhm, rfHz_,
           networkText_.c_str());
  if (bestKey_ != key) {
    tunermodel::Best b = tunermodel::BestSwr(load, rfHz_);
    if (network_ == 2) {
      const relaynet::Match m = relaynet::Best(board_parts_, tunermodel::LoadImpedance(load, rfHz_), rfHz_);
      // When network 2 is in use, the relay board's search result replaces the RF model's.
      b = {m.swr, m.C, m.L, m.side};
    }
    char out[160];
    snprintf(out, sizeof out, "OK swr=%.4f side=%s C=%d L=%d word=%08X load=%s", b.swr,
             b.side == 1 ? "B" : b.side == 2 ? "A" : "bypass", b.C, b.L, WordOf(b.C, b.L, b.side),
             tunermodel::DescribeLoad(load).c_str());
    bestKey_ = key;
    bestAnswer_ = out;
  }
  return bestAnswer_;
}

Reading AmpModel::Now() const {
  Reading r;
  const double drive = tx_ ? driveW_ : 0.0;
  static const double kAttDb[4] = {0, 2, 3, 5};
  // Attenuator step 0..3 selects 0, 2, 3 or 5 dB; step 3, for example, passes 10^-0.5, about 32 %
  // of the drive.
  const double pin = drive * std::pow(10.0, -kAttDb[std::clamp(atten_, 0, 3)] / 10);
  const bool standby = bypass_ || protect_ || highSwr_;
  const double psat = model120_ ? 125.0 : 65.0;
  // In standby the drive passes straight through. Otherwise a linear gain of 20 soft-saturates at
  // psat; for example, the 120 W model with 5 W in and no attenuation gives 125 x tanh(0.8), about
  // 83 W.
  const double pout = standby ? drive : psat * std::tanh(20.0 * pin / psat);
  r.zin = TunerInput(Load(antenna_), rfHz_);
  const double g = std::abs((r.zin - 50.0) / (r.zin + 50.0));
  r.inW = drive;
  r.fwdW = pout;
  r.reflW = pout * g * g;
  // A gamma of 0.999999 or above would nearly divide by zero, so it reads as SWR 100, and every
  // SWR is capped at that value.
  r.swr = g >= 0.999999 ? 100.0 : std::min(100.0, (1 + g) / (1 - g));
  // Example: 83 W out gives 83 / 14.3 + 0.5, about 6.3 A. Idle or standby reads 0.1 A.
  r.currentA = (tx_ && !standby) ? pout / (kEfficiency * kSupplyV) + 0.5 : 0.1;
  // The overtemp control changes only the reported board value; the thermal state keeps evolving
  // underneath.
  r.boardC = overTemp_ ? 85.0 : board_;
  r.sinkC = sink_;
  return r;
}

void AmpModel::Advance(double dt) {
  // Forced temperatures freeze the model, as does a zero or negative step. The exponential factor
  // lets any dt move a temperature at most to its target, never past it.
  if (dt <= 0 || forcedTemp_) return;
  Reading r = Now();
  const bool active = tx_ && !(bypass_ || protect_ || highSwr_);
  // Dissipation is about 0.82 W per watt out, or 2 W idle. Example: 83 W out with the fan off puts
  // the sink target 83 x 0.818 x 0.35, about 24 K, above ambient.
  const double pdiss = active ? r.fwdW * (1 / kEfficiency - 1) : 2.0;
  const double rth = 0.35 / (1 + 2.0 * fan_ / 100.0);
  const double sinkTarget = ambient_ + pdiss * rth;
  sink_ += (sinkTarget - sink_) * (1 - std::exp(-dt / 120.0));
  // Uses the sink value just updated, so the sink step must come first.
  const double boardTarget = ambient_ + 0.5 * (sink_ - ambient_) + 2.0;
  board_ += (boardTarget - board_) * (1 - std::exp(-dt / 60.0));
}

// Checks protections against the live reading first, then calls Now again, so a trip found now
// already shows the stage in standby in this same reply.
std::string AmpModel::Status() {
  Reading r = Now();
  // The micro's own protections against the thresholds of "TS" (converter counts of
  // input, forward, reflected and current), latched until "CPFFFF;".
  if (tx_ && !(bypass_ || protect_ || highSwr_)) {
    // Unclamped here, so a current above full scale still exceeds any threshold below 4095.
    const int cur = static_cast<int>(std::lround(r.currentA / kCurrentFull * 4096));
    // Subtracting the negative constant adds 0.7 % of the forward power to the reflected reading.
    const double reflSeen = std::max(0.0, r.reflW - kDirectivity * r.fwdW);
    // A threshold at full scale (4095 or more) is switched off.
    auto over = [](int raw, int th) { return th < 4095 && raw > th; };
    // thresholds_ holds input, forward, reflected and current in that order, while the latched
    // bits run current 0x01, reflected 0x02, forward 0x04, input 0x08.
    if (over(cur, thresholds_[3])) protect_ |= 0x01;
    if (over(RawFromPower(reflSeen, kReflK), thresholds_[2])) protect_ |= 0x02;
    if (over(RawFromPower(r.fwdW, kFwdK), thresholds_[1])) protect_ |= 0x04;
    if (over(RawFromPower(r.inW, kInK), thresholds_[0])) protect_ |= 0x08;
    // Requires more than 5 W forward, so a bad match at low power does not latch the high-SWR bit.
    if (r.fwdW > 5.0 && r.swr > 3.0) highSwr_ = true;
  }
  r = Now();
  peakW_ = r.fwdW;
  // Attenuator bit 1 goes to status bit 3 and bit 0 to status bit 2.
  const int s1 = ((atten_ >> 1) & 1) << 3 | (atten_ & 1) << 2;
  const int s2 = (tx_ ? 1 : 0) | (highSwr_ ? 2 : 0) | (protect_ ? 4 : 0) | (bypass_ ? 8 : 0);
  // Not latched: it follows the drive and clears once the drive falls to 25 W or below, unless
  // forced.
  const bool inputFault = forceInput_ || (tx_ && driveW_ > 25.0);
  // Sent as two hex digits, low nibble first.
  const int s3 = (protect_ & 0x1F) | (inputFault ? 0x20 : 0) | (forceBand_ ? 0x40 : 0) | (restarted_ ? 0x80 : 0);
  const int s4 = bootRequest_ ? 8 : 0;
  const int cur = std::clamp(static_cast<int>(std::lround(r.currentA / kCurrentFull * 4096)), 0, 4095);
  const double reflSeen = std::max(0.0, r.reflW - kDirectivity * r.fwdW);
  char buf[64];
  // Field order: two flag digits, six four-digit counts (input, forward, reflected, current,
  // board, sink), the third byte's nibbles, the fourth byte, a fixed 0, and the peak count. Every
  // count is capped at 9999, so the reply fits buf.
  snprintf(buf, sizeof buf, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X%X0%04d;", s1, s2, RawFromPower(r.inW, kInK),
           RawFromPower(r.fwdW, kFwdK), RawFromPower(reflSeen, kReflK), cur, RawFromTemp(r.boardC),
           RawFromTemp(r.sinkC), s3 & 0xF, (s3 >> 4) & 0xF, s4, RawFromPower(peakW_, kFwdK));
  return buf;
}

std::string AmpModel::Page(int page) const {
  char head[8];
  snprintf(head, sizeof head, "ER000%d", page);
  std::string data;
  switch (page) {
    case 0: {
      char sn[33];
      // The seed is taken modulo 10^8 to fit eight digits; the buffer's unused bytes become zero
      // bytes in the hex.
      snprintf(sn, sizeof sn, "SN%c%c-%08u", model120_ ? '1' : '6', market_ == '1' ? 'U' : 'E', seed_ % 100000000u);
      data = Hex(sn, 32);
      break;
    }
    case 1: data = Hex("EMULATED AMPLIFIER", 32); break;
    case 2: {
      std::string b;
      b += market_;
      b += model120_ ? '1' : '0';
      b += "HW 2.1    ";
      // The market character, the model digit and the ten-character hardware text make exactly 12
      // bytes.
      data = Hex(b, 12);
      break;
    }
    case 3: data = Hex(multiplier_, 11); break;
    default: return "ER?;";
  }
  return std::string(head) + data + ";";
}

std::string AmpModel::Handle(std::string_view t, double now) {
  // The first call only records the time. All length checks below count the whole text, including
  // the closing ';'.
  if (lastNow_ >= 0) Advance(now - lastNow_);
  lastNow_ = now;
  // Malformed text is answered before the reject list is consulted, so rejections are spent only
  // on well-formed commands.
  if (t.size() < 3 || t.back() != ';') return "??;";
  const std::string k(t.substr(0, 2));
  const std::string echo(t);
  const std::string no = k + "?;";
  auto it = reject_.find(k);
  // A positive count is spent one per command, and the entry is removed at zero. -1 rejects
  // forever; a stored 0 rejects nothing.
  if (it != reject_.end() && it->second != 0) {
    if (it->second > 0 && --it->second == 0) reject_.erase(it);
    return no;
  }
  const size_t n = t.size();
  long v = 0;
  if (k == "ST" && n == 3) return Status();
  if (t == "VSM;") return "VSM1.04.07;";
  if (t == "FM;") {
    char b[32];
    // Reports the control-set RF frequency, truncated to whole hertz; FA sets a separate field
    // that the physics never reads.
    snprintf(b, sizeof b, "FM0%011llu;", static_cast<unsigned long long>(rfHz_));
    return b;
  }
  if (k == "FA" && n == 14 && Digits(t, 2, 11, v)) {
    faFreq_ = static_cast<uint64_t>(v);
    return echo;
  }
  if (k == "SA" && n == 4 && t[2] >= '1' && t[2] <= '3') {
    antenna_ = t[2] - '0';
    return echo;
  }
  if (t == "MT;") {
    char b[16];
    snprintf(b, sizeof b, "MT1%08X;", tuneWord_);
    return b;
  }
  if (k == "MT" && n == 12 && t[2] == '1') {
    char* end = nullptr;
    std::string hex(t.substr(3, 8));
    unsigned long w = strtoul(hex.c_str(), &end, 16);
    // strtoul must consume all eight characters, or the command is refused and the word kept.
    if (end != hex.c_str() + 8) return no;
    tuneWord_ = static_cast<uint32_t>(w);
    return echo;
  }
  if (k == "FS" && n == 8 && Digits(t, 2, 1, v)) {
    // The input digit is stored even when the four period digits are not valid.
    fsInput_ = static_cast<int>(v);
    if (Digits(t, 3, 4, v)) fsPeriod_ = static_cast<int>(v);
    return echo;
  }
  if (t == "CPFFFF;") {
    protect_ = 0;
    highSwr_ = false;
    restarted_ = false;
    return echo;
  }
  if (k == "AT" && n == 5 && (t[2] == '0' || t[2] == '1') && (t[3] == '0' || t[3] == '1')) {
    // The first digit is the high bit of the 0..3 step.
    atten_ = (t[2] - '0') * 2 + (t[3] - '0');
    return echo;
  }
  if ((t == "MP0;" || t == "MP1;")) {
    protectMode_ = t[2] == '1';
    return echo;
  }
  if ((t == "AB0;" || t == "AB1;")) {
    bypass_ = t[2] == '1';
    return echo;
  }
  if (k == "AN" && n == 4 && Digits(t, 2, 1, v)) {
    rxAntenna_ = static_cast<int>(v);
    return echo;
  }
  // Four groups of four digits. Each group is stored as it is read, so a bad later group refuses
  // the command but leaves the earlier thresholds changed.
  if (k == "TS" && n == 19) {
    for (int i = 0; i < 4; ++i)
      if (!Digits(t, 2 + 4 * i, 4, v)) return no;
      else thresholds_[i] = static_cast<int>(v);
    return echo;
  }
  if (k == "FN" && n == 7 && (t[2] == '1' || t[2] == '2') && Digits(t, 3, 3, v) && v <= 100) {
    fanKind_ = t[2] - '0';
    fan_ = static_cast<int>(v);
    return echo;
  }
  if (k == "PS" && n == 19) {
    for (int i = 0; i < 4; ++i)
      if (!Digits(t, 2 + 4 * i, 4, v)) return no;
      else ps_[i] = static_cast<int>(v);
    return echo;
  }
  // Only the fixed "30000" prefix is accepted; the last two characters are read as hex.
  if (k == "SF" && n == 10 && t.substr(2, 5) == "30000") {
    filter_ = static_cast<int>(strtol(std::string(t.substr(7, 2)).c_str(), nullptr, 16));
    return echo;
  }
  if (t == "MR0;" || t == "MR1;") {
    bootRequest_ = t[2] == '1';
    return echo;
  }
  if (k == "GM" && n == 11 && Digits(t, 2, 4, v)) {
    gm_[0] = static_cast<int>(v);
    // As with FS, the first value is kept even if the second group is not all digits.
    if (Digits(t, 6, 4, v)) gm_[1] = static_cast<int>(v);
    return echo;
  }
  if (t == "GS;") return "GS" + general_ + ";";
  if (k == "GS" && n == 13) {
    general_ = std::string(t.substr(2, 10));
    return echo;
  }
  if (k == "ER" && n == 7 && t.substr(2, 3) == "000" && t[5] >= '0' && t[5] <= '3') return Page(t[5] - '0');
  if (k == "CM" && n >= 5) {
    // Takes up to 11 characters between "CM" and ';', the length page 3 reports.
    multiplier_ = std::string(t.substr(2, n - 3)).substr(0, 11);
    return echo;
  }
  return no;
}

std::string AmpModel::StateLine() const {
  Reading r = Now();
  char b[640];
  snprintf(b, sizeof b,
           "tx=%d drive=%.3f rf=%.0f fa=%llu ant=%d att=%d tune=%08X bypass=%d fan=%d fankind=%d protect=%02X "
           "highswr=%d restarted=%d in=%.4f fwd=%.4f refl=%.4f swr=%.4f current=%.4f board=%.3f sink=%.3f "
           "rxant=%d mp=%d gs=%s cm=%s zr=%.3f zx=%.3f load=%s",
           tx_, driveW_, rfHz_, static_cast<unsigned long long>(faFreq_), antenna_, atten_, tuneWord_, bypass_, fan_,
           fanKind_, protect_, highSwr_, restarted_, r.inW, r.fwdW, r.reflW, r.swr, r.currentA, r.boardC, r.sinkC,
           rxAntenna_, protectMode_, general_.c_str(), multiplier_.c_str(), r.zin.real(), r.zin.imag(),
           tunermodel::DescribeLoad(Load(antenna_)).c_str());
  return b;
}

// Splits the line into at most four words. A known command with an on/off word other than on or
// off falls through to the unknown-command reply.
std::string AmpModel::Control(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::string cmd, a, b, c;
  in >> cmd >> a >> b >> c;
  auto onOff = [&](const std::string& s, bool& flag) {
    if (s != "on" && s != "off") return false;
    flag = s == "on";
    return true;
  };
  // A missing count means 1; negative or non-numeric counts become 0.
  auto count = [&](const std::string& s) { return s.empty() ? 1 : std::max(0, atoi(s.c_str())); };
  char* end = nullptr;
  if (cmd == "tx" && onOff(a, tx_)) return "OK";
  if (cmd == "drive") {
    double w = strtod(a.c_str(), &end);
    // The negated range test also refuses NaN.
    if (end == a.c_str() || !(w >= 0 && w <= 200)) return "ERR drive 0..200 W";
    driveW_ = w;
    return "OK";
  }
  if (cmd == "freq") {
    double hz = strtod(a.c_str(), &end);
    if (end == a.c_str() || !(hz >= 100e3 && hz <= 100e6)) return "ERR freq 100000..100000000";
    rfHz_ = hz;
    return "OK";
  }
  if (cmd == "load") {
    int ant = atoi(a.c_str());
    const char* usage = "ERR load ANT(1..3) dummy [R] | dipole LEN [RADIUS] | endfed LEN [LOSS] | vertical LEN [LOSS] | R X | auto";
    // atoi reads a non-numeric antenna as 0, which is refused.
    if (ant < 1 || ant > 3) return usage;
    if (b == "auto") {
      loads_[ant] = SeededLoad(seed_, ant);
      return "OK " + tunermodel::DescribeLoad(loads_[ant]);
    }
    // The rest of the line after the antenna number.
    std::string rest;
    std::getline(in, rest);
    rest = b + " " + c + rest;
    tunermodel::Load l;
    // "load ANT R X": a fixed impedance (X 0 when left out).
    if (!b.empty() && (std::isdigit(static_cast<unsigned char>(b[0])) || b[0] == '.'))
      rest = "fixed " + b + " " + (c.empty() ? "0" : c);
    if (!tunermodel::ParseLoad(rest, l)) return usage;
    loads_[ant] = l;
    return "OK " + tunermodel::DescribeLoad(l);
  }
  if (cmd == "best") return Best();
  if (cmd == "network") {
    // "network 1": the RF model's network; "network 2 [SEED|labels] [swapped]": a relay
    // board, its parts drawn from SEED (off by up to 8 %) or at their labels.
    const char* usage = "ERR network 1 | network 2 [SEED|labels] [swapped]";
    if (a == "1" && b.empty()) {
      network_ = 1;
      networkText_ = "1";
      return "OK";
    }
    if (a != "2") return usage;
    std::string how = b, wiring = c;
    // "network 2 swapped" moves the word from the parts source into the wiring.
    if (how == "swapped") how.clear(), wiring = "swapped";
    if (!wiring.empty() && wiring != "swapped") return usage;
    relaynet::Parts parts = relaynet::Labelled();
    if (!how.empty() && how != "labels") {
      const long s = strtol(how.c_str(), &end, 10);
      // The seed must be the whole token and fit in 32 bits.
      if (end == how.c_str() || *end || s < 0 || s > 0xffffffffL) return usage;
      parts = relaynet::Drawn(static_cast<uint32_t>(s), 0.08);
    }
    parts.swappedSides = wiring == "swapped";
    board_parts_ = parts;
    network_ = 2;
    // Part of Best's cache key, so choosing another network invalidates a cached answer; missing
    // words leave trailing spaces.
    networkText_ = a + " " + b + " " + c;
    return "OK";
  }
  if (cmd == "temp") {
    if (a == "auto") {
      forcedTemp_ = false;
      return "OK";
    }
    double t1 = strtod(a.c_str(), &end);
    // A missing sink value reads as 0, which passes the range test.
    double t2 = strtod(b.c_str(), nullptr);
    if (end == a.c_str() || !(t1 > -50 && t1 < 150 && t2 > -50 && t2 < 150)) return "ERR temp BOARD SINK | temp auto";
    board_ = t1;
    sink_ = t2;
    forcedTemp_ = true;
    return "OK";
  }
  if (cmd == "ambient") {
    double t = strtod(a.c_str(), &end);
    if (end == a.c_str() || !(t > -40 && t < 80)) return "ERR ambient -40..80";
    ambient_ = t;
    return "OK";
  }
  if (cmd == "model") {
    if (a != "60" && a != "120") return "ERR model 60|120";
    model120_ = a == "120";
    return "OK";
  }
  if (cmd == "silence" && onOff(a, faults_.silence)) return "OK";
  if (cmd == "lowercase" && onOff(a, faults_.lowerCase)) return "OK";
  if (cmd == "badcrc" && onOff(a, faults_.badCrc)) return "OK";
  if (cmd == "noise") {
    // Capped at 100000 bytes.
    faults_.noiseBytes = std::min(100000, count(a));
    return "OK";
  }
  if (cmd == "truncate") {
    faults_.truncate = count(a);
    return "OK";
  }
  if (cmd == "overlong") {
    faults_.overlong = count(a);
    return "OK";
  }
  if (cmd == "delay") {
    faults_.delayMs = std::clamp(atoi(a.c_str()), 0, 5000);
    return "OK";
  }
  if (cmd == "reject") {
    if (a.size() != 2) return "ERR reject XX [N|always|off]";
    // "off" removes the entry; "always" stores -1; anything else stores a count, 1 when left out.
    if (b == "off") reject_.erase(a);
    else reject_[a] = b == "always" ? -1 : count(b);
    return "OK";
  }
  if (cmd == "restart") {
    Restart();
    return "OK";
  }
  if (cmd == "protect") {
    long bits = strtol(a.c_str(), &end, 16);
    if (end == a.c_str() || bits < 0 || bits > 0xFF) return "ERR protect HEX";
    // Bits 0..4 set the latched protections, and 0x20 and 0x40 force input and band; 0x80 can only
    // set the restarted flag, never clear it.
    protect_ = static_cast<uint8_t>(bits & 0x1F);
    forceInput_ = bits & 0x20;
    forceBand_ = bits & 0x40;
    if (bits & 0x80) restarted_ = true;
    return "OK";
  }
  if (cmd == "highswr" && onOff(a, highSwr_)) return "OK";
  if (cmd == "band" && onOff(a, forceBand_)) return "OK";
  if (cmd == "input" && onOff(a, forceInput_)) return "OK";
  if (cmd == "overtemp" && onOff(a, overTemp_)) return "OK";
  if (cmd == "state") return "OK " + StateLine();
  return "ERR unknown: tx on|off, drive W, freq HZ, load ANT KIND ...|R X|auto, best, network 1|2 [SEED|labels] [swapped], temp B S|auto, ambient C, model 60|120, "
         "silence on|off, noise N, lowercase on|off, badcrc on|off, truncate N, overlong N, delay MS, "
         "reject XX [N|always|off], restart, protect HEX, highswr|band|input|overtemp on|off, state, frames N";
}

}  // namespace ampemu
