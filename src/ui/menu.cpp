/*
 * Builds the setup menu and turns each item's live setting into display text. InitMenuNova copies
 * the item table into menuPar, one sub-entry per item, then builds the button labels and the error
 * descriptors. LoadParameterMenu is keyed by item index, so its cases and the editor's switch
 * follow the order of kItems, not the shown id.
 */
#include "ui/menu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "amp/errors.h"
#include "core/works.h"
#include "tuner/autotune.h"
#include "ui/labels.h"
#include "ui/lan_params.h"

MenuItem menuPar[kMenuItems];

// Parallel tables: screensaver index i shows SaveScreenVal[i] and stands for SaveScreen[i]
// minutes.
const char SaveScreenVal[5][8] = {"5min", "10min", "20min", "30min", "60min"};
const int SaveScreen[5] = {5, 10, 20, 30, 60};

namespace {

struct ItemDef {
  uint32_t id;
  const char* group;
  const char* label;
  bool address;
};

const ItemDef kItems[kMenuItems] = {
    {1, "MEMORY BANKS", "Max Banks Number", false},
    {2, "FILTERS", "Rx Filters Settings", false},
    {3, "MODALITY", "PAX-ION Use Mode", false},
    {10, "TIME", "Long Press Time", false},
    {11, "TIME", "Screensaver Timeout", false},
    {15, "PEAK POWER METER", "Activation", false},
    {16, "PEAK POWER METER", "Release Time", false},
    {20, "TUNE", "Enable Tune", false},
    {21, "TUNE", "Force Attenuator", false},
    {22, "TUNE", "Target SWR (0=Off)", false},
    {23, "TUNE", "Auto Tune Timeout", false},
    {24, "TUNE", "ATU Installed", false},
    {30, "MAIN WINDOW", "Powers Unit", false},
    {31, "MAIN WINDOW", "Temperatures Unit", false},
    {40, "PLOT", "Ref Lev", false},
    {41, "PLOT", "Ref Pos", false},
    {42, "PLOT", "Point Div", false},
    {43, "PLOT", "Offset", false},
    {50, "LAN", "IP", true},
    {51, "LAN", "Subnet", true},
    {52, "LAN", "Gateway", true},
    {53, "LAN", "DNS", true},
    {60, "TEMPERATURE", "P1 Alarm Set Point", false},
    {61, "TEMPERATURE", "P2 Alarm Set Point", false},
    {62, "FAN CONTROL", "Work Mode", false},
    {70, "FREQ", "Period", false},
    {90, "SERVICE", "Factory Default", false},
    {91, "SERVICE", "Remote Service", false},
    {92, "SERVICE", "Software Update (UI)", false},
    {93, "SERVICE", "Firmware Update", false},
    {94, "SERVICE", "Turn Off Hardware", false},
};

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

void InitMenuNova(Works& w) {
  w.menuCount = kMenuItems;
  for (int i = 0; i < kMenuItems; ++i) {
    MenuItem& m = menuPar[i];
    m = MenuItem{};
    m.id = kItems[i].id;
    // snprintf cuts a text longer than 20 characters to fit the 21-byte field.
    snprintf(m.group, sizeof m.group, "%s", kItems[i].group);
    snprintf(m.subs[0].label, sizeof m.subs[0].label, "%s", kItems[i].label);
    m.subs[0].isAddress = kItems[i].address ? 1 : 0;
    m.subCount = 1;
  }
  InitLabels(w);
  FillErrorDescriptors(w);
}

// Out-of-range input wraps to an end: PrevMenuItem(0) and PrevMenuItem(40) give 30,
// NextMenuItem(30) and NextMenuItem(-1) give 0.
int PrevMenuItem(int item) { return (item <= 0 || item >= kMenuItems) ? kMenuItems - 1 : item - 1; }
int NextMenuItem(int item) { return (item < 0 || item >= kMenuItems - 1) ? 0 : item + 1; }

void LoadParameterMenu(Works& w, char* out, size_t n, int item, int sub) {
  if (!out || n == 0) return;
  // An item or sub-entry with no case, or a value outside its table, leaves out as the caller
  // passed it.
  switch (item) {
    case 0: snprintf(out, n, "%d", w.bankCount.load()); break;
    case 1: snprintf(out, n, "%s", OnOff(w.rxFilterMenu != 0)); break;
    case 2:
      if (sub == 0) snprintf(out, n, "%s", w.remoteMode ? "Remote" : "Local");
      break;
    // A press time of 1.5 shows as "1.5sec".
    case 3: snprintf(out, n, "%01.01fsec", TIME_LONG_PRESS.load()); break;
    case 4: {
      int i = w.saveScreenIdx;
      if (sub == 0 && i >= 0 && i < 5) snprintf(out, n, "%s", SaveScreenVal[i]);
      break;
    }
    case 5:
      if (sub == 0) snprintf(out, n, "%s", OnOff(w.enablePwrPeak == 1));
      break;
    case 6: snprintf(out, n, "%ims", TimerPeakSec.load()); break;
    case 7: snprintf(out, n, "%s", OnOff(w.autoTuneMode & 1)); break;
    case 8: {
      int i = w.attenuatorTune;
      // Accepts indices 0..4 of the five attenuator texts; the editor only steps 0..3.
      if (i >= 0 && i < 5) snprintf(out, n, "%sdB", AttVectStr[i]);
      break;
    }
    // A target of 1.5 shows as "1.50".
    case 9: snprintf(out, n, "%02.02f", w.SWRescAutoTune.load()); break;
    case 10: {
      int i = w.autoTuneMaxCicli;
      if (i >= 0 && i < 5) snprintf(out, n, "%s", SWRTimeout[i]);
      break;
    }
    // A negative byte means no tuner; the editor flips the sign bit to switch it.
    case 11: snprintf(out, n, "%s", w.atuInstalled < 0 ? "No" : "Yes"); break;
    case 12:
      if (sub == 0) snprintf(out, n, "%s", w.powerUnits ? "dBm" : "Watt");
      break;
    case 13:
      if (sub == 0) snprintf(out, n, "%s", w.tempMode ? "Fahrenheit" : "Celsius");
      break;
    case 14: snprintf(out, n, "%ddBm", w.RefLevelPlot.load()); break;
    case 15: snprintf(out, n, "%d", w.RefPosPlot.load()); break;
    case 16: snprintf(out, n, "%d", w.PointDivPlot.load()); break;
    case 17: snprintf(out, n, "%3.02fdBm", w.OffsetPlot.load()); break;
    case 18:
    case 19:
    case 20:
    case 21: {
      // Items 18..21 map to selections 0..3: IP, NetMask, Gateway, DNS.
      int sel = item - 18;
      LanAddress& a = LanAddressAt(sel);
      uint8_t o[4];
      for (int i = 0; i < 4; ++i) o[i] = a.octets[i].load(std::memory_order_relaxed);
      char text[20];
      SplitAddrInv(text, sizeof text, o);  // the text follows the octets being edited
      a.text.set(text);
      snprintf(out, n, "%s", text);
      // Neighbours are painted too: only the highlighted item selects its address.
      if (item == w.menuItem) LAN_sel = sel;
      break;
    }
    // The two escaped bytes are the UTF-8 degree sign; 45.5 shows as "45.50", the sign and "C".
    case 22: snprintf(out, n, "%02.02f\xC2\xB0""C", w.MaxTemperature.load()); break;
    case 23: snprintf(out, n, "%02.02f\xC2\xB0""C", w.MaxTemperature2.load()); break;
    case 24: {
      static const char* modes[3] = {"Hi Perf", "SSB", "DIG"};
      int m = w.fanMode;
      if (m >= 0 && m < 3) snprintf(out, n, "%s", modes[m]);
      break;
    }
    case 25: snprintf(out, n, "%dms", w.FreqPeriodTime.load()); break;
    case 26:
      if (sub == 0) snprintf(out, n, "%s", w.factoryDefaultArmed ? "Set Default" : "No Default");
      break;
    case 27:
      // Bits 0x02, 0x08 and 0x01 of the service flags are the same bits the editor toggles for
      // these three items.
      if (sub == 0) snprintf(out, n, "%s", OnOff(w.serviceFlags & 0x02));
      break;
    case 28:
      if (sub == 0) snprintf(out, n, "%s", OnOff(w.serviceFlags & 0x08));
      break;
    case 29:
      if (sub == 0) snprintf(out, n, "%s", OnOff(w.serviceFlags & 0x01));
      break;
    case 30: snprintf(out, n, "%s", OnOff(w.powerOffArmed != 0)); break;
    default: break;
  }
}
