/*
 * Turns the frequency, band rows and key presses into settings in works and commands on the
 * amplifier queue. Band entry reads the row for works.frequency, queues the antenna, ATU,
 * amplifier-bypass and attenuator changes, and recalls the tune through GestioneLoadTuneVal. The
 * threshold search does the same for the protection thresholds. Manual C, L and side steps take
 * the tune-value lock, change the word and queue it, and they stand aside while works.tuneState
 * shows an automatic tune.
 */
#include "tuner/tuning_controls.h"

#include <cmath>

#include "amp/amp_hooks.h"
#include "core/config_files.h"
#include "core/error_codes.h"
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
#include "tuner/transceiver_source.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"

using namespace platform;

namespace {

// Infinity, from a zero k with a positive threshold, clamps to 4095.
int Threshold(double v) {
  if (!(v >= 0.0)) return 0;  // NaN or negative from a bad row
  if (v > 4095.0) return 4095;
  return static_cast<int>(v);
}

bool TuneRunning(Works& w) { return w.tuneState != 0; }

// Records the row in force unless a re-apply was asked for after `seen` was read:
// this apply serves requests made before it started, not those made during it.
void SetCurrentBand(Works& w, int seen, int row) {
  // On failure seen receives the live value. A pending re-apply ends the loop and stays stored;
  // any other value is replaced by row on the next try.
  while (!w.currentBand.compare_exchange_weak(seen, row)) {
    if (seen == kBandReapply) return;
  }
}

}  // namespace

void GestioneLoadTuneVal(Works& w, int clearIfNone) {
  if (TuneRunning(w)) return;
  AtuSegment seg;
  int slot = AtuIdxSearch(w.frequency.load(), &seg);
  // EsisteTuneValInTabRam returns 0 when a tune can be loaded. When none can be loaded,
  // clearIfNone 1 queues a cleared side-B word and any other value queues bypass.
  if (EsisteTuneValInTabRam(w, slot, seg.firstSlot, seg.endSlot, w.antennaIndex) == 0)
    IncPNTIn_CMDLinear(ampcmd::TuneWordFromMemory, w);
  else
    IncPNTIn_CMDLinear(clearIfNone == 1 ? ampcmd::TuneWordCleared : ampcmd::TuneWordBypass, w);
}

bool TakeBandReapply(Works& w) {
  int want = kBandReapply;
  // Only one caller can swap kBandReapply for kNoBandRow, so each request is taken once.
  return w.currentBand.compare_exchange_strong(want, kNoBandRow);
}

void GestioneAntennaAutomatica(Works& w) {
  // Read before the row search, so a re-apply asked for during this apply is kept for the next
  // pass.
  const int seen = w.currentBand.load();
  BandRow r;
  int i = FindBandRow(w, w.frequency.load(), &r);
  SetCurrentBand(w, seen, i < 0 ? kNoBandRow : i);
  if (i < 0) return;
  // Row antennas count from 1, and 0 keeps the present antenna; row antenna 2 selects antennaIndex
  // 1.
  if (r.antenna != 0 && r.antenna != w.antennaIndex + 1) {
    w.antennaIndex = r.antenna - 1;
    char label[16];
    snprintf(label, sizeof label, "Auto %d", static_cast<int>(r.antenna));
    TunerSetLabel(w, TunerLabel::AntennaAuto, label);
    IncPNTIn_CMDLinear(ampcmd::Antenna, w);
  }
  if (r.atuBypass == 1)
    IncPNTIn_CMDLinear(ampcmd::TuneWordBypass, w);
  else
    GestioneLoadTuneVal(w, 1);
  if (r.ampEnable) {
    if (w.ampBypassed == 1) {
      TunerSetLabel(w, TunerLabel::AmpBypass, "Off");
      IncPNTIn_CMDLinear(ampcmd::BypassOff, w);
    }
    w.attenuatorSelect = r.attenuator;
    if (w.attenuatorIndex != r.attenuator) {
      w.attenuatorIndex = r.attenuator;
      IncPNTIn_CMDLinear(ampcmd::Attenuator, w);
    }
    // Rounds down to a multiple of 100: 2.57 gives 2570, then 2500. A result of 0 (a row value
    // below 0.1) leaves the present drive as it is.
    int d = static_cast<int>(r.drivePower * 1000) / 100 * 100;
    if (d > 0 && d != w.drivePowerMilliwatt) {
      w.drivePowerMilliwatt = d;
      w.drivePowerFlags |= 1;
    }
  } else if (w.ampBypassed == 0) {
    IncPNTIn_CMDLinear(ampcmd::BypassOn, w);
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
    // Nothing is resent while the recorded row is still in force, and a frequency that falls
    // between rows keeps the thresholds already sent.
    if (row < 0 || row == w.thresholdBand) return;
    ThresholdSet::Values th{};
    th[kThInput] = Threshold(in);
    th[kThCurrent] = Threshold(cur);
    th[kThForward] = Threshold(fwd);
    th[kThReflected] = Threshold(refl);
    w.thresholds.store(th);
    w.thresholdBand = row;
    IncPNTIn_CMDLinear(ampcmd::Thresholds, w);
    return;
  }
  // Defaults are queued only while no threshold set is recorded; setting thresholdBand to 0 makes
  // later calls on this path return early.
  if (w.thresholdBand >= 0) return;
  ThresholdSet::Values th{};
  th[kThInput] = 4095;
  th[kThCurrent] = 3700;
  th[kThForward] = 4095;
  th[kThReflected] = 1500;
  w.thresholds.store(th);
  w.thresholdBand = 0;
  IncPNTIn_CMDLinear(ampcmd::Thresholds, w);
}

