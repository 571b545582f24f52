#include "tuner/tuning_controls.h"

#include <cmath>

#include "amp/amp_hooks.h"
#include "core/config_files.h"
#include "core/hooks.h"
#include "core/link_queue.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "tuner/autotune.h"
#include "tuner/band_table.h"
#include "tuner/banks.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"

using namespace platform;

namespace {

int Threshold(double v) {
  if (!(v >= 0.0)) return 0;  // NaN or negative from a bad row
  if (v > 4095.0) return 4095;
  return static_cast<int>(v);
}

bool TuneRunning(Works& w) { return w.tuneState != 0; }

}  // namespace

void GestioneLoadTuneVal(Works& w, int clearIfNone) {
  if (TuneRunning(w)) return;
  AtuSegment seg;
  int slot = AtuIdxSearch(w.frequency.load(), &seg);
  if (EsisteTuneValInTabRam(w, slot, seg.firstSlot, seg.endSlot, w.antennaIndex) == 0)
    IncPNTIn_CMDLinear(27, w);
  else
    IncPNTIn_CMDLinear(clearIfNone == 1 ? 40 : 39, w);
}

void GestioneAntennaAutomatica(Works& w) {
  w.currentBand = 100;
  BandRow r;
  int i = FindBandRow(w, w.frequency.load(), &r);
  if (i < 0) return;
  w.currentBand = i;
  if (r.antenna != 0 && r.antenna != w.antennaIndex + 1) {
    w.antennaIndex = r.antenna - 1;
    char label[16];
    snprintf(label, sizeof label, "Auto %d", static_cast<int>(r.antenna));
    TunerSetLabel(w, TunerLabel::AntennaAuto, label);
    IncPNTIn_CMDLinear(7, w);
  }
  if (r.atuBypass == 1)
    IncPNTIn_CMDLinear(39, w);
  else
    GestioneLoadTuneVal(w, 1);
  if (r.ampEnable) {
    if (w.ampBypassed == 1) {
      TunerSetLabel(w, TunerLabel::AmpBypass, "Off");
      IncPNTIn_CMDLinear(19, w);
    }
    w.attenuatorSelect = r.attenuator;
    if (w.attenuatorIndex != r.attenuator) {
      w.attenuatorIndex = r.attenuator;
      IncPNTIn_CMDLinear(14, w);
    }
    int d = static_cast<int>(r.drivePower * 1000) / 100 * 100;
    if (d > 0 && d != w.drivePowerMilliwatt) {
      w.drivePowerMilliwatt = d;
      w.drivePowerFlags |= 1;
    }
  } else if (w.ampBypassed == 0) {
    IncPNTIn_CMDLinear(20, w);
    TunerSetLabel(w, TunerLabel::AmpBypass, "On");
  }
  if (ampHooks.SetAttenuatorLabel) ampHooks.SetAttenuatorLabel(w);
}

void SearchCambioSoglie_TS(Works& w) {
  const int64_t f = w.frequency.load();
  double in = 0, cur = 0, fwd = 0, refl = 0;
  bool haveRows = false;
  ConfigRow c;
  int row = FindConfigRow(w, f, &c, &haveRows);
  if (f == 0) row = -1;  // no frequency yet: no thresholds
  if (row >= 0) {
    in = std::sqrt(c.thPwIn / c.kIn);
    cur = c.thCurrent * 4096.0 / 14.05;
    fwd = std::sqrt(c.thFwd / c.kFwd);
    refl = std::sqrt(c.thRefl / c.kRefl);
  }
  if (haveRows && f != 0) {
    Trace("Soglia TS (freq %ld):\n", static_cast<long>(f));
    if (row < 0 || row == w.thresholdBand) return;
    w.thresholds[kThInput] = Threshold(in);
    w.thresholds[kThCurrent] = Threshold(cur);
    w.thresholds[kThForward] = Threshold(fwd);
    w.thresholds[kThReflected] = Threshold(refl);
    w.thresholdBand = row;
    IncPNTIn_CMDLinear(22, w);
    return;
  }
  if (w.thresholdBand >= 0) return;
  w.thresholds[kThInput] = 4095;
  w.thresholds[kThCurrent] = 3700;
  w.thresholds[kThForward] = 4095;
  w.thresholds[kThReflected] = 1500;
  w.thresholdBand = 0;
  IncPNTIn_CMDLinear(22, w);
}

