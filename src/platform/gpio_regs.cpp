#include "platform/gpio_regs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace platform {

namespace {

using namespace gpioreg;

// The page of the board, mapped from /dev/mem.
class MappedRegs : public GpioRegs {
 public:
  explicit MappedRegs(volatile uint32_t* base) : base_(base) {}
  uint32_t Read(uint32_t offset) override { return base_[(offset & (kBlockBytes - 4)) / 4]; }
  void Write(uint32_t offset, uint32_t value) override { base_[(offset & (kBlockBytes - 4)) / 4] = value; }

 private:
  volatile uint32_t* base_;
};

// Buttons released (pull-ups), the micro's data line low: what an unconnected panel reads.
constexpr uint32_t kIdleLevels = 0x0FC00000;

// The emulator's block. Reads of the level register come from the page the emulator
// shares; the other registers read back what we wrote. A write reaches the emulator
// only when it changes a line (function select, output latch, pull-up sequence), so
// the idle 2 ms cycle, which rewrites the same values, costs no message. A write does
// not wait for the emulator's acknowledgement: a read of the levels first takes every
// acknowledgement still due, so it always sees the lines after all earlier writes, as
// on the board, while a run of writes between two reads costs no round trip each (the
// bit-timed exchange with the micro writes about fifty times between its reads).
class EmulatedRegs : public GpioRegs {
 public:
  EmulatedRegs(const std::string& socketPath, const std::string& pagePath)
      : socketPath_(socketPath), pagePath_(pagePath) {
    lastTryMs_ = NowMs();
    std::string why = Connect(socketPath, pagePath);
    if (!why.empty()) GoIdle(("no front-panel emulator at " + socketPath + " (" + why + ")").c_str());
  }
  ~EmulatedRegs() override { Disconnect(); }

  uint32_t Read(uint32_t offset) override {
    offset &= kBlockBytes - 4;
    if (offset == kLev0) {
      TakeAcks();
      if (!page_) Reconnect();
      if (!page_) return kIdleLevels | (latch_ & OutputMask() & ~kIdleLevels);
      return __atomic_load_n(&page_[kLev0 / 4], __ATOMIC_ACQUIRE);
    }
    return local_[offset / 4];
  }

  void Write(uint32_t offset, uint32_t value) override {
    offset &= kBlockBytes - 4;
    bool changed = true;
    if (offset <= 0x14) {
      changed = local_[offset / 4] != value;
    } else if (offset == kSet0) {
      changed = (latch_ | value) != latch_;
      latch_ |= value;
    } else if (offset == kClr0) {
      changed = (latch_ & ~value) != latch_;
      latch_ &= ~value;
    } else if (offset != kPud && offset != kPudClk0) {
      changed = false;
    }
    local_[offset / 4] = value;
    if (offset == kPudClk0 && value != 0) {
      pullClock_ = value;
      pullMode_ = local_[kPud / 4];
    }
    if (changed && fd_ >= 0) Send(offset, value);
  }

 private:
  // Lines 0..9 set to output in function select 0.
  uint32_t OutputMask() const {
    uint32_t m = 0;
    for (int line = 0; line < 10; ++line)
      if (((local_[0] >> (3 * line)) & 7) == 1) m |= 1u << line;
    return m;
  }

