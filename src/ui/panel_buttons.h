#pragma once
// The six front-panel buttons: debounce, the one-button-at-a-time rule, hold timing,
// long press and auto-repeat, short press at release, and the start-up debug
// combination. Pure logic: the caller hands in the line levels and the time of each
// 2 ms cycle, so tests drive it on a fake clock.
#include <cstdint>
#include <functional>

struct Works;

constexpr int kPanelButtons = 6;
constexpr uint8_t kNoticeKeyHeld = 0x01;  // "Entering second function..."
constexpr int kDebounceSamples = 5;       // differing samples counted before a change is accepted
constexpr double kHoldWarnSeconds = 0.15; // key-held notice this long before a long press fires
constexpr double kRepeatSeconds = 0.1;    // auto-repeat interval, repeats 1..14
constexpr double kFastRepeatSeconds = 0.02;
constexpr int kFastRepeatFrom = 15;
constexpr int kDebugComboCycles = 6;      // cycles with 4+5+6 held before debug mode turns on

// A key event: button 1..6, mask 0 for a short press or the fired mask including the
// button's bit for a long press or a repeat. A non-zero result asks for auto-repeat.
using KeyFn = std::function<int(int key, int mask)>;

struct ButtonState {
  int accepted[kPanelButtons] = {1, 1, 1, 1, 1, 1};     // 1 released, 0 pressed
  int reported[kPanelButtons] = {-1, -1, -1, -1, -1, -1};
  int changes[kPanelButtons] = {};
  uint8_t tracked = 0;   // the button whose hold time runs (one bit at most)
  uint8_t fired = 0;     // buttons whose long press fired
  int repeats = 0;
  int64_t holdStartUs = 0;
  int debugCount = 0;
};

// Button k's line is bit k-1 of levels: 1 released (pull-up), 0 pressed.
// During start-up: only the 4+5+6 debug combination is watched, nothing is dispatched.
void StartupButtonCheck(ButtonState& st, Works& works, uint8_t levels);
// One cycle outside start-up: debounce, then hold timing and the key events.
// nowUs is monotonic time.
void ButtonCycle(ButtonState& st, Works& works, uint8_t levels, int64_t nowUs, const KeyFn& key);
