#pragma once
// The error list: codes 0..26 raised by the amplifier link, the temperatures, the
// tuner and the communication threads, each with two text lines and flags; the
// acknowledgement that resets the amplifier's protections and clears the list.
// The list and the descriptors are guarded by works.errorMutex; no function here
// holds it while calling out (queueing, starting threads).
#include <string>
#include <vector>

struct Works;

namespace errflag {  // descriptor flags
constexpr int Alarm = 1, Protection = 2, Temporary = 4;
}
namespace errstate {  // works.errorFlags
constexpr int ProtectionPending = 1, DisplayCleared = 2, ResetPending = 4;
}

// Fills the 28 descriptors with their texts and flags (start-up, menu build).
void FillErrorDescriptors(Works& works);
// Rewrites one or both lines of a descriptor (nullptr keeps a line).
void SetErrorText(Works& works, int code, const char* line1, const char* line2);

struct ErrorView {
  int code;
  int flags;
  std::string line1, line2;
};
// Copy of the list, oldest first, with the descriptor of each code (for drawing).
std::vector<ErrorView> ErrorListSnapshot(Works& works);
// Code of the error raised last, -1 with an empty list.
int NewestErrorCode(Works& works);
ErrorView ErrorDescriptorOf(Works& works, int code);

void AddErrore(Works& works, int code);
void DeleteErrore(Works& works, int code);
int ExistError(Works& works, int code);
int ExistAnError(Works& works);
int VerifyError(Works& works);
int ErrorCount(Works& works);

int GPIO_Errori(Works& works);
void GestErrore(Works& works);
void GestErroreSerial(Works& works);
void GestErroreRemote(Works& works);
void ResetBiasCmd(Works& works);
void ClearDisplayError(Works& works);
void VerifyWarningTemporanei(Works& works);
void VerifyWarningTemporaneiDopoResetBias(Works& works);
void VerificaEsistonoErrori(Works& works);
