#include "radio/ft817.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/serial_port.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

using namespace platform;

std::atomic<int> lastCommandSent{0};
namespace {
// The CatSerial thread's own state.
std::atomic<int> catProcessStatus{0};  // 1 decode, 2 receiving, 3 send request
std::atomic<int> counterimeoutCAT{0};  // ms without a reply byte since the request
}  // namespace

namespace {

constexpr int kStateDecode = 1, kStateReceive = 2, kStateSend = 3;
constexpr int kReplyBytes = 5;
constexpr int kReplyTimeoutMs = 1500;
constexpr int kRestAfterTimeoutMs = 1000;
constexpr int kPauseAfterDecodeMs = 20;
constexpr int kPauseAfterReadErrorMs = 20;
constexpr int64_t kWriteGiveUpMs = 1000;
constexpr int kRetryThreadCat = 2;
constexpr int64_t kReopenMs = 1000;  // a failing port is opened again at most this often

int Bcd(unsigned char b) { return (b >> 4) * 10 + (b & 0x0F); }

void Fail(Works& w, const char* what, const std::string& port) {
  char text[100];
  snprintf(text, sizeof text, "CAT: %s %s", what, port.c_str());
  w.retryText.set(text);
  w.retryThread = kRetryThreadCat;
}

// Opens and sets the port (8 data bits, 2 stop bits, no parity); -1 with why = "open"
// or "settings" on failure.
int OpenFt817PortQuiet(const std::string& port, std::string& why) { return platform::OpenRawSerial(port, B9600, CSTOPB, why); }

int OpenFt817Port(Works& w, const std::string& port) {
  std::string why;
  const int fd = OpenFt817PortQuiet(port, why);
  if (fd < 0 && why == "open") {
    LogError("Unable to open device %s", port.c_str());
    Fail(w, "Unable to open device", port);
  } else if (fd < 0) {
    LogError("Unable to set comm port %s", port.c_str());
    Fail(w, "Unable to set comm port", port);
  }
  return fd;
}

}  // namespace

int VerifyByteFreq(unsigned char b) { return (b & 0x0F) > 9 || b >= 0xA0; }

int DecodeCatSerialCmd(Works& w, const unsigned char* r, int count) {
  int taken = 0;
  if (lastCommandSent == kFt817ReadFreqMode && count >= kReplyBytes) {
    w.catSerMode = r[4];
    if (VerifyByteFreq(r[0]) || VerifyByteFreq(r[1]) || VerifyByteFreq(r[2]) || VerifyByteFreq(r[3])) {
      Trace("CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x\n", r[0], r[1], r[2], r[3], r[4]);
    } else {
      w.catFrequency = static_cast<uint32_t>(Bcd(r[0]) * 10000000 + Bcd(r[1]) * 100000 + Bcd(r[2]) * 1000 +
                                             Bcd(r[3]) * 10);
      taken = 1;
    }
  }
  lastCommandSent = 0;
  return taken;
}

long writeSerialCatPort(int fd, const void* bytes, size_t count, Works&) {
  const char* p = static_cast<const char*>(bytes);
  size_t done = 0;
  const int64_t deadline = NowMs() + kWriteGiveUpMs;
  long result = static_cast<long>(count);
  while (done < count) {
    ssize_t n = write(fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (NowMs() >= deadline) {
      LogError("CAT serial write gave up: %zu of %zu bytes out", done, count);
      result = -1;
      break;
    }
    pollfd pf{fd, POLLOUT, 0};
    if (poll(&pf, 1, 10) <= 0 || (pf.revents & (POLLERR | POLLNVAL))) SleepMs(1);
  }
  counterimeoutCAT = 0;
  return result;
}

void CatSerial(Works& w) {
  const std::string port = w.setup ? w.setup->text(setuppos::CatSerialPort, setuppos::CatSerialPortWidth) : "";
  LogInfo("Init CATSerial Port %s", port.c_str());
  int fd = OpenFt817Port(w, port);
  if (fd < 0) return;
  w.catSerFD = fd;
  LogInfo("OK works->catSerFD=%d (%s)", fd, port.c_str());
  Trace("---------------- OK works->catSerFD=%d (%s)\n", fd, port.c_str());
  lastCommandSent = 0;
  catProcessStatus = kStateSend;

  static const unsigned char kRead[5] = {0x00, 0x00, 0x00, 0x00, kFt817ReadFreqMode};
  unsigned char reply[kReplyBytes];
  int got = 0, readErrors = 0;
  int64_t lastReopen = 0;
  while (ThreadShouldRun(w, setuppos::CatSerialThread)) {
    switch (catProcessStatus.load()) {
      case kStateSend:
        writeSerialCatPort(fd, kRead, sizeof kRead, w);
        lastCommandSent = kFt817ReadFreqMode;
        got = 0;
        catProcessStatus = kStateReceive;
        break;
      case kStateReceive: {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 1);
        if (r == 0 || (r < 0 && errno == EINTR)) {
          if (counterimeoutCAT.fetch_add(1) + 1 >= kReplyTimeoutMs) {
            Trace("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
            got = 0;
            catProcessStatus = kStateSend;
            SleepWhileRunning(w, kRestAfterTimeoutMs, setuppos::CatSerialThread);
          }
          break;
        }
        ssize_t n = -1;
        if (p.revents & POLLIN)
          n = read(fd, reply + got, 1);
        else
          errno = EIO;  // hung up or failing, nothing to read
        if (n != 1) {
          if (n < 0 && errno == EAGAIN) break;
          // A vanished port fails every read: the first of a run is logged, then one in 100.
          if (readErrors++ % 100 == 0) LogError("timeout %d\n", static_cast<int>(n));
          SleepMs(kPauseAfterReadErrorMs);
          // The old descriptor of a vanished port never works again (a USB serial
          // unplugged, the radio switched off): the port is opened afresh by its name,
          // once a second, until it is back.
          if (NowMs() - lastReopen >= kReopenMs) {
            lastReopen = NowMs();
            std::string why;
            const int again = OpenFt817PortQuiet(port, why);
            if (again >= 0) {
              w.catSerFD = again;
              close(fd);
              fd = again;
              readErrors = 0;
              got = 0;
              catProcessStatus = kStateSend;
              LogInfo("CATSerial port %s opened again", port.c_str());
              Trace("---------------- CATSerial port %s opened again (fd %d)\n", port.c_str(), fd);
              break;
            }
          }
          // The time-out still runs, so the request is repeated when the port comes back.
          if (counterimeoutCAT.fetch_add(kPauseAfterReadErrorMs) + kPauseAfterReadErrorMs >= kReplyTimeoutMs) {
            got = 0;
            catProcessStatus = kStateSend;
          }
          break;
        }
        readErrors = 0;
        if (++got == kReplyBytes) catProcessStatus = kStateDecode;
        break;
      }
      case kStateDecode:
      default:
        DecodeCatSerialCmd(w, reply, got);
        SleepWhileRunning(w, kPauseAfterDecodeMs, setuppos::CatSerialThread);
        got = 0;
        catProcessStatus = kStateSend;
        break;
    }
  }
  // Closed, so that a restart of the reader (interface change) opens it afresh.
  w.catSerFD = 0;
  close(fd);
}
