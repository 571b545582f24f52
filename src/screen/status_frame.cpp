/*
 * Copies the current readings out of Works into a StatusSnapshot, converting the raw voltage and
 * current, and leaves the fixed-width layout to FormatStatusText; the remote sender pointer starts
 * null.
 */
#include "screen/status_frame.h"

#include <cstring>
#include <mutex>

#include "amp/errors.h"
#include "core/config_files.h"
#include "core/works.h"
#include "screen/status_texts.h"
#include "tuner/band_table.h"

void (*sendWebSockStatusFrame)(Works&, const char*, int) = nullptr;

int CreaBufferDiStato(Works& w, char* out) {
  StatusSnapshot s;
  const uint32_t f = w.frequency;
  BandRow row;
  // With no band row for the frequency, bandName stays empty and the formatter shows "----"; a row
  // with an empty name becomes one space, so it shows blanks instead.
  if (FindBandRow(w, f, &row) >= 0) {
    s.bandName.assign(row.name, strnlen(row.name, sizeof row.name));
    if (s.bandName.empty()) s.bandName = " ";
  }
  s.interfaceType = w.interfaceType;
  s.attenuatorIndex = w.attenuatorIndex;
  s.antennaIndex = w.antennaIndex;
  s.ampBypassed = w.ampBypassed != 0;
  s.tunerAbsent = w.atuInstalled < 0;
  s.atuBypassed = w.atuBypassed != 0;
  s.tuning = w.tuneState != 0;
  s.swr = w.swr;
  s.forward = w.forwardPower;
  s.input = w.inPower;
  s.temp1 = w.temp1;
  s.temp2 = w.temp2;
  s.volts = CalvTensVadcAmp(w, w.tinyReplies[3]);
  s.amps = CurrentAmps(w.currentRaw);
  s.bank = w.bank;
  s.newestError = NewestErrorCode(w);
  s.swVersion = w.swVersion;
  s.fwVersion = w.fwVersion.get();
  return FormatStatusText(s, out);
}
