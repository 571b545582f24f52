#include "radio/extio_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "amp/errors.h"
#include "core/interface_type.h"
#include "core/error_codes.h"
#include "core/setup.h"
#include "core/ser_parameters.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/serial_port.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "radio/extio_decode.h"
#include "radio/radio_hooks.h"
#include "tuner/tuning_controls.h"

using namespace platform;

namespace {

constexpr int kSilentPolls = 1500;       // milliseconds of empty polls before the link counts as silent
// Between packets the link waits this long for a header byte: a byte still wakes it at
// once (and the pending commands go after each packet, not after a wait), so an idle
// link costs 10 wake-ups a second; a stop is seen within one wait.
constexpr int kHeaderWaitMs = 100;
constexpr int kCommErrorHoldMs = 2000;
constexpr int64_t kWriteGiveUpMs = 1000;
constexpr int64_t kReopenMs = 1000;  // a failing port is opened again at most this often

// The Serial thread and the remote client both write the port: one command at a time.
std::mutex g_writeMu;

bool LinkRuns(Works& w) { return ThreadShouldRun(w, setuppos::SerialThread); }

// Waits up to ms for input on fd. 1 readable, 0 nothing, -1 port gone or failing.
int WaitInput(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & POLLIN) return 1;
  return -1;
}

// Opens and sets the port; -1 with why = "open" or "settings" on failure.
int OpenExtIoPortQuiet(const std::string& dev, std::string& why) { return platform::OpenRawSerial(dev, B115200, 0, why); }

// The transceiver's port failing (its USB serial unplugged or the radio switched off)
// never works again through the old descriptor: the port is opened afresh by its
// name, once a second, until it is back. True when a new descriptor is in place.
bool ReopenExtIoPort(Works& w) {
  static thread_local int64_t lastTry = 0;
  const int64_t now = NowMs();
  if (now - lastTry < kReopenMs) return false;
  lastTry = now;
  const std::string dev = w.setup ? w.setup->text(setuppos::SerPort, setuppos::SerPortWidth) : std::string();
  std::string why;
  const int fd = OpenExtIoPortQuiet(dev, why);
  if (fd < 0) return false;
  {
    std::lock_guard l(g_writeMu);
    const int old = w.serFD.exchange(fd);
    if (old > 0) close(old);
  }
  LogInfo("EXT IO port %s opened again", dev.c_str());
  Trace("------------------ EXT IO port %s opened again (fd %d)\n", dev.c_str(), fd);
  return true;
}

class PortReader : public ExtIoReader {
 public:
  explicit PortReader(Works& w) : w_(w) {}
  int PollByte(unsigned char* b) override {
    const int fd = w_.serFD;
    int r = WaitInput(fd, kHeaderWaitMs);
    if (r == 0) return 0;
    if (r > 0) {
      ssize_t n = read(fd, b, 1);
      if (n == 1) return 1;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    }
    SleepMs(1);  // a vanished port must not spin the processor
    ReopenExtIoPort(w_);
    return -1;
  }
  int ReadExact(unsigned char* buf, int count) override { return readSerialPort(w_, buf, count); }
  int EmptyPollMs() const override { return kHeaderWaitMs; }

 private:
  Works& w_;
};

void WriteCommand(Works& w, int fd, const char* text) { writeSerialPort(fd, text, strlen(text), w); }

}  // namespace

void ExtIoSilence(Works& w, int n) {
  if (w.commErrorHold != 0) return;
  if (w.interfaceType == iface::ExtIo) AddErrore(w, errcode::ExtIoSilent);
  w.commErrorHold = kCommErrorHoldMs;
  Trace("---------------------------------------TIMEOUT EXT IO %d\n", n);
}

