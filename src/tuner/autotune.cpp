#include "tuner/autotune.h"

#include <algorithm>
#include <vector>

#include <atomic>
#include <mutex>

#include "core/config_files.h"
#include "core/error_codes.h"
#include "core/link_queue.h"
#include "core/setup.h"
#include "core/works.h"
#include "platform/log.h"
#include "tuner/match_search.h"
#include "tuner/tune_memory.h"
#include "tuner/transceiver_source.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"
#include "tuner/tuning_controls.h"

using namespace platform;

// Start as after a reset: a zero best sample would win every comparison, and a fine
// tune as the first tune of the run would then restore an empty word.
TuneSample tuneParam{999.0f, 0, 0, 0, 0};
TuneSample miglioretuneParam{999.0f, 0, 0, 0, 0};
TuneSample vTuneParam[10] = {{999.0f, 0, 0, 0, 0}, {999.0f, 0, 0, 0, 0}, {999.0f, 0, 0, 0, 0}, {999.0f, 0, 0, 0, 0},
                             {999.0f, 0, 0, 0, 0}, {999.0f, 0, 0, 0, 0}, {999.0f, 0, 0, 0, 0}, {999.0f, 0, 0, 0, 0},
                             {999.0f, 0, 0, 0, 0}, {999.0f, 0, 0, 0, 0}};
namespace {
int cnttune = 0;  // the link thread's tune counters (under the tune lock)
int cnttunefine = 0;
}  // namespace
const int SWRTimeoutCICLI[5] = {600, 400, 300, 200, 100};
const char* const SWRTimeout[5] = {"25sec", "20sec", "15sec", "10sec", "5sec"};

