#pragma once
// Calls from the core into subsystems that sit above it. main fills these in when
// it starts; an empty hook means that subsystem is not in the program (tests).
#include <cstdint>

struct Works;

struct CoreHooks {
  void (*DeleteErrore)(Works&, int code) = nullptr;      // error list
  void (*ReadLANconnection)(Works&) = nullptr;           // network information
  void (*ShowLoading)(Works&, const char* text) = nullptr;  // loading countdown text
  // Tuner entry points used by the amplifier link (the tuner sits above it).
  void (*TuneTask)(Works&) = nullptr;                // one auto-tune step per status reply
  void (*SearchCambioSoglie_TS)(Works&) = nullptr;   // protection thresholds for the frequency
  // For the tune-word states (11, 27 recall, 39 bypass, 40 cleared): sets the word as
  // the state asks and returns it; the link calls it under the tune-value semaphore.
  uint32_t (*PrepareTuneWord)(Works&, int state) = nullptr;
};

extern CoreHooks coreHooks;
