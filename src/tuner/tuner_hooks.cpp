/*
 * Forwards tuner requests to the hook table. An empty error hook only logs the code, empty label
 * and delete hooks do nothing, and an empty sleep hook falls back to platform::SleepMs.
 */
#include "tuner/tuner_hooks.h"

#include "platform/clock.h"
#include "platform/log.h"

TunerHooks tunerHooks;

void TunerAddErrore(Works& works, int code) {
  if (tunerHooks.AddErrore)
    tunerHooks.AddErrore(works, code);
  else
    platform::Trace("tuner: error %d (no error list)\n", code);
}

void TunerDeleteErrore(Works& works, int code) {
  if (tunerHooks.DeleteErrore) tunerHooks.DeleteErrore(works, code);
}

void TunerSetLabel(Works& works, TunerLabel which, const char* text) {
  if (tunerHooks.SetLabel) tunerHooks.SetLabel(works, which, text);
}

void TunerSleep(int ms) {
  if (tunerHooks.Sleep)
    tunerHooks.Sleep(ms);
  else
    platform::SleepMs(ms);
}
