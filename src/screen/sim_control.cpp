#include "screen/sim_control.h"

#include <cstdio>

#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

bool PollSimulatorControl(Works& w) {
  if (!platform::Simulated()) return false;
  const std::string path = platform::MapPath(kSimViewPath);
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char b[8] = {};
  size_t n = fread(b, 1, sizeof b - 1, f);
  fclose(f);
  remove(path.c_str());
  int v = n > 0 ? b[0] - '0' : -1;
  if (v < 1 || v > 5) {
    platform::LogError("simulator view request ignored: not 1..5");
    return false;
  }
  // A request from the simulator's control counts as a user action: the screen saver
  // ends like it does for a key.
  w.lastKeyTime = static_cast<int64_t>(platform::WallTime());
  w.screenSaverOn = 0;
  w.viewType = v;
  w.reloadBackground = 1;
  platform::Trace("simulator: view %d\n", v);
  return true;
}
