#include "screen/status_frame.h"

#include <cstring>
#include <mutex>

#include "amp/errors.h"
#include "core/config_files.h"
#include "core/works.h"
#include "screen/status_texts.h"

void (*sendWebSockStatusFrame)(Works&, const char*, int) = nullptr;

int CreaBufferDiStato(Works& w, char* out) {
  StatusSnapshot s;
  const uint32_t f = w.frequency;
  {
    std::lock_guard l(w.bandMutex);
    int n = std::min<int>(w.bandCount, kBandRows);
    for (int i = 0; i < n; ++i) {
      const BandRow& r = w.bandTable[i];
      if (static_cast<int64_t>(f) >= r.lowHz && static_cast<int64_t>(f) <= r.highHz) {
        s.bandName.assign(r.name, strnlen(r.name, sizeof r.name));
        if (s.bandName.empty()) s.bandName = " ";
        break;
      }
    }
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
  std::vector<ErrorView> errors = ErrorListSnapshot(w);
  s.newestError = errors.empty() ? -1 : errors.back().code;
  s.swVersion = w.swVersion;
  s.fwVersion = w.fwVersion.get();
  return FormatStatusText(s, out);
}
