/*
 * Opens serial devices under the root and sets them raw; OpenRawSerial closes the descriptor when
 * SetRawSerial fails.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/paths.h"

namespace platform {

bool SetRawSerial(int fd, speed_t speed, tcflag_t extraCflag, cc_t vtime) {
  termios tio;
  // Zeroing the whole structure turns off echo, canonical input and output processing; only the
  // bits set below are on.
  memset(&tio, 0, sizeof tio);
  tio.c_iflag = IGNPAR;
  tio.c_cflag = CS8 | CREAD | CLOCAL | extraCflag;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = vtime;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  // Bytes received before the new settings apply are dropped.
  tcflush(fd, TCIFLUSH);
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

int OpenRawSerial(const std::string& port, speed_t speed, tcflag_t extraCflag, std::string& why, cc_t vtime) {
  int fd = open(MapPath(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "open";
    return -1;
  }
  if (!SetRawSerial(fd, speed, extraCflag, vtime)) {
    why = "settings";
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace platform
