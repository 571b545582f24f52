#include "screen/sim_control.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/works.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "tuner/autotune.h"
#include "tuner/tuning_controls.h"

namespace {

// Reads and removes one request file; false when there is none.
bool TakeRequest(const char* logical, std::string& text) {
  if (!platform::ReadFileBounded(logical, text, 15)) return false;
  remove(platform::MapPath(logical).c_str());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return true;
}

// A request from the simulator's control counts as a user action: the screen saver
// ends like it does for a key.
void UserAction(Works& w) {
  w.lastKeyTime = static_cast<int64_t>(platform::WallTime());
  w.screenSaverOn = 0;
}

void ApplyKey(Works& w, const std::string& key) {
  if (key == "tune") {
    AutoTuneKey(w);
  } else if (key == "fine") {
    FineTuneKey(w);
  } else if (key == "stop") {
    EscAutoTune(w, 0);
  } else if (key == "bypass") {
    AtuBypassToggle(w);
  } else {
    platform::LogError("simulator key request \"%.15s\" ignored", key.c_str());
    return;
  }
  UserAction(w);
  platform::Trace("simulator: key %s\n", key.c_str());
}

}  // namespace

bool PollSimulatorControl(Works& w) {
  if (!platform::Simulated()) return false;
  std::string text;
  if (TakeRequest(kSimKeyPath, text)) ApplyKey(w, text);
  if (!TakeRequest(kSimViewPath, text)) return false;
  int v = text.size() == 1 ? text[0] - '0' : -1;
  if (v < 1 || v > 5) {
    platform::LogError("simulator view request ignored: not 1..5");
    return false;
  }
  UserAction(w);
  w.viewType = v;
  w.reloadBackground = 1;
  platform::Trace("simulator: view %d\n", v);
  return true;
}
