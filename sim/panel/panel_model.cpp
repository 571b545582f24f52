#include "panel_model.h"

namespace panelemu {

namespace {
constexpr int kData = 4, kClock = 6, kButton1 = 22;
// A clock pause this long starts a new frame: far longer than a step inside a frame
// (200-600 us, more on a busy machine), shorter than the 0.4 s between frames.
constexpr int64_t kResyncUs = 200000;
constexpr size_t kMaxReceived = 256;
}  // namespace

PanelModel::PanelModel() = default;

void PanelModel::SetButton(int button, bool pressed) {
  if (button < 1 || button > 6) return;
  const uint8_t b = static_cast<uint8_t>(1u << (button - 1));
  pressed_ = pressed ? (pressed_ | b) : (pressed_ & ~b);
}

uint32_t PanelModel::Level() const {
  uint32_t level = 0;
  for (int line = 0; line < 32; ++line) {
    uint32_t bit = 1u << line;
    bool high;
    if (IsOutput(line)) {
      high = latch_ & bit;
    } else if (line == kData) {
      if (mode_ == MicroMode::AllOnes) high = true;
      else if (mode_ == MicroMode::Silent) high = false;
      else high = replying_ ? (reply_ >> (11 - (outIndex_ < 12 ? outIndex_ : 11))) & 1 : true;
    } else if (line >= kButton1 && line < kButton1 + 6) {
      bool down = pressed_ & (1u << (line - kButton1));
      high = !down && (pullUps_ & bit);
    } else {
      high = false;
    }
    if (high) level |= bit;
  }
  return level;
}

uint32_t PanelModel::Write(uint32_t offset, uint32_t value, int64_t nowUs) {
  switch (offset) {
    case 0x00: case 0x04: case 0x08: case 0x0C: case 0x10: case 0x14:
      fsel_[offset / 4] = value;
      break;
    case 0x1C:
      latch_ |= value;
      break;
    case 0x28:
      latch_ &= ~value;
      break;
    case 0x94:
      pudControl_ = value & 3;
      break;
    case 0x98:
      if (pudControl_ == 2) pullUps_ |= value;
      else if (pudControl_ == 1) pullUps_ &= ~value;
      break;
    default:
      break;
  }
  Lines(nowUs);
  return Level();
}

void PanelModel::Answer(uint8_t cmd) {
  ++exchanges_;
  const int slot = cmd & 3;
  if (cmd >= 0xD0 && cmd <= 0xD3) {
    ++polls_[slot];
  } else {
    received_.push_back(cmd);
    if (received_.size() > kMaxReceived) received_.pop_front();
  }
  // Every command is answered with the reading of its slot; the high nibble of the
  // command comes back in the top four bits.
  const uint8_t value = slot == 0 ? version_ : supply_[slot - 1];
  reply_ = static_cast<uint16_t>(((cmd >> 4) << 8) | value);
}

void PanelModel::Lines(int64_t nowUs) {
  const bool dataOut = IsOutput(kData);
  // A clock line that is not driven keeps the micro's last view of it: switching the
  // line's direction is no edge.
  const bool clock = IsOutput(kClock) ? (latch_ & (1u << kClock)) != 0 : prevClock_;
  if (dataOut && !prevDataOut_ && replying_) {  // the controller took the line back: frame over
    replying_ = false;
    bitsIn_ = 0;
  }
  if (clock != prevClock_) {
    if (nowUs - lastEdgeUs_ > kResyncUs) {
      bitsIn_ = 0;
      replying_ = false;
    }
    lastEdgeUs_ = nowUs;
    if (!clock && dataOut && !replying_) {
      shift_ = static_cast<uint8_t>((shift_ << 1) | ((latch_ >> kData) & 1));
      if (++bitsIn_ == 8) {
        Answer(shift_);
        replying_ = true;
        outIndex_ = 0;
        bitsIn_ = 0;
      }
    } else if (clock && replying_ && !dataOut && outIndex_ < 12) {
      ++outIndex_;
    }
  }
  prevClock_ = clock;
  prevDataOut_ = dataOut;
}

}  // namespace panelemu
