#include "panel_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace sim {

PanelLink::~PanelLink() {
  if (fd_ >= 0) close(fd_);
}

void PanelLink::Send(int button, bool down) {
  if (button < 1 || button > 6) return;
  char line[32];
  int n = snprintf(line, sizeof line, "%s %d\n", down ? "press" : "release", button);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path_.size() >= sizeof addr.sun_path) break;
      memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd_);
        fd_ = -1;
      }
      if (fd_ < 0) break;
    }
    if (send(fd_, line, n, MSG_NOSIGNAL) == n) return;
    close(fd_);  // the listener went away: try a fresh connection once
    fd_ = -1;
  }
  if (!warned_) {
    fprintf(stderr, "paxion-sim: no front-panel emulation at %s yet; button presses are not delivered\n",
            path_.c_str());
    warned_ = true;
  }
  fprintf(stderr, "paxion-sim: button %d %s\n", button, down ? "pressed" : "released");
}

}  // namespace sim
