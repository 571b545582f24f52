/*
 * Opens the amplifier serial port and moves bytes over it with bounded waits. OpenLinear reads the
 * device name from setup and falls back to a fixed path when that name is empty. It stores the
 * descriptor in works.linFD; on failure it sets retryText and retryThread instead. writeLinearPort
 * frames the payload and sends the check characters and then the payload through WriteAll, with
 * one shared deadline. WaitReadable turns poll() results into the 1, 0 or -1 that the link thread
 * tests.
 */
#include "amp/link_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "amp/link_frame.h"
#include "amp/link_state.h"
#include "core/setup.h"
#include "core/works.h"
#include "platform/serial_port.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

using namespace platform;

namespace {

// Writes all of buf, waiting for the port to take more while it is full; gives up
// after deadlineMs so a stuck peer cannot hold the link thread (or shutdown).
long WriteAll(int fd, const char* buf, size_t len, int64_t deadline) {
  size_t done = 0;
  long last = 0;
  while (done < len) {
    last = write(fd, buf + done, len - done);
    if (last > 0) {
      done += static_cast<size_t>(last);
      continue;
    }
    // Any error other than a full buffer or an interruption ends the write at once. Otherwise the
    // loop polls for room in slices of at most 100 ms until the deadline passes.
    if (last < 0 && errno != EAGAIN && errno != EINTR) return -1;
    int64_t left = deadline - NowMs();
    if (left <= 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
  }
  return last;
}

}  // namespace

int OpenLinearPath(Works& w, const std::string& device) {
  LogInfo("Init Linear Port %s", device.c_str());
  char text[100];
  std::string why;
  // The link has always set HUPCL and a VTIME of five tenths on this port.
  int fd = OpenRawSerial(device, B115200, HUPCL, why, 5);
  if (fd < 0) {
    // OpenRawSerial names the failing step in why; any step other than "open" is reported as the
    // port settings.
    const char* what = why == "open" ? "open device" : "set comm port";
    LogError("Unable to %s %s", what, device.c_str());
    Trace("Unable to %s %s\n", what, device.c_str());
    snprintf(text, sizeof text, "Linear: Unable to %s %s", what, device.c_str());
    w.retryText.set(text);
    w.retryThread = 1;
    return -1;
  }
  Trace("OK works->linFD=%d (%s) stato:%d\n", fd, device.c_str(), linearProcessStatus.load());
  LogInfo("OK works->linFD=%d (%s)", fd, device.c_str());
  return fd;
}

int OpenLinear(Works& w) {
  std::string dev = w.setup ? w.setup->text(setuppos::LinPort, setuppos::LinPortWidth) : std::string();
  if (dev.empty()) dev = "/dev/ttyAMA0";
  w.linFD = OpenLinearPath(w, dev);
  return 0;
}

long writeLinearPort(int fd, std::string_view payload, size_t len, Works&) {
  len = std::min(len, payload.size());
  counterrortimeout = 0;
  if (fd < 0) return -1;
  std::string framed = FrameCommand(payload.substr(0, len));
  // One deadline covers both writes, so check characters and payload together stay within about a
  // second.
  int64_t deadline = NowMs() + 1000;
  long r = WriteAll(fd, framed.data(), 2, deadline);
  if (r < 0) return r;
  return WriteAll(fd, framed.data() + 2, len, deadline);
}

int WaitReadable(int fd, int timeoutMs) {
  if (fd < 0) {
    // Without a port the wait still takes the full time, so the link thread's loop does not spin
    // while the port is missing.
    SleepMs(timeoutMs);
    return 0;
  }
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  // An interrupted poll counts as nothing yet; other poll errors count as a lost port.
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & POLLIN) return 1;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
  return 0;
}
