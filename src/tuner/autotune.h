#pragma once
// Automatic tuning: a state machine that advances one step per amplifier status
// reply. Each step judges the measurement of the setting sent before and picks the
// next setting; at the end the best setting found is restored and stored.
#include <cstdint>

struct Works;

struct TuneSample {
  float swr = 0;
  float forwardPower = 0;
  int32_t inductance = 0;
  int32_t capacitance = 0;
  uint32_t tuneWord = 0;
};

// The samples of the running tune. They belong to the amplifier link thread; the
// entry points below take the tune lock, so an abort from another thread is safe.
extern TuneSample tuneParam;
extern TuneSample miglioretuneParam;
extern TuneSample vTuneParam[10];        // 0 newest
extern const int SWRTimeoutCICLI[5];
extern const char* const SWRTimeout[5];

// First states of the strategies: the three of old and the match search.
inline constexpr int kStateStandard = 0, kStateFine = 200, kStateCandidate = 450, kStateMatch = 600;
// The "AutoTuneTipo" character that selects the match search. A letter: the type
// was only ever set as a digit, so no existing setup file holds it.
inline constexpr char kTipoMatch = 'M';

// A status reply under this forward power measured nothing: its SWR is the
// detectors' noise, and the reply decoder reports 0.00 for it, which would win as a
// perfect match. A transceiver's tune carrier is several watts; 1 W is still a few
// hundred detector counts.
inline constexpr double kTuneMinForwardW = 1.0;
// Replies in a row without that power after which a tune gives up (error 27, nothing
// stored): about a second at the link's pace, well past a carrier's rise.
inline constexpr int kTuneNoPowerReplies = 25;

void StartAutotune(Works& works);
// One step; called by the status-reply decoder while tuneState is 1.
void TuneTask(Works& works);
// Ends a tune (save 1: store the best setting when it is good enough).
void EscAutoTune(Works& works, int save);

// Pieces of a step, run inside TuneTask (exposed for tests). TuneStep returns 1 when
// the step must stop there: the tune has ended (target reached, or no forward power
// for too long), or the reply measured nothing and the setting waits for the next.
// TuneStepComplete returns false in the last case.
int TuneStep(Works& works);
bool TuneStepComplete(Works& works);
void CtrlNuovoTune();
void Clr_vTuneParam(Works& works);
void Clr_vTuneParam_fast(Works& works);
void TuneEnd(Works& works);

// Measurements taken since the last StartAutotune (cnttune restarts within a search).
int TuneMeasuredSteps();
// Transmission seen for the tune: the maker's transceiver reports it; with the other
// interfaces the amplifier's own transmit bit counts.
bool TuneCarrierPresent(Works& works);
