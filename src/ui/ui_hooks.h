#pragma once
// Calls from the menus into the layers above the user interface (the transceiver
// links, the receiver, the keyboard service shell). main fills them when those parts
// are in the program; an empty slot means the part is absent and the caller takes
// its failure path.
struct Works;

struct UiHooks {
  // Serial CAT port search: 0 found, 1 no USB port, 2 no CAT answer, 3 audio read failed.
  int (*Find_Remote_Settings)(Works&) = nullptr;
  // USB audio check: non-zero when the transceiver's sound device is present.
  int (*Get_AudioPAX)(Works&) = nullptr;
  // Starts the remote service shell and waits for it.
  void (*RemoteConnection)() = nullptr;
  // The pauses of the service actions (2 s before an update, 5 s before the reboot,
  // 1 s after the network restart). Null = sleep while the program runs; tests put a
  // no-op here.
  void (*Sleep)(Works&, int ms) = nullptr;
};

extern UiHooks uiHooks;

// Sleeps through the hook (or SleepWhileRunning).
void UiSleep(Works& works, int ms);
