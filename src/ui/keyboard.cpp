#include "ui/keyboard.h"

#include <linux/input.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/lifecycle.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/input_device.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "ui/ui_hooks.h"

using namespace platform;

namespace {

constexpr size_t kRecord = sizeof(input_event);  // native size of this platform
constexpr int kPollMs = 200;                     // how soon a shutdown is noticed

bool Running(Works& w) { return ThreadShouldRun(w, setuppos::EnableKeyb); }

enum class ReadEnd { Stopped, DeviceGone, F12 };

// Reads whole records until the device ends, the run flag drops or F12 comes.
ReadEnd ReadLoop(Works& w, int fd, const std::string& path) {
  unsigned char buf[kRecord * 16];
  size_t have = 0;
  while (Running(w)) {
    ssize_t n = ReadInputDevice(fd, buf + have, sizeof buf - have, kPollMs);
    if (n == -2) continue;
    if (n == 0) {
      LogInfo("keyboard %s closed", path.c_str());
      Trace("keyboard %s closed\n", path.c_str());
      return ReadEnd::DeviceGone;
    }
    if (n < 0) {
      int e = errno;
      if (e == EINTR) continue;
      LogError("error reading %s, error %d -%s", path.c_str(), e, strerror(e));
      Trace("error reading %s, error %d -%s\n", path.c_str(), e, strerror(e));
      SleepWhileRunning(w, 100, setuppos::EnableKeyb);  // a failing device must not spin
      continue;
    }
    have += static_cast<size_t>(n);
    size_t off = 0;
    for (; have - off >= kRecord; off += kRecord) {
      input_event ev;
      memcpy(&ev, buf + off, kRecord);
      if (KeyboardEvent(w, ev.type, ev.code, ev.value)) return ReadEnd::F12;
    }
    memmove(buf, buf + off, have - off);
    have -= off;
  }
  return ReadEnd::Stopped;
}

}  // namespace

bool KeyboardEvent(Works& w, int type, int code, int value) {
  if (type != EV_KEY || value != 1) return false;  // key down only: repeats (2) and releases ignored
  switch (code) {
    case kKeySysRq:
      LogInfo("launching screenshot");
      Trace("launching screenshot\n");
      RunCommand("/usr/bin/fbgrab /tmp/screen.png >/dev/null 2>&1 </dev/null");
      LogInfo("launched screenshot");
      Trace("launched screenshot\n");
      return false;
    case kKeyF12:
      LogInfo("Exited by KEY_F12");
      Trace("Exited by KEY_F12\n");
      w.running = 0;
      return true;
    case kKeyF11:
      LogInfo("Save setup");
      Trace("Save setup\n");
      writeSetup(w);
      return false;
    case kKeyF10:
      RemoteConnection();
      w.serviceFlags.fetch_or(kServiceRemote);
      return false;
    default:
      return false;
  }
}

void RemoteConnection() {
  LogInfo("launching ssh");
  Trace("launching ssh\n");
  DeleteLastGoodLink();
  SleepMs(1000);
  RunCommand("/opt/sshshell", kLongCommandTimeoutMs);
  LogInfo("launched ssh");
  Trace("launched ssh\n");
}

void keyb(Works& w) {
  LogInfo("keyb open..");
  Trace("keyb open..\n");
  Trace("*******************************************\n");
  LogInfo("Keyboard function entered");
  Trace("Keyboard function entered\n");
  while (Running(w)) {
    const std::string path = FindInputDevice(kKeyboardPattern);
    int fd = -1;
    if (!path.empty()) {
      fd = OpenInputDevice(path);
      if (fd < 0) {
        int e = errno;
        LogError("Cannot open %s, error %d -%s", path.c_str(), e, strerror(e));
        Trace("Cannot open %s, error %d -%s\n", path.c_str(), e, strerror(e));
      }
    }
    if (fd < 0) {
      SleepWhileRunning(w, kKeyboardRetryMs, setuppos::EnableKeyb);
      continue;
    }
    LogInfo("Keyboard opened");
    Trace("Keyboard opened\n");
    if (!GrabInputDevice(fd, true)) {
      // A FIFO (the simulator) or a device held by someone else: keys may also reach
      // the console, but they still work here.
      int e = errno;
      LogError("keyboard %s: exclusive grab refused, error %d -%s", path.c_str(), e, strerror(e));
      Trace("keyboard %s: exclusive grab refused, error %d -%s\n", path.c_str(), e, strerror(e));
    }
    RunCommand("stty -echo");
    Trace("Continuous keyboard loop started, please end using Control C\n");
    ReadEnd end = ReadLoop(w, fd, path);
    CloseInputDevice(fd);
    if (end == ReadEnd::F12) {
      RunCommand("/bin/stty sane");
      RunCommand("/usr/bin/tput clear");
      return;
    }
    // A device that went away: look for it again at once (a FIFO whose writer left
    // opens again straight away and waits for the next one).
    if (end == ReadEnd::DeviceGone) SleepWhileRunning(w, 100, setuppos::EnableKeyb);
  }
  RunCommand("stty sane");
}

void RegisterKeyboardThread() {
  RegisterThreadBody(ThreadId::Keyb, keyb);
}
