#pragma once
// Clocks and sleeps. Intervals are measured on the monotonic clock; tests can freeze
// it and step it by hand so that hold and decay times are checked without waiting.
#include <cstdint>
#include <ctime>

namespace platform {

int64_t NowMs();   // monotonic milliseconds
int64_t NowUs();   // monotonic microseconds
time_t WallTime(); // calendar time, for texts and file records

void SleepMs(int64_t ms);
void SleepUs(int64_t us);

// Test clock: while on, NowMs/NowUs return the fake time, which only AdvanceFakeClock moves.
void UseFakeClock(bool on, int64_t startMs = 1000000);
void AdvanceFakeClock(int64_t ms);

}  // namespace platform
