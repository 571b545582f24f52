#include "ui/param_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "amp/errors.h"
#include "core/setup.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "ui/lan_params.h"
#include "ui/menu.h"
#include "ui/ui_hooks.h"

namespace {

// The value an item edits, as a number.
double Get(Works& w, int item) {
  switch (item) {
    case 0: return w.bankCount;
    case 1: return w.rxFilterMenu;
    case 3: return TIME_LONG_PRESS;
    case 4: return w.saveScreenIdx;
    case 5: return w.enablePwrPeak;
    case 6: return TimerPeakSec;
    case 7: return w.autoTuneMode;
    case 8: return w.attenuatorTune;
    case 9: return w.SWRescAutoTune;
    case 10: return w.autoTuneMaxCicli;
    case 11: return w.atuInstalled;
    case 12: return w.powerUnits;
    case 13: return w.tempMode;
    case 14: return w.RefLevelPlot;
    case 15: return w.RefPosPlot;
    case 16: return w.PointDivPlot;
    case 17: return w.OffsetPlot;
    case 22: return w.MaxTemperature;
    case 23: return w.MaxTemperature2;
    case 24: return w.fanMode;
    case 25: return w.FreqPeriodTime;
    case 26: return w.factoryDefaultArmed;
    case 27:
    case 28:
    case 29: return w.serviceFlags;
    case 30: return w.powerOffArmed;
  }
  ADD_FAILURE() << "no accessor for item " << item;
  return 0;
}

void Set(Works& w, int item, double v) {
  switch (item) {
    case 0: w.bankCount = static_cast<int>(v); return;
    case 1: w.rxFilterMenu = static_cast<int>(v); return;
    case 3: TIME_LONG_PRESS = v; return;
    case 4: w.saveScreenIdx = static_cast<int>(v); return;
    case 5: w.enablePwrPeak = static_cast<int>(v); return;
    case 6: TimerPeakSec = static_cast<int>(v); return;
    case 7: w.autoTuneMode = static_cast<int>(v); return;
    case 8: w.attenuatorTune = static_cast<int>(v); return;
    case 9: w.SWRescAutoTune = v; return;
    case 10: w.autoTuneMaxCicli = static_cast<int>(v); return;
    case 11: w.atuInstalled = static_cast<int8_t>(v); return;
    case 12: w.powerUnits = static_cast<int>(v); return;
    case 13: w.tempMode = static_cast<int>(v); return;
    case 14: w.RefLevelPlot = static_cast<int>(v); return;
    case 15: w.RefPosPlot = static_cast<int>(v); return;
    case 16: w.PointDivPlot = static_cast<int>(v); return;
    case 17: w.OffsetPlot = v; return;
    case 22: w.MaxTemperature = v; return;
    case 23: w.MaxTemperature2 = v; return;
    case 24: w.fanMode = static_cast<int>(v); return;
    case 25: w.FreqPeriodTime = static_cast<int>(v); return;
    case 26: w.factoryDefaultArmed = static_cast<int>(v); return;
    case 27:
    case 28:
    case 29: w.serviceFlags = static_cast<uint8_t>(v); return;
    case 30: w.powerOffArmed = static_cast<int>(v); return;
  }
  ADD_FAILURE() << "no accessor for item " << item;
}

struct StepCase {
  const char* what;
  int item;
  int kind;
  double before;
  double after;
  int repeat;
};

constexpr int P = kEditPlus, M = kEditMinus, L = kEditLeft, R = kEditRight;

const StepCase kSteps[] = {
    {"banks plus wraps 20 -> 2", 0, P, 20, 2, 0},
    {"banks minus wraps 2 -> 20", 0, M, 2, 20, 0},
    {"banks plus", 0, P, 5, 6, 0},
    {"rx filter toggles on left", 1, L, 0, 1, 0},
    {"long press plus at 4.95 stops at 5.0", 3, P, 4.95, 5.0, 0},
    {"long press minus at 0.35 stops at 0.3", 3, M, 0.35, 0.3, 0},
    {"long press plus", 3, P, 0.5, 0.6, 0},
    {"saver plus wraps 4 -> 0", 4, P, 4, 0, 0},
    {"saver minus stays at 0", 4, M, 0, 0, 0},
    {"saver left changes nothing", 4, L, 2, 2, 0},
    {"peak toggles", 5, R, 1, 0, 0},
    {"release plus stops at 5000", 6, P, 4995, 5000, 1},
    {"release minus stops at 0", 6, M, 5, 0, 1},
    {"enable tune from 2 (bit 0 clear)", 7, P, 2, 1, 0},
    {"enable tune from 3 (bit 0 set)", 7, M, 3, 0, 0},
    {"attenuator minus also steps up", 8, M, 2, 3, 0},
    {"attenuator wraps 3 -> 0", 8, R, 3, 0, 0},
    {"target SWR 0 -> 1.00", 9, P, 0, 1.0, 1},
    {"target SWR 1.00 -> 0", 9, M, 1.0, 0, 1},
    {"target SWR 1.01 -> 1.00 (no drift)", 9, M, 1.01, 1.0, 1},
    {"target SWR stops at 10", 9, P, 10.0, 10.0, 1},
    {"target SWR left changes nothing", 9, L, 1.5, 1.5, 1},
    {"timeout minus wraps 5sec -> 25sec", 10, M, 4, 0, 0},
    {"timeout plus stays at 25sec", 10, P, 0, 0, 0},
    {"timeout plus = longer", 10, P, 3, 2, 0},
    {"ATU sign bit off", 11, P, -128, 0, 0},
    {"ATU sign bit on, low bits kept", 11, L, 5, -123, 0},
    {"power unit", 12, M, 0, 1, 0},
    {"temperature unit", 13, R, 1, 0, 0},
    {"ref level plus", 14, P, 90, 100, 1},
    {"ref level plus stops at 100", 14, P, 100, 100, 1},
    {"ref level minus stops at -300", 14, M, -300, -300, 1},
    {"ref pos plus stops at 10", 15, P, 10, 10, 0},
    {"ref pos minus stops at 0", 15, M, 0, 0, 0},
    {"point div 2 -> 5", 16, P, 2, 5, 1},
    {"point div 20 stays", 16, P, 20, 20, 1},
    {"point div 5 -> 2", 16, M, 5, 2, 1},
    {"point div 1 stays", 16, M, 1, 1, 1},
    {"offset plus", 17, P, 0.2, 0.3, 1},
    {"offset stops at 200", 17, P, 200, 200, 1},
    {"offset minus stops at -200", 17, M, -200, -200, 1},
    {"P1 plus", 22, P, 50.0, 50.1, 1},
    {"P1 plus held by MaxTempAllowed", 22, P, 75.0, 75.0, 1},
    {"P2 minus held at 20", 23, M, 20.0, 20.0, 1},
    {"fan plus 0 -> 1", 24, P, 0, 1, 0},
    {"fan plus 2 -> 0", 24, P, 2, 0, 0},
    {"fan minus 0 -> 2", 24, M, 0, 2, 0},
    {"period plus", 25, P, 10, 20, 1},
    {"period plus stops above 9999", 25, P, 10000, 10000, 1},
    {"period minus stops at 10", 25, M, 10, 10, 1},
    {"period left does nothing", 25, L, 50, 50, 0},
    {"factory armed", 26, P, 0, 1, 0},
    {"remote service bit 1", 27, R, 0, 2, 0},
    {"firmware line bit 0", 29, M, 2, 3, 0},
    {"power off armed", 30, L, 0, 1, 0},
};

class ParamEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    initSetup(*w);
    InitMenuNova(*w);
    uiHooks = UiHooks{};
    uiHooks.Sleep = [](Works&, int) {};
  }
  void TearDown() override { uiHooks = UiHooks{}; }
  int Key(int item, int kind) {
    w->menuItem = item;
    return ModifyParameter(*w, kind);
  }
  TempRoot root;
  TestWorks w;
};

}  // namespace