  std::string Connect(const std::string& socketPath, const std::string& pagePath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return "path too long";
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return strerror(errno);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::string e = strerror(errno);
      close(fd);
      return e;
    }
    // A stuck emulator must not stop the button loop for ever.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int pf = open(pagePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (pf < 0 || fstat(pf, &st) != 0 || st.st_size < static_cast<off_t>(kBlockBytes)) {
      std::string e = pf < 0 ? strerror(errno) : "register page too short";
      if (pf >= 0) close(pf);
      close(fd);
      return e;
    }
    void* m = mmap(nullptr, kBlockBytes, PROT_READ, MAP_SHARED, pf, 0);
    close(pf);
    if (m == MAP_FAILED) {
      std::string e = strerror(errno);
      close(fd);
      return e;
    }
    fd_ = fd;
    page_ = static_cast<uint32_t*>(m);
    LogInfo("front panel: emulator at %s", socketPath.c_str());
    return "";
  }

  // An emulator that went away and came back (restarted) is found again, once a
  // second at most, and told the lines as this side has set them.
  void Reconnect() {
    const int64_t now = NowMs();
    if (now - lastTryMs_ < 1000) return;
    lastTryMs_ = now;
    if (!Connect(socketPath_, pagePath_).empty()) return;
    for (uint32_t off = 0; off <= 0x14 && fd_ >= 0; off += 4) Send(off, local_[off / 4]);
    if (fd_ >= 0) Send(kSet0, latch_);
    if (fd_ >= 0) Send(kClr0, ~latch_);
    if (pullClock_ && fd_ >= 0) {
      Send(kPud, pullMode_);
      if (fd_ >= 0) Send(kPudClk0, pullClock_);
      if (fd_ >= 0) Send(kPud, 0);
      if (fd_ >= 0) Send(kPudClk0, 0);
    }
    TakeAcks();
    if (fd_ >= 0) Trace("front panel: emulator found again\n");
  }

  void Disconnect() {
    if (page_) munmap(page_, kBlockBytes);
    if (fd_ >= 0) close(fd_);
    page_ = nullptr;
    fd_ = -1;
    acksDue_ = 0;
  }

  void GoIdle(const char* why) {
    Disconnect();
    LogError("front panel: %s; idle panel (buttons released, micro silent)", why);
    Trace("front panel: %s; idle panel (buttons released, micro silent)\n", why);
  }

  void Send(uint32_t offset, uint32_t value) {
    uint32_t msg[2] = {offset, value};
    if (send(fd_, msg, sizeof msg, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof msg)) {
      GoIdle(("front-panel emulator gone: " + std::string(strerror(errno))).c_str());
      return;
    }
    // The emulator drops an acknowledgement that finds our queue full: never let that
    // many pile up.
    if (++acksDue_ >= kMaxAcksDue) TakeAcks();
  }

  // Waits for the acknowledgements of the writes sent so far (each within the socket's
  // 2 s timeout).
  void TakeAcks() {
    while (acksDue_ > 0 && fd_ >= 0) {
      uint32_t level = 0;
      ssize_t n;
      do {
        n = recv(fd_, &level, sizeof level, 0);
      } while (n < 0 && errno == EINTR);
      if (n != static_cast<ssize_t>(sizeof level)) {
        GoIdle(n == 0 ? "front-panel emulator closed the link" : "front-panel emulator does not answer");
        return;
      }
      --acksDue_;
    }
  }

  static constexpr int kMaxAcksDue = 32;

  std::string socketPath_, pagePath_;
  int64_t lastTryMs_ = 0;
  uint32_t pullClock_ = 0, pullMode_ = 0;  // the last pull-up sequence, replayed on a reconnect
  int fd_ = -1;
  uint32_t* page_ = nullptr;
  uint32_t local_[kBlockBytes / 4] = {};
  uint32_t latch_ = 0;
  int acksDue_ = 0;  // writes sent whose acknowledgement has not been read yet
};

}  // namespace

std::unique_ptr<GpioRegs> OpenEmulatedGpioRegs(const std::string& socketPath, const std::string& pagePath) {
  return std::make_unique<EmulatedRegs>(socketPath, pagePath);
}

std::unique_ptr<GpioRegs> OpenGpioRegs() {
  if (Simulated()) return OpenEmulatedGpioRegs(MapPath(kGpioSocket), MapPath(kGpioPage));
  int fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    LogError("can't open /dev/mem");
    Trace("can't open /dev/mem\n");
    fflush(stderr);
    _exit(8);
  }
  void* m = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(kPhysBase));
  close(fd);
  if (m == MAP_FAILED) {
    int e = errno;
    LogError("mmap error %d", e);
    Trace("mmap error %d\n", e);
    fflush(stderr);
    _exit(-1);
  }
  return std::make_unique<MappedRegs>(static_cast<volatile uint32_t*>(m));
}

}  // namespace platform