namespace {

constexpr int kMaxSet = 510;  // the searches keep C and L up to here

// What a step leaves to be done after the tune lock is released: the pauses and the
// end of the tune sleep, and nothing sleeps under a lock.
struct After {
  int sleepMs = 0;
  bool tail = false;     // the end of a tune: pause, attenuator back, tuneState 0
  bool store = false;    // the best setting (in force) goes to the tune memory
  bool maxSwr = false;   // error 18: the best SWR is above 6
  int error = 0;         // error to raise after the end
  bool protect = false;  // amplifier protection on after the end
  TuneSample best;       // for the result line
  int measured = 0;
};

std::mutex g_mu;          // guards the samples, counters and the candidate set
After g_after;
std::atomic<bool> g_ending{false};
std::atomic<int> g_measured{0};
int g_noPower = 0;  // replies in a row without forward power

struct Candidates {
  int L[5] = {}, C[5] = {};
  int step = 1;
};
Candidates g_cand;

int C(Works& w) { return ReadTune(w).c; }
int L(Works& w) { return ReadTune(w).l; }

void ApplyC(Works& w, int v) { SetC(w, std::clamp(v, 0, 511)); }
void ApplyL(Works& w, int v) { SetI(w, std::clamp(v, 0, 511)); }

void StepBackC(Works& w) {
  if (C(w) > 1) ApplyC(w, C(w) - 1);
}
void StepBackL(Works& w) {
  if (L(w) > 1) ApplyL(w, L(w) - 1);
}

void SideB(Works& w) { SetMode(w, 1); }
void SideA(Works& w) { SetMode(w, 2); }

bool WorseStd() { return vTuneParam[1].swr + 0.1f < vTuneParam[0].swr; }
bool WorseCand() { return vTuneParam[1].swr < vTuneParam[0].swr; }

const char* SideText(uint32_t word) {
  if (word & kSideBBit) return " B ";
  if (word & kSideABit) return " A ";
  return "";
}

// First part of the end of a tune (under the lock): the store or error 18.
void EscBody(Works& w, int save) {
  (void)w;
  g_ending = true;
  if (miglioretuneParam.swr <= 6.0f) {
    g_after.store = save == 1;
  } else if (g_measured > 0) {
    // A tune aborted before its first measurement has no SWR to complain about.
    g_after.maxSwr = true;
    Trace("------- ERRORE MAX TUNE (%f)\n", tuneParam.swr);
  }
  cnttune = 0;
  g_after.tail = true;
  g_after.best = miglioretuneParam;
  g_after.measured = g_measured;
}

void RunAfter(Works& w, const After& a) {
  if (a.sleepMs > 0) TunerSleep(a.sleepMs);
  if (!a.tail) return;
  // The file write and the pause run outside the tune lock.
  if (a.store) InsertTuneToMem(w, w.bank, w.antennaIndex);
  if (a.maxSwr) TunerAddErrore(w, errcode::TuneMaxSwr);
  // One line with the result, the operator's answer to "how did it go".
  if (a.measured == 0 || a.best.swr >= 999.0f)
    Trace("tune result: nothing measured, nothing stored\n");
  else
    Trace("tune result: best SWR %.2f (C %d, L %d, side %c) in force after %d measurements, %s\n", a.best.swr,
          a.best.capacitance, a.best.inductance, DecodeModoFromTuneval(a.best.tuneWord) == 2 ? 'A' : 'B',
          a.measured, a.store ? "stored" : "not stored");
  TunerSleep(1000);
  IncPNTIn_CMDLinear(ampcmd::Attenuator, w);
  if (const TransceiverSource* radio = TransceiverSourceFor(w.interfaceType)) radio->releaseAfterTune(w);
  w.thresholdBand = -1;
  Trace("------- Esc AutoTune (0x%x)\n", w.handshake.load());
  w.tuneState = 0;
  g_ending = false;
  if (a.error) TunerAddErrore(w, a.error);
  if (a.protect) {
    if (tunerHooks.AttivaDisattivaProtezione) {
      tunerHooks.AttivaDisattivaProtezione(w, 1);
    } else {
      IncPNTIn_CMDLinear(ampcmd::ProtectionOn, w);
      IncPNTIn_CMDLinear(ampcmd::AttenuatorMax, w);
      Trace("PROTEZIONE ON -------------\n");
    }
  }
}

// The candidate set of the band configuration row holding the frequency.
bool LoadCandidates(Works& w) {
  ConfigRow row;
  if (FindConfigRow(w, w.frequency.load(), &row) < 0) return false;
  for (int k = 0; k < 5; ++k) {
    g_cand.L[k] = row.tuneA[k];
    g_cand.C[k] = row.tuneB[k];
  }
  g_cand.step = row.step;
  if (g_cand.step < 1) {
    LogError("tune: band configuration step %d unusable, 1 used", g_cand.step);
    g_cand.step = 1;
  }
  return true;
}

bool CandidateOk(int k) {
  return g_cand.C[k] >= 0 && g_cand.C[k] < 512 && g_cand.L[k] >= 0 && g_cand.L[k] < 512;
}

void SetCandidate(Works& w, int k) {
  ApplyC(w, g_cand.C[k]);
  ApplyL(w, g_cand.L[k]);
}

// One step of a coarse sweep of the standard search (states 3, 5, 8 and 10): L or C
// climbs by inc per measurement while the SWR keeps improving. At the first worse
// sample, or when the next step would pass the top of the range, it steps back to
// the best setting and the search goes on at state next (a fine sweep back down).
void SweepUp(Works& w, bool onC, int inc, int next, const char* worseTrace, const char* incTrace) {
  if (WorseStd()) {
    Trace("%s", worseTrace);
  } else {
    Trace(incTrace, inc);
    const int v = onC ? C(w) : L(w);
    if (v + inc <= kMaxSet) return onC ? ApplyC(w, v + inc) : ApplyL(w, v + inc);
  }
  w.tuneStep = next;
  cnttunefine = 0;
  if (onC)
    StepBackC(w);
  else
    StepBackL(w);
}

void StandardState(Works& w) {
  switch (w.tuneStep.load()) {
    case 0:
      w.tuneStep = 1;
      break;
    case 1:
      Trace("tune ok......................\n ");
      Clr_vTuneParam(w);
      SideB(w);
      TunerSetLabel(w, TunerLabel::TuneOff, "Off");
      ApplyC(w, 0);
      ApplyL(w, 0);
      cnttune = 0;
      w.tuneStep = 2;
      break;
    case 2:
      if (!TuneCarrierPresent(w)) break;
      g_after.sleepMs = 3;
      w.tuneStep = 3;
      break;
    case 3:
      if (TuneStep(w)) return;
      SweepUp(w, false, 4, 4, "stato++\n ", "inc induttanza  %d\n ");
      break;
    case 4:
      if (TuneStep(w)) return;
      if (WorseStd()) {
        w.tuneStep = 5;
        cnttunefine = 0;
        ApplyC(w, C(w) + 8);
      } else if (L(w) > 0 && cnttunefine <= 7) {
        ++cnttunefine;
        ApplyL(w, L(w) - 1);
      } else {
        w.tuneStep = 5;
        ApplyC(w, C(w) + 8);
        cnttunefine = 0;
      }
      break;
    case 5:
    case 8: {
      const bool sideB = w.tuneStep == 5;
      if (TuneStep(w)) return;
      SweepUp(w, true, 8, sideB ? 6 : 9, "stato c ++\n ", sideB ? "inc capacita B(dx) %d \n " : "inc capacita A(sx) %d \n ");
      break;
    }
    case 6:
      if (TuneStep(w)) return;
      if (WorseStd() || C(w) < 1 || cnttunefine > 15) {
        w.tuneStep = 7;
        cnttunefine = 0;
        SideA(w);
        ApplyC(w, 0);
      } else {
        ++cnttunefine;
        ApplyC(w, C(w) - 1);
      }
      break;
    case 7:
      if (TuneStep(w)) return;
      if (C(w) + 8 <= kMaxSet) ApplyC(w, C(w) + 8);
      w.tuneStep = 8;
      break;
    case 9:
      if (TuneStep(w)) return;
      if (WorseStd()) {
        w.tuneStep = 10;
        cnttunefine = 0;
        TuneEnd(w);
      } else if (C(w) >= 1 && cnttunefine <= 15) {
        ++cnttunefine;
        ApplyC(w, C(w) - 1);
      } else {
        w.tuneStep = 10;
        cnttunefine = 0;
        TuneEnd(w);
        if (L(w) + 2 <= kMaxSet) ApplyL(w, L(w) + 2);
      }
      break;
    case 10:
      if (TuneStep(w)) return;
      SweepUp(w, false, 2, 11, "stato++\n ", "inc induttanza  %d\n ");
      break;
    case 11:
      if (TuneStep(w)) return;
      if (WorseStd() || L(w) < 1 || cnttunefine > 5) {
        w.tuneStep = 12;
        TuneEnd(w);
      } else {
        ++cnttunefine;
        ApplyL(w, L(w) - 1);
      }
      break;
    case 12:
      if (TuneStep(w)) return;
      w.tuneStep = 13;
      break;
    case 13:
      EscBody(w, 1);
      break;
    default:
      break;
  }
}

// States 453 (side B) and 455 (side A): the five candidates of one side.
void CandidateRun(Works& w, int next) {
  if (TuneStep(w)) return;
  int i = cnttune;
  if (i < 0 || i > 4) {
    w.tuneStep = next;
    return;
  }
  if (CandidateOk(i)) {
    SetCandidate(w, i);
    if (i > 3) w.tuneStep = next;
  } else {
    w.tuneStep = next;
  }
}

void ChooseSide(Works& w) {
  int n = w.sweepCount;
  if (n > kSweepLogSize) n = kSweepLogSize;
  const int h = n / 2;
  int bBetter = 0, notBetter = 0;
  for (int i = 0; i < h; ++i) {
    if (w.sweepLog[i] < w.sweepLog[i + h])
      ++bBetter;
    else
      ++notBetter;
  }
  const bool sideB = bBetter > notBetter;
  const int base = sideB ? 0 : h;
  int a = 0;
  float best = 100.0f;
  for (int i = 0; i < h; ++i)
    if (w.sweepLog[base + i] < best) {
      best = w.sweepLog[base + i];
      a = i;
    }
  if (a > 4) a = 4;
  if (sideB)
    SideB(w);
  else
    SideA(w);
  SetCandidate(w, a);
  Trace(sideB ? " B " : " A ");
  miglioretuneParam = {static_cast<float>(w.swr.load()), static_cast<float>(w.forwardPower.load()), L(w), C(w),
                       w.tuneValue.load()};
}

void EndPass(Works& w) {
  w.passCount = w.passCount + 1;
  if (miglioretuneParam.swr <= 1.05f || w.passCount > 2)
    w.tuneStep = 461;
  else
    w.tuneStep = 457;
}

void CandidateState(Works& w) {
  const int S = g_cand.step;
  switch (w.tuneStep.load()) {
    case 450:
      if (!TuneCarrierPresent(w)) break;
      if (!LoadCandidates(w)) {
        // No band configuration row for this frequency: nothing to take candidates
        // from, so the standard search runs instead.
        LogError("tune: no band configuration row for %u Hz, standard search", w.frequency.load());
        Trace("tune: no candidate row, standard search\n");
        w.tuneStep = 1;
        break;
      }
      w.tuneStep = 451;
      Clr_vTuneParam(w);
      SideB(w);
      SetCandidate(w, 0);
      break;
    case 451:
      g_after.sleepMs = 5;
      w.tuneStep = 452;
      break;
    case 452:
      SideB(w);
      SetCandidate(w, 0);
      cnttune = 0;
      w.sweepCount = 0;
      w.sweepKind = 1;
      w.tuneStep = 453;
      break;
    case 453:
      CandidateRun(w, 454);
      break;
    case 454:
      if (TuneStep(w)) return;
      SideA(w);
      SetCandidate(w, 0);
      cnttune = 0;
      w.tuneStep = 455;
      break;
    case 455:
      CandidateRun(w, 456);
      break;
    case 456:
      if (TuneStep(w)) return;
      ChooseSide(w);
      w.sweepKind = 0;
      w.sweepCount = 0;
      w.passCount = 0;
      w.tuneStep = 457;
      break;
    case 457:
      if (TuneStep(w)) return;
      if (WorseCand()) {
        w.tuneStep = 458;
        if (L(w) - S >= 0) ApplyL(w, L(w) - S);
      } else if (L(w) + S > kMaxSet) {
        w.tuneStep = 458;
      } else {
        ApplyL(w, L(w) + S);
      }
      break;
    case 458:
      if (TuneStep(w)) return;
      if (WorseCand()) {
        w.tuneStep = 459;
        ApplyL(w, L(w) + S);
      } else if (L(w) - S < 0) {
        w.tuneStep = 459;
      } else {
        ApplyL(w, L(w) - S);
      }
      break;
    case 459:
      if (TuneStep(w)) return;
      if (!WorseCand() && C(w) - S >= 0) {
        ApplyC(w, C(w) - S);
      } else {
        w.tuneStep = 460;
        ApplyC(w, C(w) + S);
      }
      break;
    case 460:
      if (TuneStep(w)) return;
      if (WorseCand()) {
        if (C(w) - S >= 0) ApplyC(w, C(w) - S);
        EndPass(w);
      } else if (C(w) + S <= kMaxSet) {
        ApplyC(w, C(w) + S);
      } else {
        EndPass(w);
      }
      break;
    case 461:
      if (TuneStep(w)) return;
      if (miglioretuneParam.swr <= 1.05f) {
        w.tuneStep = 463;
        break;
      }
      if (L(w) + 10 * S > kMaxSet) {
        w.tuneStep = 463;
      } else {
        // The sweep starts twenty steps up; the word holds 9 bits, so it starts at
        // most at the top of the searched range.
        int l = L(w) + 20 * S;
        ApplyL(w, l > kMaxSet ? kMaxSet : l);
        w.sweepCount = 0;
        w.passCount = 0;
        w.tuneStep = 462;
      }
      break;
    case 462:
      if (TuneStep(w)) return;
      if (w.sweepCount <= 19 && L(w) - S >= 0)
        ApplyL(w, L(w) - S);
      else
        w.tuneStep = 463;
      break;
    case 463:
      if (TuneStep(w)) return;
      TuneEnd(w);
      w.sweepKind = 0;
      EscBody(w, 1);
      break;
    default:
      break;
  }
}

// One direction of the fine search: a single step of C or L per measurement until
// its budget is spent. Returns true when the direction is finished.
bool FineDirection(Works& w, bool onC, int delta, std::atomic<int>& budget) {
  if (!TuneStepComplete(w)) return false;
  int v = (onC ? C(w) : L(w)) + delta;
  if (v > 511 || v < 0) {
    budget = 0;  // the word holds 0..511: the edge ends this direction
  } else if (onC) {
    ApplyC(w, v);
  } else {
    ApplyL(w, v);
  }
  budget = budget - 1;
  return budget < 0;
}

void FineState(Works& w) {
  switch (w.tuneStep.load()) {
    case 200: {
      w.tuneStep = 201;
      Clr_vTuneParam_fast(w);
      w.fineBudgetC = 20;
      w.fineBudgetL = 20;
      TunerSetLabel(w, TunerLabel::TuneOff, "Off");
      uint32_t word = w.tuneValue.load();
      ApplyC(w, DecodeCapacitaFromTuneval(word));
      ApplyL(w, DecodeInduttanzaFromTuneval(word));
      break;
    }
    case 201:
      g_after.sleepMs = 10;
      cnttune = 0;
      w.tuneStep = 202;
      break;
    case 202:
      if (FineDirection(w, true, +1, w.fineBudgetC)) {
        w.fineBudgetC = 20;
        TuneEnd(w);
        ApplyC(w, C(w));
        w.tuneStep = 203;
      }
      break;
    case 203:
      if (FineDirection(w, true, -1, w.fineBudgetC)) {
        TuneEnd(w);
        ApplyC(w, C(w));
        w.fineBudgetC = 20;
        w.fineBudgetL = 20;
        w.tuneStep = 204;
      }
      break;
    case 204:
      if (FineDirection(w, false, +1, w.fineBudgetL)) {
        w.fineBudgetL = 20;
        TuneEnd(w);
        ApplyL(w, L(w));
        w.tuneStep = 205;
      }
      break;
    case 205:
      if (FineDirection(w, false, -1, w.fineBudgetL)) {
        w.tuneStep = 206;
        TuneEnd(w);
        ApplyL(w, L(w));
        ApplyC(w, C(w));
      }
      break;
    case 206:
      if (TuneStep(w)) return;
      w.tuneStep = 207;
      break;
    case 207:
      EscBody(w, 1);
      break;
    default:
      break;
  }
}

// The match search: the planner (match_search.cpp) names each setting, this
// measures it, one setting per status reply.
MatchInput g_match;
TuneSample g_matchStart;  // the first setting measured, as read

MatchPoint PointOf(const TuneSample& s) {
  const int mode = DecodeModoFromTuneval(s.tuneWord);
  return {mode == 2 ? 2 : 1, s.capacitance, s.inductance};
}

void ApplyPoint(Works& w, const MatchPoint& p) {
  if (p.side == 2)
    SideA(w);
  else
    SideB(w);
  ApplyC(w, p.C);
  ApplyL(w, p.L);
}

// Stored tunes of this antenna within 3 % of the frequency, nearest first, at most
// two, other than the setting in force.
std::vector<MatchPoint> StoredNear(Works& w, const MatchPoint& start) {
  std::vector<MatchPoint> out;
  const int64_t f = w.frequency.load();
  const int slot = AtuIdxSearch(f);
  const int ant = w.antennaIndex;
  for (int d = 1; d < 400 && out.size() < 2; ++d)
    for (int s : {slot - d, slot + d}) {
      if (s < 0 || s >= kTuneSlots) continue;
      const int64_t fs = AtuFreqfromIdx(s);
      if (fs < f - f * 3 / 100 || fs > f + f * 3 / 100) continue;
      const TuneMemEntry e = LoadTuneValFromTabRam(w, s, ant);
      if (!e.valid) continue;
      MatchPoint p{e.mode == 2 ? 2 : 1, e.capacitance, e.inductance};
      if (p == start || std::find(out.begin(), out.end(), p) != out.end()) continue;
      if (out.size() < 2) out.push_back(p);
    }
  return out;
}

void MatchState(Works& w) {
  switch (w.tuneStep.load()) {
    case kStateMatch: {
      if (!TuneCarrierPresent(w)) break;
      Clr_vTuneParam(w);
      TunerSetLabel(w, TunerLabel::TuneOff, "Off");
      cnttune = 0;
      // The search starts on the setting in force (the stored tune recalled for this
      // frequency), on a side: a bypassed word is measured as side B.
      const int mode = DecodeModoFromTuneval(w.tuneValue.load());
      if (mode != 1 && mode != 2) SideB(w);
      int idx = std::clamp(static_cast<int>(w.autoTuneMaxCicli), 0, 4);
      g_match = {};
      // Within the cycle limit, with one step to spare for measuring the best again.
      g_match.budget = std::min(149, SWRTimeoutCICLI[idx] - 2);
      g_match.hints = StoredNear(w, {mode == 2 ? 2 : 1, C(w), L(w)});
      w.tuneStep = kStateMatch + 1;
      break;
    }
    case kStateMatch + 1: {
      if (TuneStep(w)) return;
      g_match.measured.push_back({PointOf(tuneParam), tuneParam.swr});
      if (g_match.measured.size() == 1) g_matchStart = tuneParam;
      MatchPoint next;
      if (MatchNext(g_match, &next)) {
        ApplyPoint(w, next);
        break;
      }
      // A best reading within the detectors' spread of the start's is no proof that
      // it is better: the tune never ends worse than it started, so the start stays.
      if (!MatchBeatsStart(g_matchStart.swr, miglioretuneParam.swr)) miglioretuneParam = g_matchStart;
      // Over: the best setting goes back in force. Unless it is the one just
      // measured, it is measured once more, so that the amplifier has it when the
      // tune ends.
      const bool lastIsBest = tuneParam.tuneWord == miglioretuneParam.tuneWord;
      TuneEnd(w);
      if (lastIsBest) {
        EscBody(w, 1);
      } else {
        w.tuneStep = kStateMatch + 2;
      }
      break;
    }
    case kStateMatch + 2:
      if (TuneStep(w)) return;
      TuneEnd(w);
      EscBody(w, 1);
      break;
    default:
      break;
  }
}

void LogSample(Works& w, bool high) {
  Trace("%d-%d) Err %sSWR %05.2f FWD %05.2f L %04d C %04d T %08x %s", cnttune, w.tuneStep.load(), high ? "1 " : "0 ",
        tuneParam.swr, tuneParam.forwardPower, tuneParam.inductance, tuneParam.capacitance, tuneParam.tuneWord,
        SideText(tuneParam.tuneWord));
}

// A reply without forward power is not a measurement: nothing is recorded and the
// setting stays for the next reply. After kTuneNoPowerReplies of them in a row the
// tune ends with error 27 and stores nothing; the best setting measured with power,
// if any, is put back. True when the step must stop here.
bool NoForwardPower(Works& w) {
  const double fwd = w.forwardPower.load();
  if (fwd >= kTuneMinForwardW || (w.ampStatus2 & 2)) {  // a high-SWR trip is a measurement
    g_noPower = 0;
    return false;
  }
  if (++g_noPower == 1) Trace("tune: no forward power (%.2f W, %.1f W needed), step waits\n", fwd, kTuneMinForwardW);
  if (g_noPower < kTuneNoPowerReplies) return true;
  Trace("------- tune: no forward power in %d replies, nothing stored\n", g_noPower);
  LogError("tune: no forward power (under %.1f W) in %d replies: ended, nothing stored", kTuneMinForwardW, g_noPower);
  if (miglioretuneParam.swr < 999.0f) TuneEnd(w);
  g_ending = true;
  cnttune = 0;
  g_after.tail = true;
  g_after.best = miglioretuneParam;
  g_after.measured = g_measured;
  g_after.error = errcode::TuneNoPower;
  g_after.protect = true;
  return true;
}

// Steps 1 to 4 of the bookkeeping, shared by both kinds.
void TakeSample(Works& w) {
  const bool high = w.ampStatus2 & 2;
  if (high) {
    w.swr = 100.0;
    w.tuneState = 2;
  }
  tuneParam = {static_cast<float>(w.swr.load()), static_cast<float>(w.forwardPower.load()), L(w), C(w),
               w.tuneValue.load()};
  LogSample(w, high);
  ++cnttune;
  ++g_measured;
}

}  // namespace

