/*
 * Keeps the amplifier error state in Works: a descriptor per code (flags and two display lines)
 * and a list of active codes, both guarded by errorMutex. AddErrore appends unique codes and
 * raises the ProtectionPending and ResetPending bits of errorFlags from the descriptor's flags.
 * GPIO_Errori and GestErrore react to those bits by queuing reset commands through ResetBiasCmd
 * and sweeping list entries. Helpers named Locked expect the caller to hold errorMutex; the public
 * functions take it themselves, and AddErrore releases it before touching the atomic flags.
 */
#include "amp/errors.h"

#include <cstring>
#include <mutex>

#include "amp/amp_startup.h"
#include "core/error_codes.h"
#include "core/lifecycle.h"
#include "core/link_queue.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"

using platform::Trace;

namespace {

constexpr int kCodes = Works::kErrorCodes;

struct DescriptorText {
  int flags;
  const char* line1;
  const char* line2;
};

// Rows are indexed by error code; FillErrorDescriptors copies the flags and texts into errorDesc.
constexpr DescriptorText kDescriptors[kCodes] = {
    {2, "1-High", "temperature"},   {3, "HI SWR", "error"},          {1, "1-High", "temperature"},
    {3, "PWR IN", "error"},         {4, "Comm", "warn "},            {4, "Remote warn", "Usb"},
    {4, "Audio", "not found"},      {4, "PAX mode", "not activated"}, {4, "PAX EXTIO", "warning"},
    {0, "Audio read", "warning"},   {0, "Audio write", "warning"},   {0, "Web socket", "warning"},
    {4, "Auto Tune", "timeout"},    {4, "Auto Tune", "SWR warning"}, {4, "Auto Tune", "PAX aborts"},
    {3, "Error", "---"},            {4, "Micro Reset", "warning"},   {4, "CMD not", "available"},
    {4, "Auto Tune", "Max SWR"},    {6, "Band warn", "StdBy"},       {4, "Remote warn", "Cat"},
    {2, "2-High", "temperature"},   {1, "2-High", "temperature"},    {2, "2-Warning", "temperature"},
    {2, "2-Warning", "temperature"}, {1, "Error Open", ""},          {1, "Error", "Soket Close"},
    {4, "Auto Tune", "no power"},
    {4, "NetRig", "no answer"},
};

bool ValidCode(int code) { return code >= 0 && code < kCodes; }

// The temperature alarm and warnings clear themselves as the amplifier cools; on
// their own they need no reset of the amplifier's protections.
bool TemperatureOnly(int code) {
  return code == errcode::BoardTempAlarm || code == errcode::SinkTempAlarm ||
         code == errcode::BoardTempWarning || code == errcode::SinkTempWarning;
}

// Copies at most 30 characters and always terminates, so longer texts are cut.
void CopyLine(char (&dst)[31], const char* src) {
  strncpy(dst, src, sizeof dst - 1);
  dst[sizeof dst - 1] = '\0';
}

// Index of code in the list, -1 when absent. Caller holds errorMutex.
int FindLocked(Works& w, int code) {
  for (int i = 0; i < w.errorCount; ++i)
    if (w.errorList[i] == code) return i;
  return -1;
}

// Shifts later entries down to keep their order and zeroes the freed last slot.
void RemoveAtLocked(Works& w, int idx) {
  for (int i = idx; i + 1 < w.errorCount; ++i) w.errorList[i] = w.errorList[i + 1];
  w.errorCount -= 1;
  w.errorList[w.errorCount] = 0;
}

// Removes every entry whose descriptor matches; the port-open error always stays.
void SweepLocked(Works& w, bool temporaryOnly) {
  // i advances only when an entry is kept, because a removal shifts the next entry into slot i.
  for (int i = 0; i < w.errorCount;) {
    int code = w.errorList[i];
    bool temp = ValidCode(code) && (w.errorDesc[code].flags & errflag::Temporary);
    // With temporaryOnly false everything goes except PortOpen.
    if (code != errcode::PortOpen && (!temporaryOnly || temp)) {
      Trace("Del temp err: %i (%i , %i)\n", code, i, w.errorCount);
      RemoveAtLocked(w, i);
    } else {
      ++i;
    }
  }
}

void SetFlag(Works& w, uint8_t bit) { w.errorFlags.fetch_or(bit); }
void ClearFlag(Works& w, uint8_t bit) { w.errorFlags.fetch_and(static_cast<uint8_t>(~bit)); }

}  // namespace

