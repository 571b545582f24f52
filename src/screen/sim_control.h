#pragma once
// Until the front-panel buttons reach the screens, the simulator steers the program
// through small request files under the root (only with --root; the controller takes
// each file away once it has read it):
//   DIR/sim/view  one digit 1..5: the main-screen view
//   DIR/sim/key   one word: "tune" (complete automatic tune), "fine" (fine tune),
//                 "stop" (abandon a running tune), "bypass" (ATU bypass on/off)
struct Works;

constexpr const char* kSimViewPath = "/sim/view";
constexpr const char* kSimKeyPath = "/sim/key";
// Applies pending requests; returns true when the view changed.
bool PollSimulatorControl(Works& works);
