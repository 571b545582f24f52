#pragma once
// Tuning controls: band entry (antenna, amplifier, ATU and tune recall from the band
// row), the protection thresholds per band, the transceiver link for the interface,
// the tune key and the manual operations the key dispatch calls.
#include "core/screen_ids.h"

struct Works;

// Threshold indices in works.thresholds, in the order "TS" sends them.
inline constexpr int kThInput = 0, kThForward = 1, kThReflected = 2, kThCurrent = 3;

// Handshake bits with the maker's transceiver (works.handshake).
inline constexpr unsigned kHsAutoStarted = 0x02, kHsSendRx = 0x04, kHsRxSent = 0x08,
                          kHsTuneKey = 0x10, kHsSendCarrier = 0x20, kHsCarrierOn = 0x40;
// Notice bits (works.noticeFlags).
inline constexpr unsigned kNoticeBypassNotSaved = keyflag::BypassNotSaved,
                          kNoticeTuneNotEnabled = keyflag::TuneNotEnabled,
                          kNoticeBypassActive = keyflag::BypassActive;

// works.currentBand: the band row in force, kNoBandRow when the frequency is in none,
// kBandReapply when some thread asks for the row to be applied again. The request is
// taken with one compare-and-swap, and applying a row never overwrites a request that
// arrived meanwhile, so none is lost.
inline constexpr int kNoBandRow = 100, kBandReapply = -1;
// True (and the request cleared) when a re-apply was asked for.
bool TakeBandReapply(Works& works);

void GestioneLoadTuneVal(Works& works, int clearIfNone);
void GestioneAntennaAutomatica(Works& works);
void SearchCambioSoglie_TS(Works& works);
void SetModeWorkIDX(Works& works);
void GoTune(Works& works);

// Manual operations.
void TuneCUp(Works& works);
void TuneCDown(Works& works);
void TuneLUp(Works& works);
void TuneLDown(Works& works);
void TuneModeStep(Works& works);
void AtuBypassToggle(Works& works);
void AutoTuneKey(Works& works);   // complete search
void FineTuneKey(Works& works);   // fine search around the present setting
// Stores the present setting for antenna (0..2) in bank's memory.
void SaveTuneKey(Works& works, int bank, int antenna);
