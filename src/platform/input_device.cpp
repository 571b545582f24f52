/*
 * Thin wrappers over evdev devices: find one by glob under the mapped root, open it non-blocking,
 * grab it exclusively, and read it with a poll timeout.
 */
#include "platform/input_device.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace platform {

std::string FindInputDevice(const std::string& pattern) {
  glob_t g{};
  std::string found;
  // Takes the first match in glob's sorted order and returns an empty string when nothing matches.
  if (glob(MapPath(pattern).c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

int OpenInputDevice(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

bool GrabInputDevice(int fd, bool on) { return ioctl(fd, EVIOCGRAB, on ? 1 : 0) == 0; }

ssize_t ReadInputDevice(int fd, void* buf, size_t n, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  // Returns -1 on a poll error, -2 when nothing is ready, 0 when the device is gone, and otherwise
  // the bytes read.
  if (r < 0) return -1;
  if (r == 0) return -2;
  ssize_t got = read(fd, buf, n);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
  if (got < 0 && errno == ENODEV) return 0;  // unplugged
  return got;
}

void CloseInputDevice(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace platform