bool TuneCarrierPresent(Works& w) {
  const TransceiverSource* radio = TransceiverSourceFor(w.interfaceType);
  return radio ? radio->carrierPresent(w) : (w.ampStatus2 & 1) != 0;
}

int TuneMeasuredSteps() { return g_measured.load(); }

void CtrlNuovoTune() {
  if (tuneParam.swr < miglioretuneParam.swr) miglioretuneParam = tuneParam;
  for (int i = 9; i > 0; --i) vTuneParam[i] = vTuneParam[i - 1];
  vTuneParam[0] = tuneParam;
}

int TuneStep(Works& w) {
  if (NoForwardPower(w)) return 1;
  TakeSample(w);
  CtrlNuovoTune();
  const float target = static_cast<float>(w.SWRescAutoTune.load());
  Trace(" SWResc  %05.2f SWR[1] %05.2f SWR[0] %05.2f\n", target, vTuneParam[1].swr, vTuneParam[0].swr);
  if (w.sweepKind > 0) {
    int n = w.sweepCount;
    if (n >= 0 && n < kSweepLogSize) w.sweepLog[n] = static_cast<float>(w.swr.load());
  }
  w.sweepCount = w.sweepCount + 1;
  if (tuneParam.swr < target && tuneParam.swr > 0.01f) {
    Trace("ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", tuneParam.swr, target);
    TuneEnd(w);
    EscBody(w, 1);
    return 1;
  }
  return 0;
}

