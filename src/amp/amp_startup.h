#pragma once
// Start-up of the amplifier subsystem.
struct Works;

// Queues the amplifier start-up command sequence (also after a micro restart).
void InitMicroCmd(Works& works);

// Hands the Linear body to the thread registry (app/wiring.cpp
// calls it once before any thread starts).
void RegisterAmp();