TEST_F(ParamEdit, StepsLimitsWrapsAndRepeat) {
  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(c.what);
    Set(*w, c.item, c.before);
    EXPECT_EQ(Key(c.item, c.kind), c.repeat);
    EXPECT_NEAR(Get(*w, c.item), c.after, 1e-9);
  }
  EXPECT_FALSE(root.exists("/opt/set/setup.txt")) << "stepping keys must not save";
}

TEST_F(ParamEdit, EnterAndOtherKeysSaveTheSetupFile) {
  w->bankCount = 7;
  EXPECT_EQ(Key(0, kEditEnter), 0);
  EXPECT_NE(root.read("/opt/set/setup.txt").find("MAXbank: 7\n"), std::string::npos);
  w->SWRescAutoTune = 1.15;
  Key(9, kEditEnter);
  EXPECT_NE(root.read("/opt/set/setup.txt").find("SWRescAutoTune: 115\n"), std::string::npos);
  TimerPeakSec = 1230;
  Key(6, kEditLeft);  // any key other than plus and minus saves this item
  EXPECT_NE(root.read("/opt/set/setup.txt").find("Peak_Time: 1230\n"), std::string::npos);
  // Saved values come back after a restart.
  TestWorks again;
  readSetup(*again);
  EXPECT_EQ(again->bankCount, 7);
  EXPECT_NEAR(again->SWRescAutoTune, 1.15, 1e-9);
}