bool TuneStepComplete(Works& w) {
  if (NoForwardPower(w)) return false;
  TakeSample(w);
  if (tuneParam.swr > 0 && tuneParam.swr < miglioretuneParam.swr) {
    miglioretuneParam = tuneParam;
    Trace("MIGLIORE:SWR %05.2f L %04d C %04d", tuneParam.swr, tuneParam.inductance, tuneParam.capacitance);
  }
  Trace("\n");
  return true;
}

void Clr_vTuneParam(Works& w) {
  Trace("TUNE CLEAR\n");
  w.bestSwrAfterTune = 0;
  const TuneSample cleared{999.0f, 0, 0, 0, 0};
  tuneParam = cleared;
  miglioretuneParam = cleared;
  for (auto& v : vTuneParam) v = cleared;
}

void Clr_vTuneParam_fast(Works& w) {
  Trace("TUNE CLEAR\n");
  tuneParam = {static_cast<float>(w.swr.load()), static_cast<float>(w.forwardPower.load()), L(w), C(w),
               w.tuneValue.load()};
}

void TuneEnd(Works& w) {
  const TuneSample& b = miglioretuneParam;
  tuneParam = b;
  w.swr = b.swr;
  w.forwardPower = b.forwardPower;
  w.tuneValue = b.tuneWord;  // C, L and side of the best sample in one store
  w.bestSwrAfterTune = b.swr;
  Trace("miglioretuneParam %d-%d) SWR %05.2f FRW %05.2f L%4d C%4d T %08x %s (==>SWR %05.2f) TuneEnd\n", cnttune,
        w.tuneStep.load(), b.swr, b.forwardPower, b.inductance, b.capacitance, b.tuneWord, SideText(b.tuneWord),
        b.swr);
}

