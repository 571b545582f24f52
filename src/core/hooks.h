#pragma once
// Calls from the core into subsystems that sit above it. main fills these in when
// it starts; an empty hook means that subsystem is not in the program (tests).
struct Works;

struct CoreHooks {
  void (*DeleteErrore)(Works&, int code) = nullptr;      // error list
  void (*ReadLANconnection)(Works&) = nullptr;           // network information
  void (*ShowLoading)(Works&, const char* text) = nullptr;  // loading countdown text
  // Tuner entry points used by the amplifier link (the tuner sits above it).
  void (*TuneTask)(Works&) = nullptr;                // one auto-tune step per status reply
  void (*SearchCambioSoglie_TS)(Works&) = nullptr;   // protection thresholds for the frequency
};

extern CoreHooks coreHooks;
