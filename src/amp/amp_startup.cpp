/*
 * Queues the amplifier's start-up commands and hands the Linear thread body to the registry.
 */
#include "amp/amp_startup.h"

#include "amp/amp_hooks.h"
#include "amp/errors.h"
#include "amp/linear.h"
#include "core/hooks.h"
#include "core/link_queue.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"

AmpHooks ampHooks;

// Queues the version query, error resets and protection off, then resets the threshold band to -1
// before the threshold hook runs. The fan is marked 100% both wanted and sent before the settings
// commands are queued.
void InitMicroCmd(Works& w) {
  platform::Trace("Init CRT ... \n");
  using namespace ampcmd;
  for (int s : {VersionQuery, ErrorReset0, ErrorReset1, ErrorReset2, ErrorReset3, ProtectionOff})
    IncPNTIn_CMDLinear(s, w);
  w.thresholdBand = -1;
  if (ampHooks.SearchCambioSoglie_TS) ampHooks.SearchCambioSoglie_TS(w);
  w.fanPercent = 100;
  w.fanPercentSent = 100;
  for (int s : {Fan, RxAntenna, Antenna, FreqSense, TuneWord, PsParameters, GmParameters, GeneralSettingsQuery,
                ClearProtection, ServiceModeOff, PowerMultiplier})
    IncPNTIn_CMDLinear(s, w);
}

void RegisterAmp() {
  RegisterThreadBody(ThreadId::Linear, Linear);
}