void FillErrorDescriptors(Works& w) {
  // The setup text is read before errorMutex is taken.
  std::string serPort = w.setup ? w.setup->text(setuppos::SerPort, setuppos::SerPortWidth) : std::string();
  std::lock_guard l(w.errorMutex);
  // Filled once: a second call (the menus build) must not put the defaults back over
  // texts the link has already written for errors in the list.
  if (w.errorDesc[0].line1[0] != '\0') return;
  for (int c = 0; c < kCodes; ++c) {
    w.errorDesc[c].flags = static_cast<uint8_t>(kDescriptors[c].flags);
    CopyLine(w.errorDesc[c].line1, kDescriptors[c].line1);
    // PortOpen's second line shows the serial port text from setup instead of a fixed text.
    CopyLine(w.errorDesc[c].line2, c == errcode::PortOpen ? serPort.c_str() : kDescriptors[c].line2);
  }
}

void SetErrorText(Works& w, int code, const char* line1, const char* line2) {
  if (!ValidCode(code)) return;
  std::lock_guard l(w.errorMutex);
  if (line1) CopyLine(w.errorDesc[code].line1, line1);
  if (line2) CopyLine(w.errorDesc[code].line2, line2);
}

// An out-of-range code gives an empty view with flags 0.
ErrorView ErrorDescriptorOf(Works& w, int code) {
  if (!ValidCode(code)) return {code, 0, "", ""};
  std::lock_guard l(w.errorMutex);
  const auto& d = w.errorDesc[code];
  return {code, d.flags, d.line1, d.line2};
}

std::vector<ErrorView> ErrorListSnapshot(Works& w) {
  std::lock_guard l(w.errorMutex);
  std::vector<ErrorView> out;
  for (int i = 0; i < w.errorCount; ++i) {
    int code = w.errorList[i];
    if (ValidCode(code))
      out.push_back({code, w.errorDesc[code].flags, w.errorDesc[code].line1, w.errorDesc[code].line2});
  }
  return out;
}

// Scans from the end, so it returns the most recently added valid code, or -1.
int NewestErrorCode(Works& w) {
  std::lock_guard l(w.errorMutex);
  for (int i = w.errorCount - 1; i >= 0; --i)
    if (ValidCode(w.errorList[i])) return w.errorList[i];
  return -1;
}

// Ignores invalid codes, codes already listed, and everything while bit 0 of errorsMuted is set.
void AddErrore(Works& w, int code) {
  if (!ValidCode(code)) {
    platform::LogError("error code %d out of range, not added", code);
    return;
  }
  uint8_t descFlags;
  {
    std::lock_guard l(w.errorMutex);
    Trace("1 Add: j %i , %i  e>%i\n", 0, w.errorCount, code);
    if (w.errorsMuted & 1) return;
    int at = FindLocked(w, code);
    Trace("2 Add: j %i , %i  e>%i\n", at < 0 ? w.errorCount : at, w.errorCount, code);
    if (at >= 0) return;
    w.errorList[w.errorCount++] = code;
    Trace("Add: N: %i err:%i\n", w.errorCount, code);
    descFlags = w.errorDesc[code].flags;
  }
  // Each pending bit is set only on its first raise, so its trace prints once until the bit is
  // cleared.
  if ((descFlags & errflag::Protection) && !(w.errorFlags & errstate::ProtectionPending)) {
    SetFlag(w, errstate::ProtectionPending);
    Trace(" -->set protezione 0x%x\n", w.errorFlags.load());
  }
  if ((descFlags & errflag::Temporary) && !(w.errorFlags & errstate::ResetPending)) {
    SetFlag(w, errstate::ResetPending);
    Trace(" -->tasto reset errore 0x%x\n", w.errorFlags.load());
  }
}

// PortOpen can never be deleted here.
void DeleteErrore(Works& w, int code) {
  if (code == errcode::PortOpen) return;
  std::lock_guard l(w.errorMutex);
  int at = FindLocked(w, code);
  if (at < 0) return;
  RemoveAtLocked(w, at);
  Trace("Del ERROR: N: %i err:%i\n", w.errorCount, code);
}

int ExistError(Works& w, int code) {
  std::lock_guard l(w.errorMutex);
  return FindLocked(w, code) >= 0 ? 1 : 0;
}

// Returns the oldest listed code, or -1 for an empty list.
int ExistAnError(Works& w) {
  std::lock_guard l(w.errorMutex);
  for (int i = 0; i < w.errorCount; ++i)
    if (w.errorList[i] >= 0) return w.errorList[i];
  return -1;
}

// Returns 1 if any listed code is not a temperature code; an empty list gives 0.
int VerifyError(Works& w) {
  std::lock_guard l(w.errorMutex);
  for (int i = 0; i < w.errorCount; ++i) {
    if (!TemperatureOnly(w.errorList[i])) return 1;
  }
  return 0;
}

int ErrorCount(Works& w) {
  std::lock_guard l(w.errorMutex);
  return w.errorCount;
}

void VerifyWarningTemporanei(Works& w) {
  std::lock_guard l(w.errorMutex);
  SweepLocked(w, true);
}

