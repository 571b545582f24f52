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

void InitMicroCmd(Works& w) {
  platform::Trace("Init CRT ... \n");
  for (int s : {0, 36, 37, 38, 43, 17}) IncPNTIn_CMDLinear(s, w);
  w.thresholdBand = -1;
  if (coreHooks.SearchCambioSoglie_TS) coreHooks.SearchCambioSoglie_TS(w);
  w.fanPercent = 100;
  w.fanPercentSent = 100;
  for (int s : {23, 21, 7, 12, 11, 24, 33, 34, 13, 32, 42}) IncPNTIn_CMDLinear(s, w);
}

void RegisterAmp() {
  RegisterThreadBody(ThreadId::Linear, Linear);
  RegisterThreadBody(ThreadId::ErrRemote, GestErroreRemote);
}
