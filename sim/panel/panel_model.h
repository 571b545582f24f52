#pragma once
// The front panel as the controller's GPIO register block sees it: function-select,
// set/clear and pull-up registers, the level register, six buttons on lines 22..27
// (0 = pressed, pull-ups needed to read 1 when released), and the supervisory micro
// on lines 4 (data) and 6 (clock) answering the bit-banged exchange: 8 bits in on
// the falling clock edges while line 4 is an output, then 12 bits out, one per
// rising edge, while line 4 is an input. Pure model, driven with explicit times.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace panelemu {

enum class MicroMode { Normal, Silent, AllOnes };

class PanelModel {
 public:
  PanelModel();
  // A register write of the controller; returns the level register afterwards.
  uint32_t Write(uint32_t offset, uint32_t value, int64_t nowUs);
  uint32_t Level() const;

  void SetButton(int button, bool pressed);  // 1..6
  uint8_t PressedMask() const { return pressed_; }
  void SetSupply(int index, uint8_t raw) { supply_[index % 3] = raw; }  // 0: 12 V, 1: 15 V, 2: amplifier
  uint8_t Supply(int index) const { return supply_[index % 3]; }
  void SetVersion(uint8_t v) { version_ = v; }
  void SetMode(MicroMode m) { mode_ = m; }

  // Control bytes received (everything but the four polls), oldest first.
  const std::deque<uint8_t>& Received() const { return received_; }
  int Exchanges() const { return exchanges_; }
  int Polls(int slot) const { return polls_[slot & 3]; }
  uint32_t Latch() const { return latch_; }
  bool IsOutput(int line) const { return ((fsel_[line / 10] >> (3 * (line % 10))) & 7) == 1; }
  uint32_t PullUps() const { return pullUps_; }

 private:
  void Lines(int64_t nowUs);
  void Answer(uint8_t cmd);

  uint32_t fsel_[6] = {};
  uint32_t latch_ = 0;
  uint32_t pudControl_ = 0;
  uint32_t pullUps_ = 0;
  uint8_t pressed_ = 0;

  uint8_t version_ = 0x23;
  uint8_t supply_[3] = {48, 60, 180};
  MicroMode mode_ = MicroMode::Normal;

  // Exchange state.
  bool prevClock_ = false, prevDataOut_ = false;
  int64_t lastEdgeUs_ = 0;
  int bitsIn_ = 0;
  uint8_t shift_ = 0;
  bool replying_ = false;
  uint16_t reply_ = 0;
  int outIndex_ = 0;

  std::deque<uint8_t> received_;
  int exchanges_ = 0;
  int polls_[4] = {};
};

}  // namespace panelemu
