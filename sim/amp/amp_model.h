#pragma once
// The emulated amplifier: the state its commands set, and the physics behind its
// status replies.
//
// RF path: drive power from the transceiver -> input attenuator (0, 2, 3, 5 dB) ->
// power stage (gain 13 dB, soft saturation at 125 W on the 120 W model, 65 W on the
// 60 W model; out of line when bypassed) -> tuner (L network) -> antenna.
//
// Tuner and antennas: the RF model of sim/tuner_model (the same physics the tuning
// benchmark uses), driven by the 32-bit tune word of "MT1%08X;":
//   C = 10 pF stray + 6 pF per step (9 bits, 10 .. 3076 pF), lossless
//   L = 0.04 uH residual + 0.05 uH per step (9 bits, 0.04 .. 25.59 uH), coil Q 100
//   word bits: C value bits 0..8 at 15,2,4,6,14,12,10,8,20; L value bits 0..8 at
//   1,3,5,7,13,11,9,19,21; side B (bit 23): L in series from the transmitter, C across
//   the antenna (brings a high resistance down); side A (bit 18): C across the
//   transmitter side, L in series to the antenna (brings a low one up); bypass (bit 16),
//   no side bit or more than one: network out of line.
// Loads (per antenna, complex, of the signal frequency; the lengths follow the seed):
//   antenna 1: 50 ohm dummy load;
//   antenna 2: short vertical, 3.5 .. 6 m with 8 .. 15 ohm ground loss;
//   antenna 3: end-fed wire, 18 .. 32 m with 10 .. 20 ohm counterpoise loss.
//   "load ANT dummy [R] | dipole LEN [RADIUS_MM] | endfed LEN [LOSS] | vertical LEN
//   [LOSS] | R X" replaces one, "load ANT auto" brings the seeded one back; "best"
//   answers the lowest SWR the network can reach for the present antenna and
//   frequency (exhaustive search over C, L and side) with its setting and word.
// SWR from the reflection coefficient of the network's input against 50 ohm;
// reflected power = forward x |gamma|^2.
// Detectors: raw = sqrt(P / K) with K_fwd 5.1565789e-6, K_in 5.5078103e-6,
// K_refl 3.3262754e-6, the reflected detector also seeing 0.7 % of the forward
// power with negative sign (directivity). Current: P_out / (0.55 x 26 V) + 0.5 A
// bias while transmitting, 14.05 A full scale on 4096 counts.
// Temperatures: heat sink with 0.35 K/W to ambient (fan at 100 % divides it by 3)
// and a 120 s time constant; the board follows half the heat-sink rise plus 2 K
// with 60 s. Thermistors: 10 kohm NTC on a 10 kohm divider, 12-bit converter.
// Protections (latched until "CPFFFF;", the stage then stands by): current, reflected,
// forward and input readings above the "TS" thresholds (4095 = off) set bits 0..3 of the third
// status byte; SWR above 3 with more than 5 W forward sets the high-SWR bit.
#include <complex>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "relay_network.h"
#include "tuner_model.h"

namespace ampemu {

struct Reading {
  double inW = 0, fwdW = 0, reflW = 0, swr = 1, currentA = 0, boardC = 25, sinkC = 25;
  std::complex<double> zin{50, 0};
};

class AmpModel {
 public:
  explicit AmpModel(uint32_t seed = 1);

  // One command text ("ST;") at model time nowSec; returns the reply text, empty for
  // none. Faults that change the framing are applied by the server.
  std::string Handle(std::string_view text, double nowSec);

  // Control line ("tx on", "drive 10", "protect 09" ...); returns "OK ..." or "ERR ...".
  std::string Control(std::string_view line);

  Reading Now() const;  // the physics at the present state (no time step)
  void Advance(double dtSec);

  // Faults the server applies to the framing of the next replies.
  struct WireFaults {
    bool silence = false;
    bool lowerCase = false;
    bool badCrc = false;
    int noiseBytes = 0;   // before the next reply
    int truncate = 0;     // next n replies cut short
    int overlong = 0;     // next n replies with 600 extra characters
    int delayMs = 0;      // before every reply
  };
  WireFaults& faults() { return faults_; }
  std::mt19937& rng() { return rng_; }

  // State as the commands left it (for tests and the "state" control line).
  uint32_t tuneWord() const { return tuneWord_; }
  uint64_t frequencyHz() const { return faFreq_; }
  int antenna() const { return antenna_; }
  int attenuator() const { return atten_; }
  bool bypassed() const { return bypass_; }
  int fanPercent() const { return fan_; }
  std::string StateLine() const;

 private:
  std::string Status();
  std::string Page(int page) const;
  void Restart();
  const tunermodel::Load& Load(int antenna) const;
  std::complex<double> TunerInput(const tunermodel::Load& load, double hz) const;
  std::string Best();
  static tunermodel::Load SeededLoad(uint32_t seed, int antenna);

  std::mt19937 rng_;
  uint32_t seed_;
  WireFaults faults_;
  std::map<std::string, int> reject_;  // letters -> remaining rejections (-1 always)

  // Set by commands.
  uint64_t faFreq_ = 0;
  int antenna_ = 1;        // 1..3
  int rxAntenna_ = 0;
  int atten_ = 0;          // 0..3
  uint32_t tuneWord_ = 1u << 16;
  bool bypass_ = false;
  bool protectMode_ = false;
  int fan_ = 0;
  int fanKind_ = 1;
  int thresholds_[4] = {4095, 4095, 1500, 3700};
  int ps_[4] = {};
  int gm_[2] = {};
  int fsInput_ = 0, fsPeriod_ = 0;
  int filter_ = 0;
  bool bootRequest_ = false;
  std::string general_ = "0000000000";
  std::string multiplier_ = "1.000000000";

  // Outside world (control channel).
  bool tx_ = false;
  double driveW_ = 0;
  double rfHz_ = 14070000;
  tunermodel::Load loads_[4];
  // The tuner behind the word: the RF model's network, or a relay board (network 2).
  int network_ = 1;
  relaynet::Parts board_parts_ = relaynet::Labelled();
  std::string networkText_ = "1";  // the control line that chose it
  // Last answer of "best" (the search takes a while): for this load and frequency.
  std::string bestKey_, bestAnswer_;
  bool model120_ = true;
  char market_ = '0';

  // Latched and forced status bits.
  uint8_t protect_ = 0;    // bits 0..4 of the third status byte
  bool highSwr_ = false;
  bool forceBand_ = false, forceInput_ = false, restarted_ = false;
  bool overTemp_ = false;
  bool forcedTemp_ = false;
  double ambient_ = 25, board_ = 25, sink_ = 25;
  double peakW_ = 0;
  double lastNow_ = -1;
};

}  // namespace ampemu
