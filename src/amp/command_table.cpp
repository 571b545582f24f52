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
    IncPNTIn_CMDLinear(18, w);
    IncPNTIn_CMDLinear(16, w);
    platform::Trace("PROTEZIONE ON -------------\n");
  } else {
    IncPNTIn_CMDLinear(17, w);
    platform::Trace("PROTEZIONE OFF -------------\n");
  }
}

bool BuildCommand(Works& w, int state, BuiltCommand& out) {
  out = BuiltCommand{};
  switch (state) {
    case 0: Set(out, 'V', 'S', "VSM;"); break;
    case 1: Set(out, 'S', 'T', "ST;"); break;
    case 7: Set(out, 'S', 'A', Format("SA%d;", Clamp(w.antennaIndex + 1, 0, 9))); break;
    case 8: Set(out, 'F', 'M', "FM;"); break;
    case 9: Set(out, 'F', 'A', Format("FA%011lu;", static_cast<unsigned long>(w.frequency.load()))); break;
    case 10: Set(out, 'M', 'T', "MT;"); break;
    case 11:
    case 27:
    case 39:
    case 40:
      Set(out, 'M', 'T', Format("MT1%08X;", TuneWordToSend(w, state)));
      break;
    case 12:
      Set(out, 'S', 'F', Format("FS%01d%04d;", Clamp(w.freqSensIn, 0, 9), Clamp(w.FreqPeriodTime / 10, 0, 9999)));
      break;
    case 13: Set(out, 'C', 'P', "CPFFFF;"); break;
    case 14: if (!SetAttenuatorCMD(w, w.attenuatorIndex, state, out)) return false; break;
    case 15: if (!SetAttenuatorCMD(w, w.attenuatorTune, state, out)) return false; break;
    case 16: SetAttenuatorCMD(w, 3, state, out); break;
    case 17: Set(out, 'M', 'P', "MP0;"); break;
    case 18: Set(out, 'M', 'P', "MP1;"); break;
    case 19:
      Set(out, 'A', 'B', "AB0;");
      w.ampBypassRequest = 0;
      out.trace = ">> AB0;\n";
      break;
    case 20:
      Set(out, 'A', 'B', "AB1;");
      w.ampBypassRequest = 1;
      w.attenuatorSelect = 4;
      out.trace = ">> AB1;\n";
      break;
    case 21:
      Set(out, 'A', 'N', Format("AN%d;", Clamp(w.rxAntenna, 0, 9)));
      out.trace = ">> " + out.payload + "\n";
      break;
    case 22: {
      const ThresholdSet::Values th = w.thresholds.load();
      Set(out, 'T', 'S',
          Format("TS%04d%04d%04d%04d;", Clamp(th[0], 0, 9999), Clamp(th[1], 0, 9999), Clamp(th[2], 0, 9999),
              Clamp(th[3], 0, 9999)));
      break;
    }
    case 23:
      Set(out, 'F', 'N', Format(w.fanMode == 0 ? "FN1%03d;" : "FN2%03d;", Clamp(w.fanPercent, 0, 100)));
      w.fanSendPending = 0;
      out.trace = ">> ++++FAN SET :  " + out.payload + "\n";
      break;
    case 24:
      Set(out, 'P', 'S',
          Format("PS%04d%04d%04d%04d;", Clamp(w.PSpar1, 0, 9999), Clamp(w.PSpar2, 0, 9999), Clamp(w.PSpar3, 0, 9999),
              Clamp(w.PSpar4, 0, 9999)));
      out.trace = ">> " + out.payload + "\n";
      break;
    case 28:
      Set(out, 'S', 'F', Format("SF30000%02x;", w.filterByte.load()));
      out.trace = ">> " + out.payload + "\n";
      break;
    case 30:
      Set(out, 'M', 'R', "MR1;");
      w.serviceFlags.fetch_or(4);
      w.screen = 0;
      out.nextState = 31;
      break;
    case 32: Set(out, 'M', 'R', "MR0;"); break;
    case 33:
      Set(out, 'G', 'M', Format("GM%04d%04d;", Clamp(w.GMpar1, 0, 9999), Clamp(w.GMpar2, 0, 9999)));
      out.trace = ">> " + out.payload + "\n";
      break;
    case 34:
      Set(out, 'G', 'S', "GS;");
      out.trace = ">>r: " + out.payload + "\n";
      break;
    case 35: {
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
    case 36: Set(out, 'E', 'R', "ER0000;"); break;
    case 37: Set(out, 'E', 'R', "ER0001;"); break;
    case 38: Set(out, 'E', 'R', "ER0002;"); break;
    case 43: Set(out, 'E', 'R', "ER0003;"); break;
    case 41:
      Set(out, 'F', 'N', Format("FN1%03d;", Clamp(w.cpuFanPercent, 0, 100)));
      w.fanSendPending = 0;
      out.trace = ">>CPU " + out.payload + "\n";
      break;
    case 42: {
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
