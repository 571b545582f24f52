/*
 * Monotonic time comes from steady_clock unless the fake clock is on; the sleeps ignore zero and
 * negative durations.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
std::atomic<bool> g_fake{false};
std::atomic<int64_t> g_fakeUs{0};
}  // namespace

int64_t NowUs() {
  // Fake time is kept in microseconds, so AdvanceFakeClock(5) adds 5000 and NowMs divides it like
  // real time.
  if (g_fake.load(std::memory_order_relaxed)) return g_fakeUs.load(std::memory_order_relaxed);
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Truncates, so 1999 us gives 1 ms.
int64_t NowMs() { return NowUs() / 1000; }

time_t WallTime() { return time(nullptr); }

void SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SleepUs(int64_t us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void UseFakeClock(bool on, int64_t startMs) {
  g_fakeUs = startMs * 1000;
  g_fake = on;
}

void AdvanceFakeClock(int64_t ms) { g_fakeUs.fetch_add(ms * 1000); }

}  // namespace platform
