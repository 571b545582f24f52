#pragma once
// The serial port of the amplifier link: opening with the link's terminal settings,
// framed writes, and bounded waits for reply bytes.
#include <cstddef>
#include <string>
#include <string_view>

struct Works;

// Opens setup LinPort (mapped under the root) at 115200 8N1 raw; stores the
// descriptor in works.linFD (negative on failure, with retryText set). Returns 0.
int OpenLinear(Works& works);
// Opens and configures a given device path; -1 on failure (logged as OpenLinear does).
int OpenLinearPath(Works& works, const std::string& device);

// Writes check characters and payload; never blocks longer than about a second.
// Returns the result of the last write (negative on failure).
long writeLinearPort(int fd, std::string_view payload, size_t len, Works& works);

// Waits up to timeoutMs for input. 1 readable, 0 nothing yet, -1 port gone.
int WaitReadable(int fd, int timeoutMs);
