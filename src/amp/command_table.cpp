#include "amp/command_table.h"

#include <algorithm>
#include <cstdio>

#include "amp/amp_hooks.h"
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
  uint32_t v = coreHooks.PrepareTuneWord ? coreHooks.PrepareTuneWord(w, state) : w.tuneValue.load();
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

bool BuildCommand(Works& w, int state, BuiltCommand& out) {
  out = BuiltCommand{};
  switch (state) {
    case ampcmd::VersionQuery: Set(out, 'V', 'S', "VSM;"); break;
    case ampcmd::Status: Set(out, 'S', 'T', "ST;"); break;
    case ampcmd::Antenna: Set(out, 'S', 'A', Format("SA%d;", Clamp(w.antennaIndex + 1, 0, 9))); break;
    case ampcmd::FreqMeasure: Set(out, 'F', 'M', "FM;"); break;
    case ampcmd::Frequency: Set(out, 'F', 'A', Format("FA%011lu;", static_cast<unsigned long>(w.frequency.load()))); break;
    case ampcmd::TuneQuery: Set(out, 'M', 'T', "MT;"); break;
    case ampcmd::TuneWord:
    case ampcmd::TuneWordFromMemory:
    case ampcmd::TuneWordBypass:
    case ampcmd::TuneWordCleared:
      Set(out, 'M', 'T', Format("MT1%08X;", TuneWordToSend(w, state)));
      break;
    case ampcmd::FreqSense:
      Set(out, 'S', 'F', Format("FS%01d%04d;", Clamp(w.freqSensIn, 0, 9), Clamp(w.FreqPeriodTime / 10, 0, 9999)));
      break;
    case ampcmd::ClearProtection: Set(out, 'C', 'P', "CPFFFF;"); break;
    case ampcmd::Attenuator: if (!SetAttenuatorCMD(w, w.attenuatorIndex, state, out)) return false; break;
    case ampcmd::AttenuatorTune: if (!SetAttenuatorCMD(w, w.attenuatorTune, state, out)) return false; break;
    case ampcmd::AttenuatorMax: SetAttenuatorCMD(w, 3, state, out); break;
    case ampcmd::ProtectionOff: Set(out, 'M', 'P', "MP0;"); break;
    case ampcmd::ProtectionOn: Set(out, 'M', 'P', "MP1;"); break;
    case ampcmd::BypassOff:
      Set(out, 'A', 'B', "AB0;");
      w.ampBypassRequest = 0;
      out.trace = ">> AB0;\n";
      break;
    case ampcmd::BypassOn:
      Set(out, 'A', 'B', "AB1;");
      w.ampBypassRequest = 1;
      w.attenuatorSelect = 4;
      out.trace = ">> AB1;\n";
      break;
    case ampcmd::RxAntenna:
      Set(out, 'A', 'N', Format("AN%d;", Clamp(w.rxAntenna, 0, 9)));
      out.trace = ">> " + out.payload + "\n";
      break;
    case ampcmd::Thresholds: {
      const ThresholdSet::Values th = w.thresholds.load();
      Set(out, 'T', 'S',
          Format("TS%04d%04d%04d%04d;", Clamp(th[0], 0, 9999), Clamp(th[1], 0, 9999), Clamp(th[2], 0, 9999),
              Clamp(th[3], 0, 9999)));
      break;
    }
    case ampcmd::Fan:
      Set(out, 'F', 'N', Format(w.fanMode == 0 ? "FN1%03d;" : "FN2%03d;", Clamp(w.fanPercent, 0, 100)));
      w.fanSendPending = 0;
      out.trace = ">> ++++FAN SET :  " + out.payload + "\n";
      break;
    case ampcmd::PsParameters:
      Set(out, 'P', 'S',
          Format("PS%04d%04d%04d%04d;", Clamp(w.PSpar1, 0, 9999), Clamp(w.PSpar2, 0, 9999), Clamp(w.PSpar3, 0, 9999),
              Clamp(w.PSpar4, 0, 9999)));
      out.trace = ">> " + out.payload + "\n";
      break;
    case ampcmd::Filter:
      Set(out, 'S', 'F', Format("SF30000%02x;", w.filterByte.load()));
      out.trace = ">> " + out.payload + "\n";
      break;
    case ampcmd::ServiceModeOn:
      Set(out, 'M', 'R', "MR1;");
      w.serviceFlags.fetch_or(4);
      w.screen = 0;
      out.nextState = 31;
      break;
    case ampcmd::ServiceModeOff: Set(out, 'M', 'R', "MR0;"); break;
    case ampcmd::GmParameters:
      Set(out, 'G', 'M', Format("GM%04d%04d;", Clamp(w.GMpar1, 0, 9999), Clamp(w.GMpar2, 0, 9999)));
      out.trace = ">> " + out.payload + "\n";
      break;
    case ampcmd::GeneralSettingsQuery:
      Set(out, 'G', 'S', "GS;");
      out.trace = ">>r: " + out.payload + "\n";
      break;
    case ampcmd::GeneralSettings: {
      // Always ten characters: an unread text goes out as zeros.
      std::string gs = w.generalSettings.get();
      gs.resize(10, '0');
      for (char& c : gs)
        if (c == ';' || static_cast<unsigned char>(c) < 0x20) c = '0';
      if (w.interfaceType != 0)
        gs[1] = static_cast<char>(gs[1] & ~2);
      else
        gs[1] = static_cast<char>(gs[1] | 2);
      Set(out, 'G', 'S', "GS" + gs + ";");
      break;
    }
    case ampcmd::ErrorReset0: Set(out, 'E', 'R', "ER0000;"); break;
    case ampcmd::ErrorReset1: Set(out, 'E', 'R', "ER0001;"); break;
    case ampcmd::ErrorReset2: Set(out, 'E', 'R', "ER0002;"); break;
    case ampcmd::ErrorReset3: Set(out, 'E', 'R', "ER0003;"); break;
    case ampcmd::CpuFan:
      Set(out, 'F', 'N', Format("FN1%03d;", Clamp(w.cpuFanPercent, 0, 100)));
      w.fanSendPending = 0;
      out.trace = ">>CPU " + out.payload + "\n";
      break;
    case ampcmd::PowerMultiplier: {
      double m = w.powerMultiplier;
      if (!(m > -10 && m < 10)) m = 1.0;  // keeps the field one digit wide
      Set(out, 'C', 'M', Format("CM%01.09f;", m));
      out.trace = "--------------------------------------------- MOLTIPLICATORE " + out.payload + " \n";
      break;
    }
    default:
      return false;
  }
  return true;
}
