#pragma once
// Calls from the amplifier link into the layers above it (tuner, labels). Filled by
// those layers when they start; an empty hook means that part is not in the program.
struct Works;

struct AmpHooks {
  // Tune-value lock around the link's own recall-and-send of the tune word.
  void (*WaitSemaforoTuneval)(Works&) = nullptr;
  void (*StopSemaforoTuneval)(Works&) = nullptr;
  // Loads the stored tune for the current frequency and antenna into tuneValue.
  void (*LoadTuneFromMEM)(Works&, int antenna) = nullptr;
  // Redraws the attenuator label after the amplifier changed the step by itself.
  void (*SetAttenuatorLabel)(Works&) = nullptr;
};

extern AmpHooks ampHooks;
