#include "amp/command_table.h"

#include <algorithm>
#include <cstdio>

#include "amp/amp_hooks.h"
#include "core/interface_type.h"
#include "core/hooks.h"
#include "core/link_queue.h"
#include "core/works.h"
#include "platform/log.h"

namespace {

// Values go out in fixed-width decimal fields; a value that does not fit would make
// the frame longer than the amplifier expects, so it is held at the field's range.
int Clamp(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

using platform::Format;

void Set(BuiltCommand& out, char a, char b, std::string payload) {
  out.letters[0] = a;
  out.letters[1] = b;
  out.payload = std::move(payload);
}

// States 11, 27, 39, 40: the tuner sets the word as the state asks (27 recall, 39
// bypass, 40 cleared on side B, 11 as it stands) and the link sends it, all under the
// tune-value lock so that a manual change on another thread cannot land in between.
// Without a tuner in the program the word goes out as it stands.
uint32_t TuneWordToSend(Works& w, int state) {
  if (ampHooks.WaitSemaforoTuneval) ampHooks.WaitSemaforoTuneval(w);
  uint32_t v = ampHooks.PrepareTuneWord ? ampHooks.PrepareTuneWord(w, state) : w.tuneValue.load();
  w.atuBypassed = (v >> 16) & 1;
  if (ampHooks.StopSemaforoTuneval) ampHooks.StopSemaforoTuneval(w);
  return v;
}

}  // namespace

bool SetAttenuatorCMD(Works&, int step, int, BuiltCommand& out) {
  static const char* const kPayload[4] = {"AT00;", "AT01;", "AT10;", "AT11;"};
  if (step < 0 || step > 3) return false;
  Set(out, 'A', 'T', kPayload[step]);
  out.trace = ">> " + out.payload + "\n";
  return true;
}

void AttivaDisattivaProtezione(Works& w, int on) {
  if (on == 1) {
    IncPNTIn_CMDLinear(ampcmd::ProtectionOn, w);
    IncPNTIn_CMDLinear(ampcmd::AttenuatorMax, w);
    platform::Trace("PROTEZIONE ON -------------\n");
  } else {
    IncPNTIn_CMDLinear(ampcmd::ProtectionOff, w);
    platform::Trace("PROTEZIONE OFF -------------\n");
  }
}

namespace {

// Fixed commands and the ones built from works. The two letters recorded for a send
// are the payload's first two, except for "FS" (below).
bool Send(BuiltCommand& out, std::string payload, std::string trace = {}) {
  const char a = payload[0], b = payload[1];
  Set(out, a, b, std::move(payload));
  out.trace = std::move(trace);
  return true;
}
bool Echo(BuiltCommand& out, std::string payload) {  // the payload is traced as sent
  std::string trace = ">> " + payload + "\n";
  return Send(out, std::move(payload), std::move(trace));
}
bool TuneWordCmd(Works& w, int state, BuiltCommand& out) { return Send(out, Format("MT1%08X;", TuneWordToSend(w, state))); }

// Always ten characters: an unread text goes out as zeros. Bit 1 of the second
// character says "no transceiver link" (interface 0).
std::string GeneralSettingsText(Works& w) {
  std::string gs = w.generalSettings.get();
  gs.resize(10, '0');
  for (char& c : gs)
    if (c == ';' || static_cast<unsigned char>(c) < 0x20) c = '0';
  if (w.interfaceType != iface::Generic)
    gs[1] = static_cast<char>(gs[1] & ~2);
  else
    gs[1] = static_cast<char>(gs[1] | 2);
  return gs;
}

using Builder = bool (*)(Works& w, int state, BuiltCommand& out);
struct CommandEntry {
  int state;
  Builder build;
};

// One entry per command link state that sends something.
constexpr CommandEntry kCommands[] = {
    {ampcmd::VersionQuery, [](Works&, int, BuiltCommand& o) { return Send(o, "VSM;"); }},
    {ampcmd::Status, [](Works&, int, BuiltCommand& o) { return Send(o, "ST;"); }},
    {ampcmd::Antenna, [](Works& w, int, BuiltCommand& o) { return Send(o, Format("SA%d;", Clamp(w.antennaIndex + 1, 0, 9))); }},
    {ampcmd::FreqMeasure, [](Works&, int, BuiltCommand& o) { return Send(o, "FM;"); }},
    {ampcmd::Frequency,
     [](Works& w, int, BuiltCommand& o) {
       return Send(o, Format("FA%011lu;", static_cast<unsigned long>(w.frequency.load())));
     }},
    {ampcmd::TuneQuery, [](Works&, int, BuiltCommand& o) { return Send(o, "MT;"); }},
    {ampcmd::TuneWord, TuneWordCmd},
    {ampcmd::TuneWordFromMemory, TuneWordCmd},
    {ampcmd::TuneWordBypass, TuneWordCmd},
    {ampcmd::TuneWordCleared, TuneWordCmd},
    {ampcmd::FreqSense,
     [](Works& w, int, BuiltCommand& o) {
       Send(o, Format("FS%01d%04d;", Clamp(w.freqSensIn, 0, 9), Clamp(w.FreqPeriodTime / 10, 0, 9999)));
       o.letters[0] = 'S';  // recorded as "SF", like the filter command
       o.letters[1] = 'F';
       return true;
     }},
    {ampcmd::ClearProtection, [](Works&, int, BuiltCommand& o) { return Send(o, "CPFFFF;"); }},
    {ampcmd::Attenuator, [](Works& w, int s, BuiltCommand& o) { return SetAttenuatorCMD(w, w.attenuatorIndex, s, o); }},
    {ampcmd::AttenuatorTune, [](Works& w, int s, BuiltCommand& o) { return SetAttenuatorCMD(w, w.attenuatorTune, s, o); }},
    {ampcmd::AttenuatorMax, [](Works& w, int s, BuiltCommand& o) { return SetAttenuatorCMD(w, 3, s, o); }},
    {ampcmd::ProtectionOff, [](Works&, int, BuiltCommand& o) { return Send(o, "MP0;"); }},
    {ampcmd::ProtectionOn, [](Works&, int, BuiltCommand& o) { return Send(o, "MP1;"); }},
    {ampcmd::BypassOff,
     [](Works& w, int, BuiltCommand& o) {
       w.ampBypassRequest = 0;
       return Echo(o, "AB0;");
     }},
    {ampcmd::BypassOn,
     [](Works& w, int, BuiltCommand& o) {
       w.ampBypassRequest = 1;
       w.attenuatorSelect = 4;
       return Echo(o, "AB1;");
     }},
    {ampcmd::RxAntenna, [](Works& w, int, BuiltCommand& o) { return Echo(o, Format("AN%d;", Clamp(w.rxAntenna, 0, 9))); }},
    {ampcmd::Thresholds,
     [](Works& w, int, BuiltCommand& o) {
       const ThresholdSet::Values th = w.thresholds.load();
       return Send(o, Format("TS%04d%04d%04d%04d;", Clamp(th[0], 0, 9999), Clamp(th[1], 0, 9999),
                             Clamp(th[2], 0, 9999), Clamp(th[3], 0, 9999)));
     }},
    {ampcmd::Fan,
     [](Works& w, int, BuiltCommand& o) {
       w.fanSendPending = 0;
       std::string p = Format(w.fanMode == 0 ? "FN1%03d;" : "FN2%03d;", Clamp(w.fanPercent, 0, 100));
       std::string trace = ">> ++++FAN SET :  " + p + "\n";
       return Send(o, std::move(p), std::move(trace));
     }},
    {ampcmd::PsParameters,
     [](Works& w, int, BuiltCommand& o) {
       return Echo(o, Format("PS%04d%04d%04d%04d;", Clamp(w.PSpar1, 0, 9999), Clamp(w.PSpar2, 0, 9999),
                             Clamp(w.PSpar3, 0, 9999), Clamp(w.PSpar4, 0, 9999)));
     }},
    {ampcmd::Filter, [](Works& w, int, BuiltCommand& o) { return Echo(o, Format("SF30000%02x;", w.filterByte.load())); }},
    {ampcmd::ServiceModeOn,
     [](Works& w, int, BuiltCommand& o) {
       w.serviceFlags.fetch_or(4);
       o.nextState = linkstate::Idle;  // the link stays silent after it
       return Send(o, "MR1;");
     }},
    {ampcmd::ServiceModeOff, [](Works&, int, BuiltCommand& o) { return Send(o, "MR0;"); }},
    {ampcmd::GmParameters,
     [](Works& w, int, BuiltCommand& o) {
       return Echo(o, Format("GM%04d%04d;", Clamp(w.GMpar1, 0, 9999), Clamp(w.GMpar2, 0, 9999)));
     }},
    {ampcmd::GeneralSettingsQuery, [](Works&, int, BuiltCommand& o) { return Send(o, "GS;", ">>r: GS;\n"); }},
    {ampcmd::GeneralSettings, [](Works& w, int, BuiltCommand& o) { return Send(o, "GS" + GeneralSettingsText(w) + ";"); }},
    {ampcmd::ErrorReset0, [](Works&, int, BuiltCommand& o) { return Send(o, "ER0000;"); }},
    {ampcmd::ErrorReset1, [](Works&, int, BuiltCommand& o) { return Send(o, "ER0001;"); }},
    {ampcmd::ErrorReset2, [](Works&, int, BuiltCommand& o) { return Send(o, "ER0002;"); }},
    {ampcmd::ErrorReset3, [](Works&, int, BuiltCommand& o) { return Send(o, "ER0003;"); }},
    {ampcmd::CpuFan,
     [](Works& w, int, BuiltCommand& o) {
       w.fanSendPending = 0;
       std::string p = Format("FN1%03d;", Clamp(w.cpuFanPercent, 0, 100));
       std::string trace = ">>CPU " + p + "\n";
       return Send(o, std::move(p), std::move(trace));
     }},
    {ampcmd::PowerMultiplier,
     [](Works& w, int, BuiltCommand& o) {
       double m = w.powerMultiplier;
       if (!(m > -10 && m < 10)) m = 1.0;  // keeps the field one digit wide
       std::string p = Format("CM%01.09f;", m);
       std::string trace = "--------------------------------------------- MOLTIPLICATORE " + p + " \n";
       return Send(o, std::move(p), std::move(trace));
     }},
};

}  // namespace

bool BuildCommand(Works& w, int state, BuiltCommand& out) {
  out = BuiltCommand{};
  for (const CommandEntry& c : kCommands)
    if (c.state == state) return c.build(w, state, out);
  return false;
}