void SetModeWorkIDX(Works& w) {
  SelectTransceiverSource(w);
  IncPNTIn_CMDLinear(ampcmd::GeneralSettings, w);
}

void GoTune(Works& w) {
  if (w.atuInstalled < 0) return;  // top bit of TUNEenabled: no tuner fitted
  if (TuneRunning(w)) {
    Trace("esc tune TUNEMENU\n");
    EscAutoTune(w, 0);
    return;
  }
  Trace("c-START TUNE (%x)!!\n", w.handshake.load());
  // A tune starts only when bit 0 of autoTuneMode is set and kHsRxSent is clear.
  if (!(w.autoTuneMode & 1) || (w.handshake & kHsRxSent)) {
    Trace("NO TUNE!!\n");
    w.noticeFlags |= kNoticeTuneNotEnabled;
    return;
  }
  StartAutotune(w);
  Trace("b-START TUNE %i!!\n", w.tuneStep.load());
  if (const TransceiverSource* radio = TransceiverSourceFor(w.interfaceType)) radio->keyForTune(w);
}

namespace {

// One step of C or L by hand; a step past either end does nothing, and so does a
// step while the automatic tune owns the word.
void StepSetting(Works& w, bool capacitor, int delta) {
  if (TuneRunning(w)) return;
  // The lock spans the read, the change and the queueing, so no other locked change of the word
  // falls between them.
  TuneValLock lock(w);
  const TuneSetting t = ReadTune(w);
  int v = (capacitor ? t.c : t.l) + delta;
  // The range matches the 9 bits of the word: C at 511 plus 1 gives 512 and is dropped.
  if (v < 0 || v > 511) return;
  capacitor ? SetC(w, v) : SetI(w, v);
  IncPNTIn_CMDLinear(ampcmd::TuneWord, w);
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
  const int mode = ReadTune(w).mode;
  // Cycles 1 to 2 to 3 and back to 1; a word with no side bit or several (0) goes to 1.
  int m = mode > 2 ? 1 : mode + 1;
  SetMode(w, m);
  IncPNTIn_CMDLinear(ampcmd::TuneWord, w);
}

void AtuBypassToggle(Works& w) {
  if (!(w.autoTuneMode & 1)) {
    w.noticeFlags |= kNoticeTuneNotEnabled;
    return;
  }
  w.fineTuneRequested = 0;
  w.noticeFlags &= static_cast<uint8_t>(~kNoticeBypassNotSaved);
  Trace("xxxxx TUNE_ByPass %x\n", w.atuBypassed.load());
  // atuBypassed flips here at once. Leaving bypass recalls the memory for the frequency and clears
  // the word when there is none; either way the new state is saved to the bank.
  if (w.atuBypassed) {
    w.atuBypassed = 0;
    GestioneLoadTuneVal(w, 1);
  } else {
    w.atuBypassed = 1;
    IncPNTIn_CMDLinear(ampcmd::TuneWordBypass, w);
  }
  SaveToBank(w, w.bank, w.antennaIndex);
}

void AutoTuneKey(Works& w) { StartTuneKey(w, 0); }
void FineTuneKey(Works& w) { StartTuneKey(w, 1); }

void SaveTuneKey(Works& w, int bank, int antenna) {
  // A bypass word is never stored; the not-saved notice is raised instead.
  if (DecodeModoFromTuneval(w.tuneValue.load()) == 3) {
    w.noticeFlags |= kNoticeBypassNotSaved;
    return;
  }
  if (bank == w.bank) {
    // The file is read into memory first, so the rewrite done by InsertTuneToMem starts from what
    // the file holds.
    LoadTabAtu(w, bank, antenna);
    InsertTuneToMem(w, bank, antenna);
    LoadAllBankTable(w, w.bank);
    return;
  }
  // Another bank: its memory goes through a table of its own, the live memories
  // stay the current bank's (the timer and the link recall from them meanwhile).
  InsertTuneToBankFile(w, bank, antenna);
}
