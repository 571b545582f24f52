#pragma once
// Queueing an amplifier command: any thread appends a link-state number; the
// amplifier link thread sends the command it names.
#include <cstdint>

struct Works;

// The link-state numbers of the amplifier commands, as the queue carries them.
namespace ampcmd {
enum : int32_t {
  VersionQuery = 0,  // "VSM;"
  Status = 1,  // "ST;"
  Antenna = 7,  // "SA<antenna>;"
  FreqMeasure = 8,  // "FM;"
  Frequency = 9,  // "FA<frequency>;"
  TuneQuery = 10,  // "MT;"
  TuneWord = 11,  // "MT1<word>;"
  FreqSense = 12,  // "FS<sensitivity><period>;"
  ClearProtection = 13,  // "CPFFFF;"
  Attenuator = 14,  // "AT..;" at the attenuator step
  AttenuatorTune = 15,  // "AT..;" at the tune attenuator step
  AttenuatorMax = 16,  // "AT11;"
  ProtectionOff = 17,  // "MP0;"
  ProtectionOn = 18,  // "MP1;"
  BypassOff = 19,  // "AB0;"
  BypassOn = 20,  // "AB1;"
  RxAntenna = 21,  // "AN<antenna>;"
  Thresholds = 22,  // "TS" with the four thresholds
  Fan = 23,  // "FN1/FN2<percent>;"
  PsParameters = 24,  // "PS" with four parameters
  TuneWordFromMemory = 27,  // "MT1<word>;" after loading the stored tune
  Filter = 28,  // "SF30000<filter>;"
  ServiceModeOn = 30,  // "MR1;" (the link then stays silent)
  ServiceModeOff = 32,  // "MR0;"
  GmParameters = 33,  // "GM" with two parameters
  GeneralSettingsQuery = 34,  // "GS;"
  GeneralSettings = 35,  // "GS<ten characters>;"
  ErrorReset0 = 36,  // "ER0000;"
  ErrorReset1 = 37,  // "ER0001;"
  ErrorReset2 = 38,  // "ER0002;"
  TuneWordBypass = 39,  // "MT1<word>;" with the tuner bypassed
  TuneWordCleared = 40,  // "MT1<word>;" with the word cleared
  CpuFan = 41,  // "FN1<processor fan percent>;"
  PowerMultiplier = 42,  // "CM<multiplier>;"
  ErrorReset3 = 43,  // "ER0003;"
};
}  // namespace ampcmd

// Returns false (and logs) when the ring is full and the command was dropped.
bool IncPNTIn_CMDLinear(int32_t state, Works& works);
