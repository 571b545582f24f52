#include "ui/tiny_link.h"

#include "core/works.h"
#include "platform/log.h"

using namespace platform::gpioreg;

namespace {

// Function-select register and bit position of a line (3 bits per line).
uint32_t FselReg(int line) { return kFsel0 + 4 * static_cast<uint32_t>(line / 10); }
int FselShift(int line) { return 3 * (line % 10); }

}  // namespace

void PanelLines::SetInput(int line) {
  const uint32_t r = FselReg(line);
  regs_.Write(r, regs_.Read(r) & ~(7u << FselShift(line)));
}

void PanelLines::SetOutput(int line) {
  const uint32_t r = FselReg(line);
  regs_.Write(r, (regs_.Read(r) & ~(7u << FselShift(line))) | (1u << FselShift(line)));
}

void PanelLines::Drive(int line, bool high) {
  const uint32_t b = 1u << line;
  if (high) {
    set_ |= b;
    clr_ &= ~b;
  } else {
    clr_ |= b;
    set_ &= ~b;
  }
  Flush();
}

void PanelLines::Flush() {
  regs_.Write(kSet0, set_);
  regs_.Write(kClr0, clr_);
}

void PanelLines::Configure() {
  using namespace gpioline;
  SetOutput(kTinyData);
  SetOutput(kTinyClock);
  SetOutput(kAlwaysHigh);
  set_ = 1u << kFwUpdate;
  clr_ = 0;
  Flush();
  SetOutput(kFwUpdate);
  for (int line = kFirstButton; line < kFirstButton + gpioline::kPanelButtonLines; ++line) SetInput(line);
  // Pull-up sequence: control, clock the lines in, then release both.
  regs_.Write(kPud, 2);
  pause_(10);
  regs_.Write(kPudClk0, kButtonMask);
  pause_(10);
  regs_.Write(kPud, 0);
  regs_.Write(kPudClk0, 0);
}

uint16_t TinyExchange(PanelLines& lines, uint8_t cmd) {
  using namespace gpioline;
  for (int bit = 7; bit >= 0; --bit) {
    lines.Drive(kTinyClock, true);
    lines.Pause();
    lines.Drive(kTinyData, (cmd >> bit) & 1);
    lines.Pause();
    lines.Drive(kTinyClock, false);
    lines.Pause();
  }
  lines.SetInput(kTinyData);
  for (int i = 0; i < 3; ++i) lines.Pause();
  uint16_t acc = 0;
  for (int i = 0; i < kTinyReplyBits; ++i) {
    lines.Drive(kTinyClock, false);
    lines.Pause();
    const uint16_t sample = (lines.Levels() >> kTinyData) & 1;
    lines.Drive(kTinyClock, true);
    lines.Pause();
    acc = static_cast<uint16_t>((acc << 1) | sample);
  }
  lines.SetOutput(kTinyData);
  lines.Drive(kTinyClock, true);
  lines.Drive(kTinyData, true);
  lines.Pause();
  return acc;
}

int TinyCyclesToSlot(const Works& w) { return w.tinyPollCnt.load(); }

void TinyPollStep(Works& w, int cycles) {
  if (w.tinyCmd.load() != kTinyIdle) return;
  const int cnt = w.tinyPollCnt.load();
  if (cnt > 0) {
    w.tinyPollCnt = cnt > cycles ? cnt - cycles : 0;
    return;
  }
  w.tinyPollCnt = kTinyPollCycles;
  // The power-off command is stored straight into tinyCmd by the menus: claim the idle
  // slot with a compare-and-swap so such a byte is never overwritten by a poll.
  uint8_t idle = kTinyIdle;
  if (uint8_t queued = w.tinyPending.take()) {
    platform::Trace("CMD TINY %0x\n", queued);
    if (!w.tinyCmd.compare_exchange_strong(idle, queued)) {
      // Lost to a direct command: give the queued byte back for the next slot.
      if (!w.tinyPending.post(queued, 0)) platform::LogError("front panel: command 0x%02X dropped", queued);
    }
    return;
  }
  uint8_t idx = w.tinyPollIdx.load();
  if (idx >= sizeof kTinyPollRotation) idx = 0;
  const uint8_t poll = kTinyPollRotation[idx];
  w.tinyPollIdx = static_cast<uint8_t>((idx + 1) % sizeof kTinyPollRotation);
  if (poll) w.tinyCmd.compare_exchange_strong(idle, poll);
}

void TinyExchangeStep(Works& w, PanelLines& lines) {
  const uint8_t cmd = w.tinyCmd.load();
  if (cmd == kTinyIdle) return;
  const uint16_t acc = TinyExchange(lines, cmd);
  w.tinyReplies[cmd & 3] = static_cast<uint8_t>(acc & 0xFF);
  // Idle again, unless a command was stored directly meanwhile: that one goes next.
  uint8_t done = cmd;
  w.tinyCmd.compare_exchange_strong(done, kTinyIdle);
}
