#pragma once
// Serial ports (the amplifier link, the transceiver links): raw bytes, no echo, no
// line editing. The path is mapped under the root like every other device path.
#include <string>
#include <termios.h>

namespace platform {

// Sets fd raw at speed (8 data bits, receiver on, modem lines ignored; extraCflag adds
// bits such as CSTOPB or HUPCL; vtime is VTIME with VMIN 1) and drops unread input.
// False when the settings are refused.
bool SetRawSerial(int fd, speed_t speed, tcflag_t extraCflag = 0, cc_t vtime = 0);

// Opens the port (under the root) non-blocking and sets it raw; -1 with why = "open"
// or "settings" on failure.
int OpenRawSerial(const std::string& port, speed_t speed, tcflag_t extraCflag, std::string& why, cc_t vtime = 0);

}  // namespace platform
