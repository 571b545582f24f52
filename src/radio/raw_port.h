#pragma once
// Serial ports of the transceiver links: raw bytes, no echo, no line editing.
#include <string>
#include <termios.h>

// Sets fd raw at speed (8 data bits, receiver on, modem lines ignored; extraCflag adds
// bits such as CSTOPB) and drops unread input. False when the settings are refused.
bool SetRawSerial(int fd, speed_t speed, tcflag_t extraCflag = 0);

// Opens the port (under the root) non-blocking and sets it raw; -1 with why = "open"
// or "settings" on failure.
int OpenRawSerial(const std::string& port, speed_t speed, tcflag_t extraCflag, std::string& why);
