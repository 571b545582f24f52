/*
 * Builds the main screen's display strings and the remote status text from plain values.
 * FormatStatusText writes fixed-position fields through Field, which clamps each reading and pads
 * or cuts it to its width, so every field lands at the same offset whatever the value.
 */
#include "screen/status_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/screen_ids.h"
#include "amp/temperature.h"
#include "ui/labels.h"

std::string CoaxBoxText(bool separate) { return separate ? "Coax:RX+TX" : "  Coax:RTX"; }

std::string BandBoxText(uint32_t f, const std::vector<BandSpan>& rows) {
  // Checked before the band rows and inclusive at both ends, so this range wins even where a row
  // covers it.
  if (f >= 26000000 && f <= 28000000) return "NOPA";
  const BandSpan* hit = nullptr;
  // There is no break, so a later matching row replaces an earlier one: with overlapping rows, the
  // last one holding f is named.
  for (const auto& r : rows)
    if (f >= r.low && f <= r.high) hit = &r;
  return "Band:" + (hit ? hit->name : std::string("---"));
}

std::string AttBoxText(bool bypassed, int idx) {
  if (bypassed) return std::string("Att ") + AttVectStr[4];
  return std::string("Att ") + AttText(idx) + "dB";
}

std::string AntBoxText(int antennaIndex) { return "Ant " + std::to_string(antennaIndex + 1); }
std::string AtuBoxText(bool bypassed) { return bypassed ? "Atu: ByP" : "Atu: On"; }

std::string NoticeText(uint8_t f) {
  static const struct {
    uint8_t flag;
    const char* text;
  } order[] = {{keyflag::SecondFunction, "Entering second function..."},
               {keyflag::BypassNotSaved, "ATU ByPass not saved!"},
               {keyflag::Locked, "Locked operation."},
               {keyflag::TuneNotEnabled, "TUNE not Enabled."},
               {keyflag::BypassActive, "ByPass active."}};
  // Scanned in table order, so with several flags set only the first one listed shows, e.g.
  // SecondFunction over Locked.
  for (const auto& o : order)
    if (f & o.flag) return o.text;
  return "";
}

std::string TemperatureLineText(double t1, double t2, double cpu, bool fahrenheit) {
  char b[128];
  if (fahrenheit)
    snprintf(b, sizeof b, "PA1:%04.01f\xC2\xB0""F   P2:%04.01f\xC2\xB0""F    CPU:%04.01f\xC2\xB0""F",
             ConversionCelsius_to_Fahrenheit(t1), ConversionCelsius_to_Fahrenheit(t2), ConversionCelsius_to_Fahrenheit(cpu));
  else
    snprintf(b, sizeof b, "PA1:%04.01f\xC2\xB0""C   P2:%04.01f\xC2\xB0""C    CPU:%04.01f\xC2\xB0""C", t1, t2,
             cpu);
  return b;
}

std::string VoltageLineText(double volts, double amps, bool model120) {
  char b[128];
  // Only the non-120 model hides the voltage above 20 V, e.g. 24.1 V gives dashes; the current is
  // always shown.
  if (!model120 && volts > 20.0)
    snprintf(b, sizeof b, "PA Voltage: -----       Current: %04.01fA", amps);
  else
    snprintf(b, sizeof b, "PA Voltage: %04.01fV       Current: %04.01fA", volts, amps);
  return b;
}


namespace {
// Formats v (clamped to lo..hi, NaN as lo) into exactly `width` characters at out.
void Field(char* out, int width, const char* fmt, double v, double lo, double hi) {
  // A non-finite reading becomes lo first, because std::clamp would pass NaN through.
  if (!std::isfinite(v)) v = lo;
  v = std::clamp(v, lo, hi);
  char b[32];
  snprintf(b, sizeof b, fmt, v);
  int n = static_cast<int>(strlen(b));
  memset(out, ' ', width);
  // Spaces fill short results and longer ones are cut at width, e.g. "%4.1f" of 5.0 gives " 5.0".
  memcpy(out, b, std::min(n, width));
}
}  // namespace

int FormatStatusText(const StatusSnapshot& s, char* out) {
  char* p = out;
  snprintf(p, 5, "%-4.4s", s.bandName.empty() ? "----" : s.bandName.c_str());
  p[4] = s.interfaceType > iface::Generic && s.interfaceType < iface::Count ? static_cast<char>('0' + s.interfaceType) : '0';
  p[5] = static_cast<char>('0' + std::clamp(s.attenuatorIndex, 0, 9));
  p[6] = static_cast<char>('0' + std::clamp(s.antennaIndex, 0, 9));
  p[7] = s.ampBypassed ? '1' : '0';
  p[8] = s.tunerAbsent ? 'N' : s.atuBypassed ? 'B' : 'T';
  p[9] = s.tuning ? '1' : '0';
  Field(p + 10, 6, "%06.02f", s.swr, 0, 999.99);
  Field(p + 16, 6, "%06.2f", s.forward, 0, 999.99);
  Field(p + 22, 6, "%06.02f", s.input, 0, 999.99);
  Field(p + 28, 4, "%04.01f", std::max(s.temp1, s.temp2), -9.9, 99.9);
  Field(p + 32, 4, "%4.1f", s.volts, 0, 99.9);
  Field(p + 36, 4, "%04.01f", s.amps, 0, 99.9);
  Field(p + 40, 2, "%02.0f", s.bank, 0, 99);
  // A raw byte holding the code plus one, not an ASCII digit; an empty error list gives '0'.
  p[42] = s.newestError < 0 ? '0' : static_cast<char>(s.newestError + 1);
  char ver[32];
  snprintf(ver, sizeof ver, "%-6.6s %-7.7s", s.swVersion.c_str(), s.fwVersion.c_str());
  // Six and seven characters around one space make 14, copied without the NUL into positions 43 to
  // 56.
  memcpy(p + 43, ver, 14);
  // The terminator goes at 57 and the NUL at 58, so out needs 59 bytes.
  p[57] = ';';
  p[58] = '\0';
  return kStatusTextLen;
}
