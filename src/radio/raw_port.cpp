/*
 * Opens a link's serial port at the mapped path and makes it raw. SetRawSerial starts from a
 * zeroed termios, so every flag not set here stays off, and OpenRawSerial closes the descriptor
 * again when the settings are refused.
 */
#include "radio/raw_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/paths.h"

bool SetRawSerial(int fd, speed_t speed, tcflag_t extraCflag) {
  termios tio;
  memset(&tio, 0, sizeof tio);
  tio.c_iflag = IGNPAR;
  tio.c_cflag = CS8 | CREAD | CLOCAL | extraCflag;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tcflush(fd, TCIFLUSH);
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

int OpenRawSerial(const std::string& port, speed_t speed, tcflag_t extraCflag, std::string& why) {
  int fd = open(platform::MapPath(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "open";
    return -1;
  }
  if (!SetRawSerial(fd, speed, extraCflag)) {
    why = "settings";
    close(fd);
    return -1;
  }
  return fd;
}