int readSerialPort(Works& w, unsigned char* buffer, int count) {
  int got = 0, empty = 0;
  while (got < count) {
    if (!LinkRuns(w)) return -1;
    const int fd = w.serFD;
    int r = WaitInput(fd, 1);
    if (r > 0) {
      ssize_t n = read(fd, buffer + got, static_cast<size_t>(count - got));
      if (n > 0) {
        got += static_cast<int>(n);
        empty = 0;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) r = -1;
    }
    if (r < 0) {
      SleepMs(1);  // port gone: count the silence without spinning
      // A packet cut by a lost port is dropped; the new port starts with a header.
      if (ReopenExtIoPort(w)) return -1;
    }
    if (++empty >= kSilentPolls) {
      ExtIoSilence(w, 3);
      empty = 0;
    }
  }
  return count;
}

namespace {

// The write loop; the caller holds g_writeMu.
long WriteAllLocked(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  const int64_t deadline = NowMs() + kWriteGiveUpMs;
  while (done < count) {
    ssize_t n = write(fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const int err = n < 0 ? errno : 0;
    if (NowMs() >= deadline) {
      LogError("EXT IO write gave up after %lld ms: %zu of %zu bytes out (%s)",
               static_cast<long long>(kWriteGiveUpMs), done, count, err ? strerror(err) : "no progress");
      return -1;
    }
    pollfd pf{fd, POLLOUT, 0};
    if (poll(&pf, 1, 10) <= 0 || (pf.revents & (POLLERR | POLLNVAL))) SleepMs(1);
  }
  return static_cast<long>(done);
}

}  // namespace

long writeSerialPort(int fd, const void* bytes, size_t count, Works&) {
  if (fd <= 0) return -1;
  std::lock_guard l(g_writeMu);
  return WriteAllLocked(fd, bytes, count);
}

int WriteExtIoPort(Works& w, const void* bytes, size_t count) {
  std::lock_guard l(g_writeMu);
  const int fd = w.serFD;
  if (fd <= 0) return EBADF;
  return WriteAllLocked(fd, bytes, count) == static_cast<long>(count) ? 0 : EIO;
}

int decodeCmdParameters(Works&, unsigned char* lengthDigits, unsigned char* subType, int* length, ExtIoReader& in) {
  unsigned char head[5];
  if (in.ReadExact(head, 5) != 5) return -1;
  *subType = head[0];
  memcpy(lengthDigits, head + 1, 4);
  if (!ParseExtIoLength(lengthDigits, length)) {
    LogError("EXT IO packet with no length (%02x %02x %02x %02x) dropped", lengthDigits[0], lengthDigits[1],
             lengthDigits[2], lengthDigits[3]);
    return -1;
  }
  return 0;
}

bool HandleExtIoPacket(Works& w, int type, ExtIoReader& in, ExtIoPacket& pk) {
  unsigned char digits[4], sub = 0;
  int length = 0;
  if (decodeCmdParameters(w, digits, &sub, &length, in) != 0) return LinkRuns(w);
  if (type == kExtIoSpectrumType && sub == '0') {
    if (in.ReadExact(pk.payload, length) != length) return LinkRuns(w);
    storeFFT(w, length, pk.payload);
    if (w.setup && w.setup->at(setuppos::SpectrumSwitch) == '0' && w.wsActive && length > 170 &&
        radioHooks.sendSpectrum) {
      SerParameters p;
      getParameters(p, w);
      const int start = SpectrumStartBin(SpectrumStartValue(p.freqOffsetHz, p.modeOffsetHz, p.mode));
      RotateSpectrum(pk.payload, length, start, pk.rotated);
      radioHooks.sendSpectrum(w, pk.rotated, std::min(length - 170, kExtIoSpectrumBins));
    }
  } else if (type == kExtIoParameterType && sub == '1') {
    if (in.ReadExact(pk.payload, length) != length) return LinkRuns(w);
    const bool receiving = storeParameters(w, length, pk.payload);
    if (receiving && radioHooks.resetPlaybackRing) radioHooks.resetPlaybackRing(w);
    if (w.wsActive && radioHooks.sendSerPar) radioHooks.sendSerPar(w, pk.payload, length);
  } else if (type != kExtIoSpectrumType && type != kExtIoParameterType) {
    LogError("Error3");
  }
  SendPendingCommands(w, w.serFD);
  return true;
}

void SendPendingCommands(Works& w, int fd) {
  const uint8_t hs = w.handshake;
  if (hs & kHsSendRx) {
    WriteCommand(w, fd, "RX;");
    Trace("SENT PAX RX;! (0x%x)\n", hs);
    w.handshake.fetch_and(static_cast<uint8_t>(~kHsSendRx));
    w.handshake.fetch_or(kHsRxSent);
  }
  if (w.handshake & kHsSendCarrier) {
    WriteCommand(w, fd, "TU120;TX2;");
    Trace("SENT PAX TX2;! (0x%x)\n", w.handshake.load());
    w.handshake.fetch_and(static_cast<uint8_t>(~kHsSendCarrier));
    w.handshake.fetch_or(kHsCarrierOn);
  }
  const uint8_t t = w.txTest;
  if (t & 0x01) {
    if (!(t & 0x02)) {
      WriteCommand(w, fd, "RX;");
      Trace("SENT PAX RX...\n");
      w.handshakeHoldTicks = 30;
    } else if (((t & 0x10) != 0) == ((t & 0x20) != 0)) {
      WriteCommand(w, fd, "TU120;TX2;");
      Trace("SENT PAX TX2...\n");
    }
    w.txTest.fetch_and(static_cast<uint8_t>(~0x01));
  }
  if (w.drivePowerFlags & 0x01) {
    char cmd[16];
    snprintf(cmd, sizeof cmd, "TQ%04i;", std::clamp(w.drivePowerMilliwatt.load(), 0, 9999));
    WriteCommand(w, fd, cmd);
    Trace("--------------- SENT POWER TQ;! (%s)\n", cmd);
    w.drivePowerFlags.fetch_and(static_cast<uint8_t>(~0x01));
    w.drivePowerFlags.fetch_or(0x02);
  }
}

bool ExtIoHeaderStep(Works& w, ExtIoReader& in, ExtIoPacket& packet, int& empty) {
  unsigned char b = 0;
  const int r = in.PollByte(&b);
  if (r == -2) return false;
  if (r == 0) {
    if ((empty += in.EmptyPollMs()) >= kSilentPolls) {
      ExtIoSilence(w, 1);
      empty = 0;
    }
    return true;
  }
  empty = 0;
  if (r < 0) {
    // Logged once per hold period: a vanished port fails every poll.
    if (w.commErrorHold == 0) LogError("error %d", errno);
    ExtIoSilence(w, 2);
    return true;
  }
  if (b > kExtIoMaxType) return true;
  return HandleExtIoPacket(w, b, in, packet);
}

namespace {

int OpenExtIoPort(Works& w, const std::string& dev) {
  std::string why;
  int fd = OpenExtIoPortQuiet(dev, why);
  if (fd < 0) {
    LogError("Unable to open device %s", dev.c_str());
    if (why == "settings") Trace("Serial: Unable to open device %s\n", dev.c_str());
    AddErrore(w, errcode::PortOpen);
  }
  return fd;
}

}  // namespace

void Serial(Works& w) {
  std::string dev = w.setup ? w.setup->text(setuppos::SerPort, setuppos::SerPortWidth) : std::string();
  LogInfo("Init Serial Port %s", dev.c_str());
  const int fd = OpenExtIoPort(w, dev);
  if (fd < 0) return;
  w.serFD = fd;
  LogInfo("OK works->serFD=%d (%s)", fd, dev.c_str());
  Trace("------------------ OK works->serFD=%d (%s)\n", fd, dev.c_str());

  PortReader in(w);
  static thread_local ExtIoPacket packet;  // 3 KiB off the small thread stack
  int empty = 0;
  while (LinkRuns(w) && ExtIoHeaderStep(w, in, packet, empty)) {
  }
  Trace("---------------------------------------Serial EXIT %x\n",
        static_cast<unsigned>(static_cast<unsigned char>(w.setup ? w.setup->at(setuppos::SerialThread) : 0)));
  std::lock_guard l(g_writeMu);
  const int last = w.serFD.exchange(0);
  if (last > 0) close(last);
}
