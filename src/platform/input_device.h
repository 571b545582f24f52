#pragma once
// Keyboard input devices (/dev/input/by-id/*-event-kbd). The pattern is mapped under
// the root like every path; under --root the simulator puts a FIFO there that carries
// the same event records, and it refuses the grab like any non-evdev file would.
#include <sys/types.h>

#include <string>

namespace platform {

// First path matching the pattern (the pattern is mapped under the root); empty
// when nothing matches.
std::string FindInputDevice(const std::string& pattern);
// Opens a matched path read-only, non-blocking; -1 with errno on failure.
int OpenInputDevice(const std::string& path);
// Exclusive grab (on = true) or release; false with errno when the device refuses.
bool GrabInputDevice(int fd, bool on);
// Waits up to timeoutMs for input and reads at most n bytes. Returns the bytes read,
// 0 when the device ended (unplugged, or every writer of a FIFO left), -1 on a read
// error (errno set, EINTR included) and -2 when nothing came in time.
ssize_t ReadInputDevice(int fd, void* buf, size_t n, int timeoutMs);
void CloseInputDevice(int fd);

}  // namespace platform