TEST_F(ParamEdit, ItemsThatIgnoreANonZeroSubEntry) {
  w->menuSub = 1;
  for (int item : {2, 5, 12, 13, 22, 23, 26, 27, 28, 29}) {
    SCOPED_TRACE(item);
    uint8_t flags = w->serviceFlags;
    double before = item == 2 ? w->remoteMode.load() : Get(*w, item);
    EXPECT_EQ(Key(item, kEditPlus), 0);
    EXPECT_EQ(item == 2 ? w->remoteMode.load() : Get(*w, item), before);
    EXPECT_EQ(w->serviceFlags, flags);
  }
}

TEST_F(ParamEdit, AddressOctetsAndCursor) {
  uint8_t o[4] = {10, 0, 0, 255};
  EXPECT_EQ(ModifyIP(kEditPlus, 3, o), 3);
  EXPECT_EQ(o[3], 0);
  EXPECT_EQ(ModifyIP(kEditMinus, 1, o), 1);
  EXPECT_EQ(o[1], 255);
  EXPECT_EQ(ModifyIP(kEditLeft, 0, o), 3);
  EXPECT_EQ(ModifyIP(kEditRight, 3, o), 0);

  // The highlighted item edits its own address even after the strip painted others.
  for (auto& x : NetMask.octets) x = 255;
  CntNetMask = 3;
  w->menuItem = 19;
  char b[32];
  LoadParameterMenu(*w, b, sizeof b, 20, 0);  // next item painted after the current one
  LoadParameterMenu(*w, b, sizeof b, 18, 0);
  EXPECT_EQ(Key(19, kEditPlus), 1);
  EXPECT_EQ(NetMask.octets[3], 0);
  EXPECT_EQ(NetMask.text.get(), "255.255.255.0");
  EXPECT_EQ(Key(19, kEditLeft), 1);
  EXPECT_EQ(CntNetMask, 2);
}

TEST_F(ParamEdit, PowerOffGoesStraightToTheFrontPanel) {
  w->powerOffArmed = 0;
  Key(30, kEditEnter);
  EXPECT_NE(w->tinyCmd, 0x85);
  w->powerOffArmed = 1;
  Key(30, kEditEnter);
  EXPECT_EQ(w->tinyCmd, 0x85);
}
