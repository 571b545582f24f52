#pragma once
// Calls from the amplifier link into the layers above it (tuner, labels). Filled by
// those layers when they start; an empty hook means that part is not in the program.
struct Works;

struct AmpHooks {
  // Tune-value lock around the link's preparation and send of the tune word (states
  // 11, 27, 39, 40; the preparation itself is coreHooks.PrepareTuneWord).
  void (*WaitSemaforoTuneval)(Works&) = nullptr;
  void (*StopSemaforoTuneval)(Works&) = nullptr;
  // Redraws the attenuator label after the amplifier changed the step by itself.
  void (*SetAttenuatorLabel)(Works&) = nullptr;
};

extern AmpHooks ampHooks;
