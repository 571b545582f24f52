#pragma once
// The simulator's window: the 800 x 480 screen and the six front-panel buttons under
// it (click them, or keys 1 to 6; holding is a long press; S saves a snapshot; F10,
// F11, F12 and Print Screen go to the service keyboard).
#include <functional>

#include "panel_link.h"
#include "screen_file.h"

namespace sim {

// True when this build has a window and a display can be opened.
bool WindowAvailable();

// Runs until the window is closed (returns true) or keepRunning() turns false
// (returns false). snapshot() is called for the S key.
bool RunWindow(ScreenFile& screen, PanelLink& panel, const std::function<bool()>& keepRunning,
               const std::function<void()>& snapshot);

}  // namespace sim
