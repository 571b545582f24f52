#pragma once
// Queueing an amplifier command: any thread appends a link-state number; the
// amplifier link thread sends the command it names.
#include <cstdint>

struct Works;

// Returns false (and logs) when the ring is full and the command was dropped.
bool IncPNTIn_CMDLinear(int32_t state, Works& works);
