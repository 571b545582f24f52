#pragma once
// The GPIO register block of the board (the page at 0x3F200000 through /dev/mem).
// Under --root the same register reads and writes reach the front-panel emulator of
// the simulator instead: the levels it drives are read from a page it shares with
// us, and every write that changes a line is handed to it and acknowledged before
// the next access, so a bit-banged exchange sees its answers in order.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Byte offsets of the registers this program uses.
namespace gpioreg {
constexpr uint32_t kFsel0 = 0x00;
constexpr uint32_t kFsel1 = 0x04;
constexpr uint32_t kFsel2 = 0x08;
constexpr uint32_t kSet0 = 0x1C;
constexpr uint32_t kClr0 = 0x28;
constexpr uint32_t kLev0 = 0x34;
constexpr uint32_t kPud = 0x94;
constexpr uint32_t kPudClk0 = 0x98;
constexpr uint32_t kBlockBytes = 4096;
constexpr uint64_t kPhysBase = 0x3F200000;
}  // namespace gpioreg

class GpioRegs {
 public:
  virtual ~GpioRegs() = default;
  virtual uint32_t Read(uint32_t offset) = 0;
  virtual void Write(uint32_t offset, uint32_t value) = 0;
};

// The register block of this run. On the board a failure to open or map /dev/mem
// ends the process (status 8 and -1). Under --root it connects to the emulator at
// DIR/sim/gpio.sock; with none running it is an idle panel (buttons released, the
// micro silent) and says so in one log line.
std::unique_ptr<GpioRegs> OpenGpioRegs();

// The simulated block on its own, for tests: socketPath and pagePath of an emulator.
std::unique_ptr<GpioRegs> OpenEmulatedGpioRegs(const std::string& socketPath, const std::string& pagePath);

// Files of the emulated block under a root (the emulator creates them).
constexpr const char* kGpioSocket = "/sim/gpio.sock";
constexpr const char* kGpioPage = "/sim/gpio.regs";

}  // namespace platform
