#pragma once
// Reports to the service manager: ready after start-up, a liveness ping from the
// screen's timer loop, stopping at shutdown. With no service manager (no
// NOTIFY_SOCKET in the environment) every call does nothing.
#include <cstdint>

namespace platform {

void NotifyReady();
void NotifyStopping();
// One liveness ping; the timer loop calls it after its ticks, so a frozen screen
// or a stuck loop stops the pings and the service manager restarts the program.
void NotifyWatchdog();
// How often to ping: half the manager's watchdog time, 0 when it has none.
int64_t WatchdogPingIntervalMs();

}  // namespace platform
