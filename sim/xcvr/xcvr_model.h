#pragma once
// The emulated transceivers as the program meets them on the wire:
//  * the maker's transceiver: its EXT IO stream (parameter packets and 1024-bin
//    spectrum packets) and the commands it obeys there ("TU120;TX2;", "RX;",
//    "TQnnnn;"), and its CAT port ("DT;" -> "DT001;", a few queries);
//  * an FT-817 answering the 5-byte read of frequency and mode.
// No I/O here: the server moves the bytes. Deterministic for a given seed.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace xcvremu {

// Spectrum packet geometry: 1024 bins of 187.5 Hz; bin 512 is the operating frequency.
constexpr int kBins = 1024;
constexpr double kHzPerBin = 187.5;
constexpr int kCenterBin = 512;

struct Carrier {
  uint32_t hz;   // absolute frequency
  int levelDb;   // -192..63
};

// What the amplifier emulator should do after a command (keyed at a drive, unkeyed).
struct AmpAction {
  enum Kind { None, Key, Unkey } kind = None;
  double driveW = 0;
  uint32_t hz = 0;
};

class XcvrModel {
 public:
  explicit XcvrModel(uint32_t seed = 1);

  // --- EXT IO ---
  // The parameter packet's payload (31 bytes, every group present).
  std::vector<uint8_t> ParameterPayload();
  // The spectrum packet's payload: noise floor and the carriers.
  std::vector<uint8_t> SpectrumPayload();
  // A whole packet: type, sub-type, the four length digits, the payload; the
  // length faults applied.
  std::vector<uint8_t> Packet(int type, const std::vector<uint8_t>& payload);
  // Bytes the program sent on the EXT IO port; returns amplifier actions in order.
  std::vector<AmpAction> ExtIoInput(const char* data, size_t n);
  // True once since the last call when a parameter changed (a packet is due).
  bool TakeChanged();

  // --- CAT port ---
  std::string CatInput(const char* data, size_t n);

  // --- FT-817 ---
  std::vector<uint8_t> Ft817Input(const uint8_t* data, size_t n);

  // --- control ---
  std::string Control(const std::string& line);

  // Faults.
  struct Faults {
    bool silence = false;      // EXT IO sends nothing
    int noiseBytes = 0;        // random bytes before the next packet
    int badLength = 0;         // packets whose length field is no number
    int wrongLength = 0;       // packets whose length field claims 9 bytes more
    bool ft817Silence = false;
    bool ft817BadBcd = false;  // the frequency's second byte is not BCD
    int ft817DelayMs = 0;      // a slow radio: each reply this long after its request
  };
  Faults& faults() { return faults_; }

  // State for tests.
  uint32_t operatingHz() const { return vfoB_ ? vfoBHz_ : vfoAHz_; }
  bool transmitting() const { return tx_; }
  int tqMilliwatt() const { return tqMw_; }
  const std::vector<std::string>& commands() const { return commands_; }
  uint64_t parameterPackets = 0, spectrumPackets = 0;

 private:
  void Changed() { changed_ = true; }
  std::string State() const;
  std::vector<AmpAction> Command(const std::string& text);

  std::mt19937 rng_;
  uint32_t vfoAHz_ = 7100000, vfoBHz_ = 14200000;
  bool vfoB_ = false;
  bool reportOther_ = false;  // the next packet carries the other VFO's frequency
  int modeA_ = 1, modeB_ = 2;
  bool channel_ = false;
  uint32_t channelHz_ = 7074000;
  bool tx_ = false;
  int tqMw_ = 0;
  bool tuneArmed_ = false;     // "TU120;" seen: the next "TX2;" is a tune carrier
  int squelch_ = 0, volume_ = 30, nr_ = 0, nb_ = 0, att_ = 0, lp_ = 0, antenna_ = 1;
  int filterWide_ = 3, filterShape_ = 2, filterNarrow_ = 1, filterSelect_ = 0;
  int modeOffsetHz_ = 1500, freqOffsetHz_ = 0;
  int noiseFloorDb_ = -92;
  std::vector<Carrier> carriers_;
  bool changed_ = true;
  Faults faults_;
  std::string extRx_, catRx_;
  std::vector<uint8_t> ftRx_;
  uint8_t ftLastRequest_[5] = {};  // the last whole request, for "state"
  std::vector<std::string> commands_;  // EXT IO commands received, oldest first
  uint32_t ftHz_ = 14250000;
  int ftMode_ = 1;
};

}  // namespace xcvremu
