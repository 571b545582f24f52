/*
 * Decodes the payload of a checked amplifier reply and sets the next link state. DecodeCatCmd cuts
 * the payload at its first ';' and sends short or refused replies through GestRetrayCMD. It then
 * dispatches on the two-letter key. A status reply that passes StatusWellFormed goes to
 * DecodeStatus, which stores the status bytes, raises or clears errors, computes power, SWR and
 * temperatures, and picks the next command. Other recognised replies update their fields and leave
 * the choice to NextCmdPriority. The returned value is the pause the link thread takes next.
 */
#include "amp/reply_decoder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "amp/amp_hooks.h"
#include "amp/errors.h"
#include "amp/link_state.h"
#include "amp/temperature.h"
#include "core/config_files.h"
#include "core/error_codes.h"
#include "core/hooks.h"
#include "core/works.h"
#include "platform/log.h"

using platform::Trace;

namespace {

// The payload up to and including its first ';' (everything after it is not ours).
std::string_view Body(std::string_view p) {
  size_t semi = p.find(';');
  return semi == std::string_view::npos ? p : p.substr(0, semi + 1);
}

char At(std::string_view p, size_t i) { return i < p.size() ? p[i] : '\0'; }

// Decimal field of n characters at pos; false when any character is not a digit.
bool Decimal(std::string_view p, size_t pos, size_t n, int64_t& out) {
  if (pos + n > p.size() || n > 18) return false;  // 18 digits always fit 64 bits
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = p[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // On failure out is left unchanged, so a caller reusing one variable keeps its previous value.
  out = v;
  return true;
}

// Hex pairs from pos (high nibble first) up to count bytes, stopping at the first
// character that is not a hexadecimal digit.
std::string HexBytes(std::string_view p, size_t pos, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // At yields NUL past the end, which charToInt maps to -1, so a short payload ends the loop
    // instead of reading beyond it. For example, "4142" gives the two bytes 0x41 and 0x42.
    int hi = charToInt(At(p, pos + 2 * i)), lo = charToInt(At(p, pos + 2 * i + 1));
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string Printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  return s;
}

// Every rejection counts as a failed exchange for the retry logic and asks for the longer pause.
int Rejected(Works& w, std::string_view p, const char* why, const LinkPauses& pauses) {
  Trace("%s%.*s\n", why, static_cast<int>(p.size()), p.data());
  GestRetrayCMD(w);
  return pauses.otherMs;
}

void ClearProtectionFlagsIfCleared(Works& w) {
  // Only when the display-cleared flag is set are it and the pending-protection flag both dropped;
  // otherwise both flags stay as they are.
  if (w.errorFlags & errstate::DisplayCleared)
    w.errorFlags.fetch_and(static_cast<uint8_t>(~(errstate::ProtectionPending | errstate::DisplayCleared)));
}

void DecodePage(Works& w, std::string_view p) {
  std::string reply(p);
  // Character 5 selects the page, and its data is read as hex pairs from position 6.
  switch (At(p, 5)) {
    case '0': {
      std::string s = HexBytes(p, 6, 32);
      w.eeSerial.set(s);
      Trace("EE0:%s\n", Printable(w.eeSerial.get()).c_str());
      break;
    }
    case '1': {
      w.eeText1.set(HexBytes(p, 6, 32));
      Trace("EE1:%s\n", Printable(w.eeText1.get()).c_str());
      break;
    }
    case '2': {
      std::string b = HexBytes(p, 6, 12);
      if (b.size() >= 1) w.marketType = static_cast<uint8_t>(b[0]);
      if (b.size() >= 2) w.ampType = static_cast<uint8_t>(b[1]);
      if (b.size() > 2) w.hwVersion.set(b.substr(2, 10));
      // ampType '1' gives the forward meter 120 steps instead of 60.
      w.number_ofStep_meter_FWD = w.ampType == '1' ? 120 : 60;
      Trace("EE2: %x %x %s\n", w.marketType.load(), w.ampType.load(), Printable(w.hwVersion.get()).c_str());
      break;
    }
    case '3': {
      std::string text = HexBytes(p, 6, 11);
      char* end = nullptr;
      double v = strtod(text.c_str(), &end);
      // The multiplier changes only when the text parses as a number strictly between 0 and 2;
      // otherwise the old value stays.
      if (end != text.c_str() && v > 0 && v < 2) w.powerMultiplier = v;
      Trace("EE3: %01.09f (%s , %s)\n", w.powerMultiplier.load(), Printable(text).c_str(), reply.c_str());
      break;
    }
    default:
      break;
  }
}

void DecodeStatus(Works& w, std::string_view p) {
  // errorSweep 2 is set when a burst of queued commands ends, so the first status reply after it
  // runs the serial error handling once.
  if (w.errorSweep == 2) {
    GestErroreSerial(w);
    Trace(">>> ERRORI: End Gest Errori!!\n");
    w.errorSweep = 0;
  }
  // Positions 2 and 3 are single hex digits. Positions 28 and 29 form one byte with 29 as the high
  // nibble: "A3" gives 10 + 16*3 = 58.
  const uint8_t s1 = static_cast<uint8_t>(charToInt(p[2]));
  const uint8_t s2 = static_cast<uint8_t>(charToInt(p[3]));
  const uint8_t s3 = static_cast<uint8_t>(charToInt(p[28]) + 16 * charToInt(p[29]));
  const uint8_t s4 = static_cast<uint8_t>(charToInt(p[30]));
  w.ampStatus1 = s1;
  w.ampStatus2 = s2;
  w.ampStatus3 = s3;
  w.ampStatus4 = s4;
  const bool tuning = w.tuneState != 0;

  // ampBypassed remembers the last state seen, so only changes are traced.
  if ((s2 & 8) && w.ampBypassed == 0) {
    Trace("--------------- AMPL ERRORE : bypass on %.*s\n", static_cast<int>(p.size()), p.data());
    w.ampBypassed = 1;
  } else if (!(s2 & 8) && w.ampBypassed == 1) {
    Trace("--------------- AMPL ERRORE : bypass off %.*s\n", static_cast<int>(p.size()), p.data());
    w.ampBypassed = 0;
  }

  // The attenuator is read back from the status only when not tuning and the step confirmed by the
  // last AT reply equals the current index.
  if (!tuning && w.attenuatorActual == w.attenuatorIndex) {
    static const char* const kText[4] = {
        "STATE DA ERRORE : attenuatore 3dB=off 2dB=off\n", "STATE DA ERRORE : attenuatore 3dB=off 2dB=on\n",
        "STATE DA ERRORE : attenuatore 3dB=on 2dB=off\n", "STATE DA ERRORE : attenuatore 3dB=on 2dB=on\n"};
    // Bits 3 and 2 of s1 form the step: s1 = 0x0C gives 1*2 + 1 = 3, which is both attenuators on.
    int step = ((s1 >> 3) & 1) * 2 + ((s1 >> 2) & 1);
    if (step != w.attenuatorIndex) {
      w.attenuatorIndex = step;
      w.attenuatorSelect = static_cast<uint8_t>(step);
      if (ampHooks.SetAttenuatorLabel) ampHooks.SetAttenuatorLabel(w);
      Trace("%s", kText[step]);
    }
  }

  const uint8_t reset = w.microResetFlags;
  // The micro-reset error is added once. An MR0 reply sets bit 0 and clears bit 1, and bit 1 is
  // set here so that later status replies skip it.
  if ((s3 & 0x80) && (reset & 1) && !(reset & 2)) {
    AddErrore(w, errcode::MicroReset);
    w.microResetFlags.fetch_or(2);
    Trace("Add Err RESET MICRO\n");
  }

  // Mask 0x5F covers bits 0 to 4 and bit 6. Bit 6 raises the band-standby error instead. Among
  // bits 0 to 4, the highest set bit names the source: s3 = 0x05 gives "FWD".
  if (s3 & 0x5F) {
    if (s3 & 0x40) {
      AddErrore(w, errcode::BandStandBy);
    } else {
      static const char* const kSource[5] = {"I OUT", "REFL", "FWD", "SENS PW", "FILTER TX"};
      const char* src = kSource[0];
      for (int b = 0; b < 5; ++b)
        if (s3 & (1 << b)) src = kSource[b];
      SetErrorText(w, errcode::Protection, nullptr, src);
      AddErrore(w, errcode::Protection);
    }
  } else {
    DeleteErrore(w, errcode::Protection);
    ClearProtectionFlagsIfCleared(w);
  }

  // Bit 5 raises the input-power error only with rxAntenna 1, while not tuning and with handshake
  // bits 1 to 4 clear.
  if ((s3 & 0x20) && w.rxAntenna == 1 && !tuning && !(w.handshake & 0x1E)) AddErrore(w, errcode::InputPower);

  if (s2 & 2) {
    AddErrore(w, errcode::HighSwr);
  } else {
    DeleteErrore(w, errcode::HighSwr);
    ClearProtectionFlagsIfCleared(w);
  }
  if (!(s2 & 4)) ClearProtectionFlagsIfCleared(w);

  // logTempActive stops the temperature log from restarting on every status reply with bit 0 of
  // s2.
  if (w.enableLOGTemp && (s2 & 1) && !w.logTempActive) {
    Trace("REMOVE file LOG \n");
    QueueRestartTempLog(w);
    w.logTempActive = 1;
  }

  int64_t raw = 0;
  const PowerCoefficients k = SearchKAll(w);
  const float kIn = k.in, kFwd = k.fwd, kRefl = k.refl, kCorr = k.corr;
  // StatusWellFormed has already checked these fields, so each Decimal here succeeds. Power is the
  // coefficient times the raw value squared: raw 1000 with a coefficient of 0.0001 gives 100 W.
  Decimal(p, 4, 4, raw);
  w.rawIn = static_cast<uint16_t>(raw);
  w.inPower = kIn * raw * raw;
  Decimal(p, 8, 4, raw);
  w.rawFwd = static_cast<uint16_t>(raw);
  const double fwd = kFwd * raw * raw;
  w.forwardPower = fwd;
  Decimal(p, 12, 4, raw);
  w.rawRefl = static_cast<uint16_t>(raw);
  // Reflected power adds kCorr times forward power and is clamped at 0.
  double refl = kRefl * raw * raw + kCorr * fwd;
  if (refl < 0) refl = 0;
  w.reflPower = refl;
  double swr = 0;
  // With fwd 100 W and refl 4 W, r = 0.2 and SWR = 1.2/0.8 = 1.5. Below 0.3 W forward, SWR is 0,
  // or 100 when reflected power is above 0.5 W. Reflected above forward, or r equal to 1, also
  // gives 100.
  if (fwd > 0.3) {
    if (fwd < refl) {
      swr = 100;
    } else {
      double r = std::sqrt(refl / fwd);
      swr = r == 1 ? 100 : (1 + r) / (1 - r);
    }
  } else if (refl > 0.5) {
    swr = 100;
  }
  w.swr = std::min(swr, 100.0);
  Decimal(p, 16, 4, raw);
  w.currentRaw = static_cast<int>(raw);
  for (int i = 0; i < 2; ++i) {
    Decimal(p, 20 + 4 * i, 4, raw);
    auto& stored = i == 0 ? w.temp1 : w.temp2;
    double t = CalcolaTemp(static_cast<uint16_t>(raw));
    double old = stored;
    // A stored 0 counts as no reading yet and takes the new value as is. Later readings weigh one
    // tenth: old 40 and new 50 give 41.
    stored = old == 0 ? t : (9 * old + t) / 10;
  }
  // The peak field is not covered by the well-formed check, so its Decimal result decides whether
  // it is used. It is capped at 130 W for ampType '1' and 70 W otherwise.
  if (w.enablePwrPeak && Decimal(p, 32, 4, raw)) {
    double peak = kFwd * raw * raw;
    w.peakPower = std::min(peak, w.ampType == '1' ? 130.0 : 70.0);
  }

  searchPercentVentola(w);
  GestTemperatureFunction(w, errcode::BoardTempAlarm, errcode::BoardTempAlarmEnded, errcode::BoardTempWarning, static_cast<float>(w.temp1), static_cast<float>(w.MaxTemperature));
  GestTemperatureFunction(w, errcode::SinkTempAlarm, errcode::SinkTempAlarmEnded, errcode::SinkTempWarning, static_cast<float>(w.temp2), static_cast<float>(w.MaxTemperature2));

  // Tune state 1 runs the tune hook and sends the tune word. States 2 and 3 send a protection
  // clear or a status poll and then return to 1. Otherwise a queued command goes next, or the
  // frequency measure when the ring is empty.
  switch (w.tuneState) {
    case 1:
      if (ampHooks.TuneTask) ampHooks.TuneTask(w);
      linearProcessStatus = ampcmd::TuneWord;
      break;
    case 2:
      linearProcessStatus = ampcmd::ClearProtection;
      w.tuneState = 1;
      break;
    case 3:
      linearProcessStatus = linkstate::Status;
      w.tuneState = 1;
      break;
    default:
      if (!TakeQueuedCommand(w)) linearProcessStatus = linkstate::FreqMeasure;
      break;
  }
}

// True when the status reply carries every position the decoder reads, with hex
// digits where they are expected and decimal fields made of digits.
bool StatusWellFormed(std::string_view p) {
  // The length check comes before any fixed index is read. The loop then requires digits in the
  // six 4-character fields from position 4 to 27.
  if (p.size() < static_cast<size_t>(kStatusMinLen)) return false;
  for (size_t i : {2, 3, 28, 29, 30})
    if (charToInt(p[i]) < 0) return false;
  int64_t v;
  for (size_t pos = 4; pos < 28; pos += 4)
    if (!Decimal(p, pos, 4, v)) return false;
  return true;
}

}  // namespace

// Accepts both letter cases; callers treat a negative result as not a hex digit.
int charToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int DecodeCatCmd(Works& w, std::string_view payload, int receivedLen, const LinkPauses& pauses) {
  std::string_view p = Body(payload);
  // receivedLen is the whole frame length, check characters included. A body under three
  // characters cannot hold a key and a value.
  if (receivedLen < 3 || p.size() < 3)
    return Rejected(w, p, "---------------------------------------cmd non riconosciuto:", pauses);
  // '?', '!' or '&' right after the key marks a refused command, which is retried like a lost
  // reply.
  if (p[2] == '?' || p[2] == '!' || p[2] == '&')
    return Rejected(w, p, "---------------------------------------CMD Errato:", pauses);

  const std::string_view k = p.substr(0, 2);
  std::string text(p);
  if (k == "ST") {
    if (!StatusWellFormed(p)) return Rejected(w, p, "---------------------------------------ST malformato:", pauses);
    DecodeStatus(w, p);
    return pauses.statusMs;
  }
  if (k == "VS") {
    std::string v;
    // VS keeps at most seven characters, from position 3 up to a ';'.
    for (size_t i = 3; i <= 9 && i < p.size() && p[i] != ';'; ++i) v.push_back(p[i]);
    w.fwVersion.set(v);
  } else if (k == "SA") {
    int d = charToInt(p[2]);
    // SA digits 1 to 9 are stored as a 0-based index; any other character leaves the index
    // unchanged.
    if (d >= 1 && d <= 9) w.antennaIndex = d - 1;
  } else if (k == "FM") {
    // Eleven digits reach past 32 bits: such a reading is refused, never cut short.
    int64_t f = 0;
    if (Decimal(p, 3, 11, f) && f > 0 && f <= UINT32_MAX) w.amplifierFrequency = static_cast<uint32_t>(f);
  } else if (k == "FA" || k == "MT" || k == "FS" || k == "MP" || k == "TS") {
  } else if (k == "CP") {
    // CP clears bit 0 of errorsMuted.
    w.errorsMuted.fetch_and(~1);
  } else if (k == "AT") {
    std::string_view s = p.substr(2, 2);
    // AT reads two characters as binary digits: "10" gives step 2. Any other pair leaves
    // attenuatorActual unchanged.
    int step = s == "00" ? 0 : s == "01" ? 1 : s == "10" ? 2 : s == "11" ? 3 : -1;
    if (step >= 0) w.attenuatorActual = static_cast<uint8_t>(step);
    Trace("ATTENUATORE SET: %x (%x)\n", w.attenuatorActual.load(), w.attenuatorIndex.load());
  } else if (k == "AB") {
    if (p[2] == '1') w.ampBypassed = 1;
    if (p[2] == '0') w.ampBypassed = 0;
    Trace(">> ByPass Ampl: %s\n", text.c_str());
  } else if (k == "AN") {
    int d = charToInt(p[2]);
    if (d >= 0 && d <= 9) w.rxAntenna = d;
    // An AN reply during a TX test with bit 0x10 set also sets bit 0x20.
    if (w.txTest & 0x10) w.txTest.fetch_or(0x20);
  } else if (k == "FN") {
    Trace("Ventola: %s\n", text.c_str());
  } else if (k == "PS") {
    Trace("Protezioni automatiche setted : %s\n", text.c_str());
  } else if (k == "SF") {
    Trace("Pilotaggio Rel\xC3\xA8 : %s\n", text.c_str());
  } else if (k == "MR") {
    if (p[2] == '0') {
      uint8_t f = w.microResetFlags;
      // MR0 sets bit 0 and clears bit 1, which arms the one-time micro-reset error in
      // DecodeStatus.
      w.microResetFlags = static_cast<uint8_t>((f | 1) & ~2);
    }
    Trace("RESET MICRO: %s\n", text.c_str());
    Trace("RESET MICRO ----------------------------------  %x\n", w.microResetFlags.load());
  } else if (k == "GM") {
    Trace("Impostazioni Generic mode : %s\n", text.c_str());
  } else if (k == "GS") {
    // Characters 2..11; a short reply keeps the older tail of the text.
    std::string gs = w.generalSettings.get();
    gs.resize(10, '\0');
    for (size_t i = 2; i < 12; ++i) {
      if (At(p, i) == ';' || At(p, i) == '\0') {
        Trace("ERRORE!! Impostazioni Generali\n");
        break;
      }
      gs[i - 2] = p[i];
    }
    // The text is stored through c_str, so it ends at the first NUL, including any NUL padding
    // added by resize.
    w.generalSettings.set(gs.c_str());
    Trace("Impostazioni Generali : %s (%s)\n", w.generalSettings.get().c_str(), text.c_str());
  } else if (k == "ER") {
    DecodePage(w, p);
  } else if (k == "CM") {
    Trace("!!!!!!!!!!!!!!!!!!Impostazioni Moltiplicatore OK: %s\n", text.c_str());
  } else {
    return Rejected(w, p, "---------------------------------------cmd non riconosciuto:", pauses);
  }
  // Each accepted reply other than the status reply goes back to the status poll, unless a burst
  // supplies a queued command.
  NextCmdPriority(w, linkstate::Status);
  return pauses.otherMs;
}
