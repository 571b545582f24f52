#pragma once
// Buttons pressed from somewhere other than the front panel (the web panel). They are
// merged into the panel's line levels before the debounce, so a press from afar takes
// the very path of a press on the front panel: debounce, the one-button rule, hold
// times, the key dispatch and its locks.
//
// A press from afar may be shorter than the debounce (a click whose "down" and "up"
// arrive in one network packet): each new press is latched until the panel thread has
// accepted it, or for at most kRemoteLatchUs when another button keeps it out.
#include <cstdint>

struct ButtonState;

constexpr int64_t kRemoteLatchUs = 300000;

// The buttons held from afar now: bit k-1 = button k (1..6). Called by the one thread
// that serves the remote panels, with the union of what every panel holds.
void SetRemoteButtons(uint8_t held);
uint8_t RemoteButtonsHeld();

// For the panel thread, once per cycle: levels (1 released, 0 pressed) with the
// remote presses merged in.
struct RemoteLatch {
  int64_t sinceUs[6] = {};  // when each latched press was first merged, 0 = not yet
};
uint8_t MergeRemoteButtons(uint8_t levels, RemoteLatch& latch, int64_t nowUs);
// After the cycle: a latched press the debounce has accepted needs the latch no longer.
void SettleRemoteLatch(const ButtonState& st, RemoteLatch& latch, int64_t nowUs);
