#pragma once
// Calls from the core into subsystems that sit above it. main fills these in when
// it starts; an empty hook means that subsystem is not in the program (tests).
#include <cstdint>

struct Works;

struct CoreHooks {
  void (*DeleteErrore)(Works&, int code) = nullptr;      // error list
  void (*ReadLANconnection)(Works&) = nullptr;           // network information
  void (*ShowLoading)(Works&, const char* text) = nullptr;  // loading countdown text
};

extern CoreHooks coreHooks;
