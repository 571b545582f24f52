/*
 * Fills both hook tables once: the amplifier gets the tune-value lock functions, and the tuner
 * gets the error-list and protection functions.
 */
#include "tuner/amp_wiring.h"

#include "amp/amp_hooks.h"
#include "amp/command_table.h"
#include "amp/errors.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"

void ConnectTunerAndAmp() {
  ampHooks.WaitSemaforoTuneval = WaitSemaforoTuneval;
  ampHooks.StopSemaforoTuneval = StopSemaforoTuneval;
  tunerHooks.AddErrore = AddErrore;
  tunerHooks.DeleteErrore = DeleteErrore;
  tunerHooks.AttivaDisattivaProtezione = AttivaDisattivaProtezione;
}
