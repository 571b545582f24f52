/*
 * Sends readiness, stopping and watchdog messages to systemd.
 */
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

namespace platform {

void NotifyReady() { sd_notify(0, "READY=1\nSTATUS=running"); }
void NotifyStopping() { sd_notify(0, "STOPPING=1"); }
void NotifyWatchdog() { sd_notify(0, "WATCHDOG=1"); }

int64_t WatchdogPingIntervalMs() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
  // Dividing by 2000 halves the time while converting microseconds to milliseconds: 30000000 µs
  // gives 15000 ms.
  return static_cast<int64_t>(usec / 2000);
}

}  // namespace platform
