#pragma once
// Until the front-panel buttons reach the screens, the simulator switches the view
// through a file under the root: DIR/sim/view holding one digit 1..5. Only with
// --root; the controller takes the file away once it has read it.
struct Works;

constexpr const char* kSimViewPath = "/sim/view";
// Applies a pending view request; returns true when the view changed.
bool PollSimulatorControl(Works& works);