void StartAutotune(Works& w) {
  if (w.atuBypassed) return;
  int first;
  if (w.fineTuneRequested) {
    Trace("TUNE FINE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n ");
    first = kStateFine;
  } else {
    char tipo = w.setup ? w.setup->at(setuppos::AutoTuneTipo) : '0';
    Trace("TUNE COMPLETE------------ TIPO: %c !!!!!!!!!!!!!!!!!!!!!!!!!!\n ", tipo ? tipo : ' ');
    first = tipo == '0' ? kStateStandard : tipo == kTipoMatch ? kStateMatch : kStateCandidate;
  }
  {
    std::lock_guard l(g_mu);
    w.tuneStep = first;
    g_measured = 0;
    g_noPower = 0;
    g_after = {};
  }
  IncPNTIn_CMDLinear(ampcmd::ProtectionOn, w);
  IncPNTIn_CMDLinear(ampcmd::AttenuatorTune, w);
  w.thresholds.storeOne(kThInput, 4095);
  IncPNTIn_CMDLinear(ampcmd::Thresholds, w);
  w.atuBypassed = 0;
  IncPNTIn_CMDLinear(ampcmd::ClearProtection, w);
  IncPNTIn_CMDLinear(ampcmd::ProtectionOff, w);
  w.cmdBurst = 1;
  w.tuneState = 1;
  if (w.ampStatus1 & 1) {
    w.rxAntenna = 0;
    IncPNTIn_CMDLinear(ampcmd::RxAntenna, w);
  }
  Trace("--------- START AUTO TUNE (%x) %i\n", w.handshake.load(), w.tuneState.load());
}

