/*
 * Finds the transceiver. It lists USB vendor and product ids (from lsusb output when simulated,
 * through libusb otherwise). It probes each /dev/TARQCAT* serial port by writing "DT;" and
 * expecting "DT001" back, and stores the port that answers in works.catFD. Find_Remote_Settings
 * chains the checks in order: USB id, then CAT port, then audio device. It reports the first one
 * missing as a RemoteSettingsResult. Candidate paths are kept without the root and passed through
 * MapPath only when opened.
 */
#include "radio/cat_search.h"

#include <fcntl.h>
#include <glob.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/setup.h"
#include "core/works.h"
#include "platform/serial_port.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/runner.h"
#include "platform/usb.h"
#include "radio/cat_link.h"
#include "radio/radio_hooks.h"
#include "radio/usb_receiver.h"

using namespace platform;

namespace {

constexpr const char* kCatPattern = "/dev/TARQCAT*";
constexpr const char* kCatAnswer = "DT001";
// Only these five characters are read and compared, so the answer's trailing ';' is left unread on
// the port.
constexpr int kAnswerBytes = 5;

std::string CatPortText(Works& w) {
  return w.setup ? w.setup->text(setuppos::CatPort, setuppos::CatPortWidth) : std::string();
}

// The matches of the pattern as the program names them (without the root).
std::vector<std::string> CatCandidates() {
  std::vector<std::string> out;
  glob_t g;
  memset(&g, 0, sizeof g);
  if (glob(MapPath(kCatPattern).c_str(), 0, nullptr, &g) == 0) {
    const std::string& root = Root();
    for (size_t i = 0; i < g.gl_pathc; ++i) {
      std::string p = g.gl_pathv[i];
      // Example: with root "/tmp/r", a match "/tmp/r/dev/TARQCAT0" becomes "/dev/TARQCAT0", which
      // TryCatPort maps back through MapPath.
      if (!root.empty() && p.compare(0, root.size(), root) == 0) p = p.substr(root.size());
      out.push_back(p);
    }
  }
  globfree(&g);
  return out;
}

bool SetRaw(int fd) { return platform::SetRawSerial(fd, B115200); }

// Reads up to five answer bytes; stops at the first second without a byte.
std::string ReadAnswer(int fd, const std::string& path) {
  termios tio;
  if (tcgetattr(fd, &tio) == 0) {
    // VMIN 0 with VTIME 10 makes each read return after at most one second (VTIME counts tenths)
    // with 0 bytes if nothing came, which ends the loop below.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 10;
    tcsetattr(fd, TCSANOW, &tio);
  }
  char buf[200] = {};
  int n = 0;
  while (n < kAnswerBytes) {
    ssize_t r = read(fd, buf + n, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r != 1) break;
    ++n;
    LogInfo("Received %d \"%s\" %s", static_cast<int>(r), buf, path.c_str());
  }
  LogInfo("Received \"%s\" %s", buf, path.c_str());
  return std::string(buf, static_cast<size_t>(n));
}

// One candidate: the descriptor when it answered "DT001", else -1 (closed).
int TryCatPort(const std::string& path) {
  // O_NONBLOCK only for the open call itself. It is cleared right after so that the timed reads in
  // ReadAnswer wait for the answer.
  int fd = open(MapPath(path).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    LogInfo("Cannot open %s, error %d -%s", path.c_str(), errno, strerror(errno));
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // the answer is read with a time-out
  LogInfo("Opened  %s", path.c_str());
  Trace("Opened %s---------------------------------------------\n", path.c_str());
  if (!SetRaw(fd)) {
    LogInfo("Cannot set %s, error %d -%s", path.c_str(), errno, strerror(errno));
    close(fd);
    return -1;
  }
  LogInfo("Set %s", path.c_str());
  Trace("set %s---------------------------------------------\n", path.c_str());
  LogInfo("Send \"DT;\" %s", path.c_str());
  if (write(fd, "DT;", 3) != 3) LogInfo("Cannot send \"DT;\" to %s: %s", path.c_str(), strerror(errno));
  LogInfo("Sent \"DT;\" %s", path.c_str());
  Trace("sent %s---------------------------------------------\n", path.c_str());
  // A partial answer, for example "DT0" followed by a one-second silence, differs from "DT001" and
  // rejects the port.
  if (ReadAnswer(fd, path) != kCatAnswer) {
    close(fd);
    LogInfo("Cannot connect PAX using %s", path.c_str());
    return -1;
  }
  Trace("received DT001; %s---------------------------------------------\n", path.c_str());
  // Back to the link's reads: whole bytes as they come, polled by the CAT thread.
  SetRaw(fd);
  // Non-blocking again for the CAT thread, which polls first and treats EAGAIN as "nothing yet".
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Vendor and product ids of the devices on the bus. With a simulated root the bus is
// what the simulated lsusb lists.
bool ListUsbDevices(std::vector<std::pair<uint16_t, uint16_t>>& ids) {
  if (Simulated()) {
    std::string out;
    // Output is captured up to 64 KiB. Each "ID vvvv:pppp" match adds one pair, and lines that do
    // not parse are skipped. The result is true even when no id was found.
    if (CaptureCommand("lsusb", out, 64 * 1024) != 0) return false;
    for (size_t at = out.find("ID "); at != std::string::npos; at = out.find("ID ", at + 3)) {
      unsigned v = 0, p = 0;
      if (sscanf(out.c_str() + at, "ID %4x:%4x", &v, &p) == 2)
        ids.emplace_back(static_cast<uint16_t>(v), static_cast<uint16_t>(p));
    }
    return true;
  }
  return ListBoardUsbIds(ids);
}

}  // namespace

int VerifyCAT(Works& w) {
  Trace("CAT serial search...\n");
  std::vector<std::string> paths = CatCandidates();
  if (paths.empty()) {
    Trace("No CAT serial port found\n");
    return -1;
  }
  int found = -1;
  std::string foundPath;
  // Tries candidates from last to first in glob's sorted order, so the highest-sorting name is
  // probed first. It stops at the first port that answers and pauses 2 ms after each failure.
  for (size_t i = paths.size(); i-- > 0;) {
    found = TryCatPort(paths[i]);
    if (found >= 0) {
      foundPath = paths[i];
      break;
    }
    SleepMs(2);
  }
  if (found < 0) {
    const std::string port = CatPortText(w);
    LogError("Unable to open device %s", port.c_str());
    Trace("CAT: Unable to open device %s\n", port.c_str());
    return -1;
  }
  const int old = w.catFD.exchange(found);
  // A second search replaces the port found before, unless the CAT thread reads it.
  if (old > 0 && old != found && status_cat == 0) close(old);
  Trace("CAT serial found:  %s---------------------------------------------\n", foundPath.c_str());
  return 0;
}

int Find_Remote_Settings(Works& w) {
  std::vector<std::pair<uint16_t, uint16_t>> ids;
  // USB listing errors and a missing transceiver id give the same result, so the CAT port is only
  // searched once the id pair was seen.
  if (!ListUsbDevices(ids)) return kRemoteNoUsbDevice;
  bool found = false;
  for (const auto& id : ids)
    if (id.first == kTransceiverUsbVendor && id.second == kTransceiverUsbProduct) found = true;
  if (!found) return kRemoteNoUsbDevice;
  if (VerifyCAT(w) != 0) {
    Trace("---CAT: Unable to open device %s\n", CatPortText(w).c_str());
    return kRemoteNoCatPort;
  }
  // A hook installed in radioHooks takes the place of the built-in audio check. Any positive
  // result counts as the audio device being present.
  const int audio = radioHooks.VerifyAudioPAX ? radioHooks.VerifyAudioPAX(w) : VerifyAudioPAX(w);
  return audio > 0 ? kRemoteAllPresent : kRemoteNoAudio;
}