void VerifyWarningTemporaneiDopoResetBias(Works& w) {
  std::lock_guard l(w.errorMutex);
  SweepLocked(w, false);
}

// Queues protection clear when ampStatus3 is nonzero or bit 1 of ampStatus2 is set, and the
// start-up sequence when bit 7 of ampStatus3 is set. Protection off, the bypass state and the
// attenuator always follow, in that order.
void ResetBiasCmd(Works& w) {
  if (w.ampStatus3 != 0 || (w.ampStatus2 & 2)) {
    IncPNTIn_CMDLinear(ampcmd::ClearProtection, w);
    Trace(">>> ERRORI: RESET Protezione AMPL!\n");
  }
  if (w.ampStatus3 & 0x80) InitMicroCmd(w);
  IncPNTIn_CMDLinear(ampcmd::ProtectionOff, w);
  IncPNTIn_CMDLinear(w.ampBypassed ? ampcmd::BypassOn : ampcmd::BypassOff, w);
  IncPNTIn_CMDLinear(ampcmd::Attenuator, w);
}

// Does nothing on an empty list. Otherwise it queues the resets and then clears every entry except
// PortOpen.
void VerificaEsistonoErrori(Works& w) {
  int code = ExistAnError(w);
  if (code < 0) return;
  Trace("FOUND ERR: %d \n", code);
  ResetBiasCmd(w);
  VerifyWarningTemporaneiDopoResetBias(w);
}

void ClearDisplayError(Works& w) {
  SetFlag(w, errstate::DisplayCleared);
  for (int c : {errcode::TuneTimeout, errcode::TuneSwr, errcode::TuneAborted}) DeleteErrore(w, c);
  Trace(" -->reset protezione %c\n", static_cast<char>(w.ampStatus2.load()));
}

// Clears the tune errors, then sweeps the list. ProtectionPending is not cleared here, while
// ResetPending is.
void GestErroreSerial(Works& w) {
  ClearDisplayError(w);
  if (w.errorFlags & errstate::ProtectionPending) VerifyWarningTemporaneiDopoResetBias(w);
  if (w.errorFlags & errstate::ResetPending) {
    VerifyWarningTemporanei(w);
    ClearFlag(w, errstate::ResetPending);
  }
  if (ErrorCount(w) > 0) VerificaEsistonoErrori(w);
  w.currentBand = -1;
}

void GestErroreRemote(Works& w) {
  SetupRecord* s = w.setup;
  if (!s) return;
  Trace(">>> RESTART REMOTE: %i %i audio %x %x\n", w.remoteStarted.load(), w.remoteFailed.load(),
        static_cast<unsigned char>(s->at(setuppos::EnableWrite)), static_cast<unsigned char>(s->at(setuppos::EnableRead)));
  // Restarts only when the remote group both started and failed.
  if (w.remoteStarted != 1 || w.remoteFailed != 1) return;
  Trace(">>> RESTART REMOTE!\n");
  w.remoteFailed = 0;
  SwitchOnRemoteGroup(w, true);
}

// At most one of the three branches runs per call, with ProtectionPending first; the MicroReset
// check and the remote restart run every time.
void GestErrore(Works& w) {
  Trace(">>> ERRORI: GestErrore\n");
  if (ExistError(w, errcode::MicroReset)) {
    InitMicroCmd(w);
    DeleteErrore(w, errcode::MicroReset);
    Trace("DELETE Err RESET MICRO\n");
  }
  if (w.errorFlags & errstate::ProtectionPending) {
    Trace(">>> ERRORI: ResetBiasCmd\n");
    ResetBiasCmd(w);
    w.cmdBurst = 1;
    w.errorSweep = 1;
  } else if (w.errorFlags & errstate::ResetPending) {
    VerifyWarningTemporanei(w);
    ClearFlag(w, errstate::ResetPending);
  } else if (ErrorCount(w) > 0) {
    Trace(">>> ERRORI2: VerificaEsistonoErrori\n");
    VerificaEsistonoErrori(w);
  }
  GestErroreRemote(w);
  w.currentBand = -1;
  Trace(">>> END GEST ERRORE!! %i\n", -1);
}

// Returns 1 when errors were handled. Any errorFlags bit goes to GestErrore; an empty list returns
// 0. A list whose oldest entry is a temperature code returns 0 without any reset.
int GPIO_Errori(Works& w) {
  if (w.errorFlags != 0) {
    Trace("----------> 1- ERRORI!!\n");
    GestErrore(w);
    return 1;
  }
  if (ErrorCount(w) == 0) return 0;
  GestErroreRemote(w);
  if (TemperatureOnly(ExistAnError(w))) {
    Trace("----------> 2- ERRORI!!\n");
    return 0;
  }
  Trace("----------> 3- ERRORI!!\n");
  VerificaEsistonoErrori(w);
  return 1;
}