void TuneTask(Works& w) {
  After after;
  {
    // The search owns the tune word while it runs and changes it under the same lock
    // as the manual steps and the link's send: never a word half set.
    TuneValLock word(w);
    std::lock_guard l(g_mu);
    if (g_ending || w.cmdBurst || w.tuneState == 0) return;
    int idx = w.autoTuneMaxCicli;
    if (idx < 0) idx = 0;
    if (idx > 4) idx = 4;  // the setting allows digits past the five limits
    if (cnttune > SWRTimeoutCICLI[idx]) {
      Trace("%d max cicli-> esco\n", cnttune);
      TuneEnd(w);
      EscBody(w, 0);
      g_after.error = w.SWRescAutoTune != 0 ? errcode::TuneSwr : errcode::TuneTimeout;
      g_after.protect = true;
    } else {
      const int st = w.tuneStep;
      if (st >= kStateMatch)
        MatchState(w);
      else if (st >= kStateCandidate)
        CandidateState(w);
      else if (st >= kStateFine)
        FineState(w);
      else
        StandardState(w);
    }
    after = g_after;
    g_after = {};
  }
  RunAfter(w, after);
}

void EscAutoTune(Works& w, int save) {
  After after;
  {
    std::lock_guard l(g_mu);
    if (g_ending) return;  // an end is already under way
    EscBody(w, save);
    after = g_after;
    g_after = {};
  }
  RunAfter(w, after);
}
