/*
 * PanelLink sends one newline-terminated control line to the front-panel emulator over a Unix
 * stream socket and reads back one reply line. It connects on first use, keeps the connection, and
 * reconnects once when a send fails. Send turns a button number and direction into "press N" or
 * "release N". When nothing answers, Send reports the press on stderr instead.
 */
#include "panel_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace sim {

PanelLink::~PanelLink() {
  if (fd_ >= 0) close(fd_);
}

std::string PanelLink::Line(const std::string& text) {
  const std::string line = text + "\n";
  // The first pass may reuse a stale connection; if its send fails, the socket is closed and the
  // second pass connects afresh.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // sun_path must also hold the terminating zero, so a path of exactly that size is refused
      // without trying to connect.
      if (path_.size() >= sizeof addr.sun_path) break;
      memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
      }
      if (fd_ < 0) break;
    }
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      // The reply line, so replies never pile up unread.
      std::string reply;
      char c;
      // Each byte waits up to 1 s. Reading stops at the newline, at 512 bytes, on a timeout or on
      // an error.
      pollfd p{fd_, POLLIN, 0};
      while (reply.size() < 512 && poll(&p, 1, 1000) == 1 && recv(fd_, &c, 1, 0) == 1 && c != '\n') reply += c;
      return reply;
    }
    close(fd_);  // the listener went away: try a fresh connection once
    fd_ = -1;
  }
  // warned_ keeps this message to one per object.
  if (!warned_) {
    fprintf(stderr, "paxion-sim: no front-panel emulator at %s; buttons and keys are not delivered\n", path_.c_str());
    warned_ = true;
  }
  return "";
}

void PanelLink::Send(int button, bool down) {
  if (button < 1 || button > 6) return;
  char line[32];
  snprintf(line, sizeof line, "%s %d", down ? "press" : "release", button);
  // An empty reply comes from no emulator, a timeout or an empty reply line; in each case the
  // press still shows on stderr.
  if (Line(line).empty()) fprintf(stderr, "paxion-sim: button %d %s\n", button, down ? "pressed" : "released");
}

}  // namespace sim
