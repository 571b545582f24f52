#pragma once
// The texts of the main screen's status boxes, notice line and temperature and
// voltage line, and the 58-character status text for the remote client. Pure
// functions of plain values so they are checked without a screen.
#include <cstdint>
#include <string>
#include <vector>
#include "core/interface_type.h"

#include "core/config_files.h"  // CurrentAmps, CalvTensVadcAmp

struct BandSpan {
  std::string name;
  uint32_t low = 0, high = 0;
};

std::string CoaxBoxText(bool separateRxCoax);
// "NOPA" from 26 to 28 MHz, else the last band row holding f, else "Band:---".
std::string BandBoxText(uint32_t f, const std::vector<BandSpan>& rows);
std::string AttBoxText(bool ampBypassed, int attenuatorIndex);
std::string AntBoxText(int antennaIndex);
std::string AtuBoxText(bool atuBypassed);
// The first notice by priority, or "" when none is set.
std::string NoticeText(uint8_t noticeFlags);

std::string TemperatureLineText(double t1, double t2, double cpu, bool fahrenheit);
// The 60 W model reads no supply above 20 V: it shows "-----" there.
std::string VoltageLineText(double volts, double amps, bool model120);

// Everything the status text for the remote client is made of.
struct StatusSnapshot {
  std::string bandName;  // first band row holding the frequency, "" when none
  int interfaceType = iface::Generic;
  int attenuatorIndex = 0;
  int antennaIndex = 0;
  bool ampBypassed = false;
  bool tunerAbsent = false;
  bool atuBypassed = false;
  bool tuning = false;
  double swr = 0, forward = 0, input = 0;
  double temp1 = 0, temp2 = 0;
  double volts = 0, amps = 0;
  int bank = 0;
  int newestError = -1;  // code of the most recent error, -1 when the list is empty
  std::string swVersion, fwVersion;
};
constexpr int kStatusTextLen = 58;
// Fills out (kStatusTextLen + 1 bytes) and returns kStatusTextLen. Every field keeps
// its width whatever the reading, so a remote client can parse by position.
int FormatStatusText(const StatusSnapshot& s, char* out);
