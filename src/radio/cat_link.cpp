/*
 * Runs the CAT reader thread. After a start delay it finds the port with VerifyCAT, then reads
 * that port one byte at a time. CatCollector cuts the stream into messages ending in ';', and each
 * message goes to radioHooks.sendCat while a WebSocket client is active. status_cat tells
 * VerifyCAT and ExitCAT whether this thread owns works.catFD. ExitCAT runs when the search fails
 * and when the read loop ends: it takes the descriptor out of works and turns CAT off in the
 * setup.
 */
#include "radio/cat_link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/cat_search.h"
#include "radio/radio_hooks.h"

using namespace platform;

// Set back to 0 at the start of each Cat run and set to 1 only after the port was opened.
std::atomic<int> status_cat{0};

namespace {
// Cat waits this long first and returns without ExitCAT if the thread is stopped meanwhile.
constexpr int kCatStartDelayMs = 3000;
}  // namespace

int CatCollector::Add(char b) {
  buf[count++] = b;
  if (b == ';') {
    const int n = count;  // at most 199: room for the terminator
    buf[n] = '\0';
    count = 0;
    return n;
  }
  // With the 200-byte buffer the collector resets once count reaches 199, so a message is at most
  // 199 bytes and the terminator always fits.
  if (count >= static_cast<int>(sizeof buf) - 1) count = 0;  // no ";" in 200 bytes: dropped
  return 0;
}

void ExitCAT(Works& w) {
  // exchange leaves 0 in works, so no other user keeps a descriptor that may be closed next. The
  // port is closed only when this thread had opened the link (status_cat 1).
  const int fd = w.catFD.exchange(0);
  if (status_cat == 1 && fd > 0) close(fd);
  w.remoteFailed = 1;
  // Clearing EnableCAT in the setup makes ThreadShouldRun and SleepWhileRunning report the CAT
  // thread as stopped.
  if (w.setup) w.setup->set(setuppos::EnableCAT, '0');
  AddErrore(w, errcode::RemoteCat);
}

void Cat(Works& w) {
  status_cat = 0;
  if (!SleepWhileRunning(w, kCatStartDelayMs, setuppos::EnableCAT)) return;
  const std::string port = w.setup ? w.setup->text(setuppos::CatPort, setuppos::CatPortWidth) : std::string();
  if (VerifyCAT(w) != 0) {
    LogError("Unable to open device %s", port.c_str());
    Trace("CAT: Unable to open device %s\n", port.c_str());
    ExitCAT(w);
    return;
  }
  LogInfo("OK works->catFD=%d (%s)", w.catFD.load(), port.c_str());
  status_cat = 1;

  CatCollector msg;
  while (ThreadShouldRun(w, setuppos::EnableCAT)) {
    // Re-read on every pass because a later VerifyCAT may swap the descriptor through
    // catFD.exchange.
    const int fd = w.catFD;
    pollfd p{fd, POLLIN, 0};
    // The 5 ms poll time-out lets the loop recheck ThreadShouldRun often while the port is idle.
    int r = poll(&p, 1, 5);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    char b;
    ssize_t n = (r > 0 && (p.revents & POLLIN)) ? read(fd, &b, 1) : -1;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n != 1) {
      LogError("CAT read failed on %s: %s", port.c_str(), n == 0 ? "end of file" : strerror(errno));
      break;
    }
    if (int len = msg.Add(b); len > 0 && radioHooks.sendCat && w.wsActive) radioHooks.sendCat(w, msg.buf, len);
  }
  ExitCAT(w);
}
