#pragma once
// The key dispatch: what a press of one of the six soft buttons does on the current
// screen. Called by the front-panel thread only.
struct Works;

// Button 1..6, mask 0 for a short press or the long-press mask (bit button-1 set).
// Non-zero asks the caller to repeat the event while the button stays held.
int DecodeTasto(Works& works, int key, int mask);

// Closes the status information page when it is shown (returns 1), else returns 0.
int EscFromStatus(Works& works);

