#pragma once
// The lines of the GPIO block this program drives and the bit-banged exchange with
// the front-panel micro (TINY): 8 command bits out, most significant first, 12 bits
// back, one exchange at most every 200 cycles, polls in a fixed rotation and the
// queued control commands (tinyPending) in the next free slot.
#include <cstdint>
#include <functional>

#include "platform/gpio_regs.h"

struct Works;

namespace gpioline {
constexpr int kTinyData = 4;
constexpr int kTinyClock = 6;
constexpr int kFwUpdate = 13;   // low while the firmware-update service mode is on
constexpr int kAlwaysHigh = 16;
constexpr int kFirstButton = 22;  // buttons 1..6 on lines 22..27
constexpr int kPanelButtonLines = 6;
constexpr uint32_t kButtonMask = 0x0FC00000;
}  // namespace gpioline

constexpr uint8_t kTinyIdle = 255;
constexpr int kTinyPollCycles = 200;
constexpr int kTinyPauseUs = 200;
constexpr int kTinyReplyBits = 12;
constexpr uint8_t kTinyPollRotation[5] = {0xD1, 0xD2, 0xD3, 0xD0, 0};  // 0: the empty slot

// The output side of the block: the program's own shadow words for the set and clear
// registers, written together.
class PanelLines {
 public:
  PanelLines(platform::GpioRegs& regs, std::function<void(int us)> pause) : regs_(regs), pause_(std::move(pause)) {}
  // Directions, the update line high, pull-ups on the buttons.
  void Configure();
  void Drive(int line, bool high);
  void Flush();  // writes both shadow words
  void SetInput(int line);
  void SetOutput(int line);
  uint32_t Levels() { return regs_.Read(platform::gpioreg::kLev0); }
  // The buttons' line levels, button k in bit k-1.
  uint8_t ButtonLevels() { return static_cast<uint8_t>((Levels() >> gpioline::kFirstButton) & 0x3F); }
  void Pause() { pause_(kTinyPauseUs); }
  platform::GpioRegs& regs() { return regs_; }

 private:
  platform::GpioRegs& regs_;
  std::function<void(int us)> pause_;
  uint32_t set_ = 0, clr_ = 0;
};

// One exchange: sends cmd and returns the 16-bit accumulator of the 12 bits read.
uint16_t TinyExchange(PanelLines& lines, uint8_t cmd);

// Step 2 of the cycle: picks the command of the next exchange into tinyCmd when one is
// due (queued control command first, else the next poll of the rotation). cycles is the
// number of 2 ms cycles since the last step (more than one after a quiet sleep; the
// thread never sleeps past the cycle the next slot falls on).
void TinyPollStep(Works& works, int cycles = 1);
// Cycles until the next poll slot is due (0: due now).
int TinyCyclesToSlot(const Works& works);
// Step 3: runs the exchange of tinyCmd, stores the reply in its slot, goes idle.
void TinyExchangeStep(Works& works, PanelLines& lines);