void SetModeWorkIDX(Works& w) {
  SetupRecord& s = *w.setup;
  const int t = w.interfaceType;
  if (t == 1) {
    s.set(setuppos::CatSerialThread, '0');
    if (!ThreadRunning(ThreadId::Serial)) {
      s.set(setuppos::SerialThread, '1');
      StartThreadPAX(w);
    }
  } else {
    // A running transceiver link ends at its next look at its switch.
    bool wasRunning = s.on(setuppos::SerialThread);
    s.set(setuppos::SerialThread, '0');
    if (wasRunning || t == 2) TunerDeleteErrore(w, 8);
    if (t == 2) {
      if (!ThreadRunning(ThreadId::CatSerial)) {
        s.set(setuppos::CatSerialThread, '1');
        StartThreadCATserial(w);
      }
    } else {
      s.set(setuppos::CatSerialThread, '0');
    }
  }
  IncPNTIn_CMDLinear(35, w);
}

void GoTune(Works& w) {
  if (w.atuInstalled < 0) return;  // top bit of TUNEenabled: no tuner fitted
  if (TuneRunning(w)) {
    Trace("esc tune TUNEMENU\n");
    EscAutoTune(w, 0);
    return;
  }
  Trace("c-START TUNE (%x)!!\n", w.handshake.load());
  if (!(w.autoTuneMode & 1) || (w.handshake & kHsRxSent)) {
    Trace("NO TUNE!!\n");
    w.noticeFlags |= kNoticeTuneNotEnabled;
    return;
  }
  StartAutotune(w);
  Trace("b-START TUNE %i!!\n", w.tuneStep.load());
  if (w.interfaceType == 1) {
    w.handshake &= static_cast<uint8_t>(~kHsCarrierOn);
    w.handshake |= kHsTuneKey;
    Trace("a-START TUNE!!\n");
  }
}

namespace {

// One step of C or L by hand; a step past either end does nothing.
void StepSetting(Works& w, bool capacitor, int delta) {
  TuneValLock lock(w);
  int v = (capacitor ? w.tuneC : w.tuneL) + delta;
  if (v < 0 || v > 511) return;
  capacitor ? SetC(w, v) : SetI(w, v);
  IncPNTIn_CMDLinear(11, w);
}

void StartTuneKey(Works& w, int fine) {
  Trace(fine ? "xxxxx FINE AUTO TUNE_ByPass %x\n" : "xxxxx COMPLETE AUTO TUNE_ByPass %x\n",
        w.atuBypassed.load());
  if (w.atuBypassed) {
    w.noticeFlags |= kNoticeBypassActive;
    return;
  }
  w.noticeFlags &= static_cast<uint8_t>(~kNoticeBypassNotSaved);
  w.fineTuneRequested = fine;
  GoTune(w);
}

}  // namespace

void TuneCUp(Works& w) { StepSetting(w, true, +1); }
void TuneCDown(Works& w) { StepSetting(w, true, -1); }
void TuneLUp(Works& w) { StepSetting(w, false, +1); }
void TuneLDown(Works& w) { StepSetting(w, false, -1); }

void TuneModeStep(Works& w) {
  if (TuneRunning(w)) return;
  TuneValLock lock(w);
  int m = w.tuneMode > 2 ? 1 : w.tuneMode + 1;
  SetMode(w, m);
  IncPNTIn_CMDLinear(11, w);
}

void AtuBypassToggle(Works& w) {
  if (!(w.autoTuneMode & 1)) {
    w.noticeFlags |= kNoticeTuneNotEnabled;
    return;
  }
  w.fineTuneRequested = 0;
  w.noticeFlags &= static_cast<uint8_t>(~kNoticeBypassNotSaved);
  Trace("xxxxx TUNE_ByPass %x\n", w.atuBypassed.load());
  if (w.atuBypassed) {
    w.atuBypassed = 0;
    GestioneLoadTuneVal(w, 1);
  } else {
    w.atuBypassed = 1;
    IncPNTIn_CMDLinear(39, w);
  }
  SaveToBank(w, w.bank, w.antennaIndex);
}

void AutoTuneKey(Works& w) { StartTuneKey(w, 0); }
void FineTuneKey(Works& w) { StartTuneKey(w, 1); }

void SaveTuneKey(Works& w, int bank, int antenna) {
  if (DecodeModoFromTuneval(w.tuneValue.load()) == 3) {
    w.noticeFlags |= kNoticeBypassNotSaved;
    return;
  }
  if (bank == w.bank) {
    LoadTabAtu(w, bank, antenna);
    InsertTuneToMem(w, bank, antenna);
    LoadAllBankTable(w, w.bank);
    return;
  }
  // Another bank: its memory goes through a table of its own, the live memories
  // stay the current bank's (the timer and the link recall from them meanwhile).
  InsertTuneToBankFile(w, bank, antenna);
}

void RegisterTuner() {
  coreHooks.TuneTask = TuneTask;
  coreHooks.SearchCambioSoglie_TS = SearchCambioSoglie_TS;
  coreHooks.PrepareTuneWord = PrepareTuneWord;
}
