#include "ui/system_info.h"

#include <atomic>
#include <cstdio>

#include "core/works.h"
#include "platform/clock.h"

void FormatDataOra(time_t t, char* out, size_t n) {
  if (!out || n == 0) return;
  struct tm tmv;
  if (!localtime_r(&t, &tmv) || strftime(out, n, "%Y-%m-%d %H:%M:%S", &tmv) == 0) out[0] = '\0';
}

void ReadDataOra(Works& w) {
  static std::atomic<time_t> lastSecond{-1};
  time_t now = platform::WallTime();
  if (lastSecond.exchange(now, std::memory_order_relaxed) == now) return;
  char b[32];
  FormatDataOra(now, b, sizeof b);
  w.clockText.set(b);
}
