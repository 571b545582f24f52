#pragma once
// Start-up and shutdown pieces of the core: the front-panel mailbox, the one-shot
// threads, the remote thread group and the join order.
#include <atomic>
#include <cstdint>

struct Works;

// Front-panel mailbox commands posted by the core.
constexpr uint8_t kTinyBeforeLink = 0xC5;   // before the amplifier link starts, and before a reboot
constexpr uint8_t kTinyLoading = 0xB5;      // loading countdown at 4 and at its end
constexpr uint8_t kTinyRemoteOn = 0x95;
constexpr uint8_t kTinyRemoteOff = 0xA5;
constexpr uint8_t kTinyPowerOff = 0x85;     // the menu's power-off
constexpr int kTinyPostTimeoutMs = 1000;

// Waits up to timeoutMs (a second unless told) for the slot; then logs and drops
// the command.
bool PostTiny(Works& works, uint8_t cmd, int timeoutMs = kTinyPostTimeoutMs);

// The loading countdown: waitPAX steps of loadingStepMs, a second each on the board;
// shorter only when a test asks for it under a simulated root.
extern std::atomic<int> loadingStepMs;
void LoadThread(Works& works);
void AggFWThread(Works& works);
void LANInfoThread(Works& works);
void DeleteLastGoodLink();

// Turns on each switch of the remote group (audio write, audio read, CAT, FFT) that
// is off and starts its thread; the setup file is not written. traceAudio prints
// the restart trace lines of the two audio threads.
void SwitchOnRemoteGroup(Works& works, bool traceAudio = false);
void StartThreadCommRemote(Works& works);
void ExitThreadRemote(Works& works);

// Registers the bodies of this file with the thread registry.
void RegisterCoreThreads();

// Joins the worker threads in the shutdown order with their log lines, then every
// handle left (one-shot threads included).
void JoinThreadsForShutdown(Works& works);
