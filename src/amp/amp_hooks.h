#pragma once
// Calls from the amplifier link into the layers above it (tuner, labels). Filled by
// those layers when they start; an empty hook means that part is not in the program.
#include <cstdint>

struct Works;

struct AmpHooks {
  // Tuner entry points (the tuner sits above the link).
  void (*TuneTask)(Works&) = nullptr;                // one auto-tune step per status reply
  void (*SearchCambioSoglie_TS)(Works&) = nullptr;   // protection thresholds for the frequency
  // For the tune-word states (11, 27 recall, 39 bypass, 40 cleared): sets the word as
  // the state asks and returns it; the link calls it under the tune-value semaphore.
  uint32_t (*PrepareTuneWord)(Works&, int state) = nullptr;
  // Tune-value lock around the link's preparation and send of the tune word (states
  // 11, 27, 39, 40; the preparation itself is PrepareTuneWord above).
  void (*WaitSemaforoTuneval)(Works&) = nullptr;
  void (*StopSemaforoTuneval)(Works&) = nullptr;
  // Redraws the attenuator label after the amplifier changed the step by itself.
  void (*SetAttenuatorLabel)(Works&) = nullptr;
};

extern AmpHooks ampHooks;
