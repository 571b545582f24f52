/*
 * Drives ModifyParameter, the menu's key handler, by setting the highlighted item in w->menuItem
 * and passing one key kind, then reading back what the key changed. Get and Set map an item number
 * to the Works field or global it edits, so the kSteps table can check steps, limits, wraps and
 * the return value for each item without touching the file system. The ParamEdit fixture gives
 * every test a fresh TestWorks over a TempRoot, with initSetup and InitMenuNova run and the UI
 * hooks reset. The other tests check what ENTER and the other keys set off: setup saves, factory
 * reset, use-mode checks, updates, queued commands and front-panel mailbox codes.
 */
#include "ui/param_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/hooks.h"
#include "core/lifecycle.h"
#include "core/screen_ids.h"
#include "core/setup.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "ui/lan_params.h"
#include "ui/menu.h"
#include "tuner/band_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tuner_hooks.h"
#include "ui/ui_hooks.h"

namespace {

// The value an item edits, as a number.
double Get(Works& w, int item) {
  // Items 2 and 18 to 21 have no case: item 2 is read through remoteMode where a test needs it,
  // and any other missing item reaches ADD_FAILURE, so a table row naming it fails instead of
  // passing silently.
  switch (item) {
    case 0: return w.bankCount;
    case 1: return w.rxFilterMenu;
    // Items 3 and 6 edit globals, not Works fields, so their values outlive the fixture's Works.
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
    // Items 27 to 29 each change their own bit of the same byte, so rows give whole-byte values:
    // item 27 on R from 0 gives 2 (bit 1), and item 29 on M from 2 gives 3 (bit 0 added, bit 1
    // kept).
    case 27:
    case 28:
    case 29: return w.serviceFlags;
    case 30: return w.powerOffArmed;
  }
  ADD_FAILURE() << "no accessor for item " << item;
  return 0;
}

// Each value is cast to its field's own type, so a row's double lands exactly as the handler would
// store it; only the real-valued fields take it unchanged.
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
    // atuInstalled is a signed byte: -128 is the sign bit alone, and setting that bit on 5 gives
    // 0x85, which reads back as 133 - 256 = -123.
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

// One key press on one item: the item is set to before, the key kind is pressed once, the field
// must then equal after within 1e-9 and ModifyParameter must return repeat.
struct StepCase {
  const char* what;
  int item;
  int kind;
  double before;
  double after;
  int repeat;
};

// Short names keep each table row on one line.
constexpr int P = kEditPlus, M = kEditMinus, L = kEditLeft, R = kEditRight;

// Some items step against their names: item 10 stores an index where a lower number is a longer
// timeout, so plus takes 3 to 2 and minus at 4 wraps to 0; item 7 keeps only the inverse of bit 0,
// so 2 becomes 1 and 3 becomes 0; item 8 steps up on minus too.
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
  // initSetup must run before InitMenuNova so the menu starts from the setup defaults; uiHooks is
  // reset so hooks from an earlier test cannot leak in, and Sleep becomes a no-op so handlers that
  // wait do not slow the run.
  void SetUp() override {
    initSetup(*w);
    InitMenuNova(*w);
    uiHooks = UiHooks{};
    uiHooks.Sleep = [](Works&, int) {};
  }
  void TearDown() override { uiHooks = UiHooks{}; }
  // The handler edits whatever menuItem names, so it is set before every call.
  int Key(int item, int kind) {
    w->menuItem = item;
    return ModifyParameter(*w, kind);
  }
  // TempRoot is declared before the Works, so it is built first and torn down last, around
  // everything the Works does to files.
  TempRoot root;
  TestWorks w;
};

}  // namespace

// Rows run in order on the same Works, so each row sets its own starting value instead of relying
// on the one before.
TEST_F(ParamEdit, StepsLimitsWrapsAndRepeat) {
  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(c.what);
    Set(*w, c.item, c.before);
    EXPECT_EQ(Key(c.item, c.kind), c.repeat);
    EXPECT_NEAR(Get(*w, c.item), c.after, 1e-9);
  }
  // Checked once after all rows: no stepping key in the table may have written the setup file.
  EXPECT_FALSE(root.exists("/opt/set/setup.txt")) << "stepping keys must not save";
}

// Shows that keys which save write the setup file at once, and that readSetup on a new Works reads
// those values back.
TEST_F(ParamEdit, EnterAndOtherKeysSaveTheSetupFile) {
  w->bankCount = 7;
  EXPECT_EQ(Key(0, kEditEnter), 0);
  EXPECT_NE(root.read("/opt/set/setup.txt").find("MAXbank: 7\n"), std::string::npos);
  w->SWRescAutoTune = 1.15;
  Key(9, kEditEnter);
  // The target SWR of 1.15 is saved as the integer 115, and reading it back gives 1.15 again
  // (checked below).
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

// With a non-zero sub-entry each listed item must ignore plus: its value, the service byte, the
// failed mark and the error list all stay as they were.
TEST_F(ParamEdit, ItemsThatIgnoreANonZeroSubEntry) {
  w->menuSub = 1;
  w->errorsMuted = 0;
  w->remoteFailed = 0;
  // Setup position 7 set to '0' makes item 2's checks fail on sub 0 (error 7 in
  // UseModeChecksThePrerequisites), so any error here would show the sub-entry was not ignored.
  w->setup->set(7, '0');  // item 2 on sub 0 would fail its checks and raise errors
  for (int item : {2, 5, 12, 13, 22, 23, 26, 27, 28, 29}) {
    SCOPED_TRACE(item);
    uint8_t flags = w->serviceFlags;
    double before = item == 2 ? w->remoteMode.load() : Get(*w, item);
    EXPECT_EQ(Key(item, kEditPlus), 0);
    EXPECT_EQ(item == 2 ? w->remoteMode.load() : Get(*w, item), before);
    EXPECT_EQ(w->serviceFlags, flags);
    EXPECT_EQ(w->remoteFailed, 0);
    EXPECT_EQ(ErrorCount(*w), 0);
  }
}

// ModifyIP wraps octets and the cursor: plus on 255 gives 0, minus on 0 gives 255, and each key
// returns the cursor, left from 0 moving it to 3 and right from 3 to 0.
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

// The 0x85 command byte must appear only once the item has been armed.
TEST_F(ParamEdit, PowerOffGoesStraightToTheFrontPanel) {
  w->powerOffArmed = 0;
  Key(30, kEditEnter);
  EXPECT_NE(w->tinyCmd, 0x85);
  w->powerOffArmed = 1;
  Key(30, kEditEnter);
  EXPECT_EQ(w->tinyCmd, 0x85);
}

namespace {
// Pops every queued command in order, so a call also empties the ring; FirmwareUpdateAndPeriod
// calls it first to start from an empty queue.
std::vector<int32_t> Queued(Works& w) {
  std::vector<int32_t> v;
  int32_t s;
  while (w.cmdRing.pop(s)) v.push_back(s);
  return v;
}
// The captureless hook lambdas read these globals, so each case sets them before its key.
int g_remoteCode = 0, g_audio = 0;
}  // namespace

// Builds state well beyond the defaults: a saved setup, tune memories for banks 0 and 5, band
// tables for all 20 banks and bank 19 memories for antennas 0 to 2 while bankCount is 9, six
// errors and a current band. Reset must then remove all of it, whatever the bank count.
TEST_F(ParamEdit, FactoryResetLeavesDefaultsAndEmptyMemories) {
  w->bankCount = 9;
  TIME_LONG_PRESS = 2.0;
  writeSetup(*w);
  // The first field is the valid flag, which reset must clear (checked below).
  w->tuneMemory[0][100] = TuneMemEntry{1, 1, 20, 30};
  ASSERT_TRUE(SaveTabAtu(*w, 0, 0));
  ASSERT_TRUE(SaveTabAtu(*w, 5, 0));
  ASSERT_TRUE(root.exists(TuneMemPath(0, 0)));
  // The band table of every bank and a tune memory of each antenna here and there,
  // whatever the bank count.
  for (int bank = 0; bank < 20; ++bank) root.write(BandTablePath(bank), "; bank\n");
  for (int antenna = 0; antenna < 3; ++antenna) root.write(TuneMemPath(19, antenna), "\n");
  w->errorsMuted = 0;
  const int temperatureErrors[] = {0, 2, 21, 22, 23, 24};
  for (int code : temperatureErrors) AddErrore(*w, code);
  ASSERT_EQ(ErrorCount(*w), 6);
  w->currentBand = 4;

  // Unarmed, ENTER must leave the files alone; plus arms the item, and only the next ENTER resets.
  Key(26, kEditEnter);  // not armed: nothing happens
  EXPECT_TRUE(root.exists(TuneMemPath(0, 0)));
  Key(26, kEditPlus);
  EXPECT_EQ(w->factoryDefaultArmed, 1);
  Key(26, kEditEnter);

  EXPECT_FALSE(root.exists(TuneMemPath(0, 0)));
  EXPECT_FALSE(root.exists(TuneMemPath(5, 0)));
  for (int bank = 0; bank < 20; ++bank) EXPECT_FALSE(root.exists(BandTablePath(bank))) << bank;
  for (int antenna = 0; antenna < 3; ++antenna) EXPECT_FALSE(root.exists(TuneMemPath(19, antenna))) << antenna;
  EXPECT_EQ(w->tuneMemory[0][100].valid, 0);
  EXPECT_EQ(w->bankCount, 3);
  EXPECT_NEAR(TIME_LONG_PRESS, 0.5, 1e-9);
  EXPECT_NE(root.read("/opt/set/setup.txt").find("MAXbank: 3\n"), std::string::npos);
  EXPECT_EQ(ErrorCount(*w), 0);
  EXPECT_EQ(w->currentBand, -1);  // the band is applied again on the next tick
  EXPECT_EQ(w->factoryDefaultArmed, 0);
}

// Item 2 only switches to remote mode when every check passes: the remote settings code must be 0,
// the audio check must report 1 and setup position 7 must hold '1'. Each failing check adds its
// own error and sets remoteFailed.
TEST_F(ParamEdit, UseModeChecksThePrerequisites) {
  w->errorsMuted = 0;
  // No transceiver or receiver parts in the program: the checks fail.
  w->remoteMode = 0;
  w->setup->set(7, '0');  // the EXT IO link is not running
  Key(2, kEditPlus);
  EXPECT_EQ(w->remoteMode, 0);
  EXPECT_EQ(w->remoteFailed, 1);
  EXPECT_TRUE(ExistError(*w, 5));
  EXPECT_TRUE(ExistError(*w, 6));
  EXPECT_TRUE(ExistError(*w, 7));  // the EXT IO run flag is not '1'

  struct Case {
    int a, audio;
    char runFlag;
    int remote;
    std::vector<int> errors;
  } cases[] = {
      {0, 1, '1', 1, {}},
      {2, 1, '1', 0, {20}},
      {3, 0, '1', 0, {9, 6}},
      {0, 1, '0', 0, {7}},
  };
  uiHooks.Find_Remote_Settings = [](Works&) { return g_remoteCode; };
  uiHooks.Get_AudioPAX = [](Works&) { return g_audio; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    // Codes 0 to 26 are cleared so each case counts only its own errors.
    for (int code = 0; code < 27; ++code) DeleteErrore(*w, code);
    g_remoteCode = c.a;
    g_audio = c.audio;
    w->setup->set(7, c.runFlag);
    w->remoteMode = 0;
    Key(2, kEditRight);
    EXPECT_EQ(w->remoteMode, c.remote);
    EXPECT_EQ(w->remoteFailed, c.remote ? 0 : 1);
    EXPECT_EQ(ErrorCount(*w), static_cast<int>(c.errors.size()));
    for (int e : c.errors) EXPECT_TRUE(ExistError(*w, e)) << e;
  }
  // Any key in remote mode goes back to local; with the receiver in use no checks.
  Key(2, kEditMinus);
  EXPECT_EQ(w->remoteMode, 0);
  // With setup position 46 at '1' and remote code 1, minus switches straight to mode 1, although
  // code 1 failed the checks above.
  w->setup->set(46, '1');
  g_remoteCode = 1;
  Key(2, kEditMinus);
  EXPECT_EQ(w->remoteMode, 1);
}

// Item 28 steps the 0x08 bit of serviceFlags, and bit 0x02 selects getpack2.sh over getpack.sh.
// ENTER is refused with notice bit 0x10 while ampStatus2 bit 0 or ampStatus4 bit 3 is set;
// otherwise it runs the script, keeps its error number and message, and reboots only on success.
TEST_F(ParamEdit, SoftwareUpdate) {
  strcpy(w->swVersion, "01.004");
  // Refused while transmitting or locked: nothing runs.
  w->serviceFlags = 0x08;
  w->ampStatus2 = 0x01;
  Key(28, kEditEnter);
  EXPECT_TRUE(w->noticeFlags & 0x10);
  EXPECT_TRUE(root.runner().History().empty());
  w->ampStatus2 = 0;
  w->ampStatus4 = 0x08;
  w->noticeFlags = 0;
  Key(28, kEditEnter);
  EXPECT_TRUE(w->noticeFlags & 0x10);
  w->ampStatus4 = 0;

  // Switched on: the marker is removed; no update available: nothing runs, no reboot.
  w->serviceFlags = 0;
  root.write("/opt/good", "");
  Key(28, kEditPlus);
  EXPECT_EQ(w->serviceFlags, 0x08);
  EXPECT_FALSE(root.exists("/opt/good"));
  w->updateAvailable = 0;
  Key(28, kEditEnter);
  EXPECT_TRUE(w->noticeFlags & 0x08);
  EXPECT_EQ(w->updateRunning, 0);

  // Available but the script fails: its error number is kept, no reboot.
  w->updateAvailable = 1;
  // The runner answers a command with the text of the file of that name under /sim/answers: here
  // TARQE 23 after the line "disk full" must give error 23 with that line as the message.
  root.write("/sim/answers/getpack.sh", "download\ndisk full\nTARQE     23\n");
  Key(28, kEditEnter);
  EXPECT_EQ(w->updateError, 23);
  EXPECT_EQ(w->updateMessage.get(), "disk full");
  EXPECT_EQ(root.runner().Reboots(), 0);

  // A script that is not installed: failure -1, said on the menu.
  std::filesystem::remove(root.path("/sim/answers/getpack.sh"));
  Key(28, kEditEnter);
  EXPECT_EQ(w->updateError, -1);
  EXPECT_EQ(root.runner().Reboots(), 0);

  // Available and the script succeeds: the marker goes, then the reboot.
  root.write("/sim/answers/getpack.sh", "download\nALLOK\n");
  root.write("/opt/good", "");
  root.runner().ClearHistory();
  Key(28, kEditEnter);
  EXPECT_EQ(w->updateError, 0);
  EXPECT_EQ(root.runner().Reboots(), 1);
  EXPECT_FALSE(root.exists("/opt/good"));
  const auto ran = root.runner().History();
  const auto script = std::find(ran.begin(), ran.end(), "/opt/PaxIon/getpack.sh");
  EXPECT_NE(script, ran.end());
  // The search starts at the script's entry, so the reboot must come after it in the history, not
  // before.
  EXPECT_NE(std::find(script, ran.end(), "/sbin/reboot"), ran.end()) << "the reboot after the script";
  EXPECT_TRUE(w->noticeFlags & 0x08);

  // The remote-service variant succeeds: reboot.
  w->serviceFlags = 0x08 | 0x02;
  root.write("/sim/answers/getpack2.sh", "ok\nALLOK\n");
  Key(28, kEditEnter);
  EXPECT_EQ(w->updateError, 0);
  EXPECT_EQ(root.runner().Reboots(), 2);

  // Switched off, ENTER clears the update message flag.
  Key(28, kEditMinus);
  Key(28, kEditEnter);
  EXPECT_FALSE(w->noticeFlags & 0x08);
}

// On item 29, ENTER with the line bit clear clears bit 2; with it set ENTER queues 30, unless
// ampStatus2 refuses with notice 0x10. ENTER on item 25 queues the period over ten (120 gives 12)
// and saves 120.
TEST_F(ParamEdit, FirmwareUpdateAndPeriod) {
  Queued(*w);
  w->serviceFlags = 0x04;
  Key(29, kEditEnter);  // line not set: the service bit 2 is cleared
  EXPECT_EQ(w->serviceFlags, 0);
  Key(29, kEditPlus);
  Key(29, kEditEnter);
  EXPECT_EQ(Queued(*w), std::vector<int32_t>{30});
  w->ampStatus2 = 1;
  Key(29, kEditEnter);
  EXPECT_TRUE(Queued(*w).empty());
  EXPECT_TRUE(w->noticeFlags & 0x10);

  w->FreqPeriodTime = 120;
  Key(25, kEditEnter);
  EXPECT_EQ(Queued(*w), std::vector<int32_t>{12});
  EXPECT_NE(root.read("/opt/set/setup.txt").find("FreqPeriodTime: 120\n"), std::string::npos);
}

// ENTER on the fan item forces the fan on and saves the mode.
TEST_F(ParamEdit, FanModeEnterForcesTheFanAndSaves) {
  w->fanMode = 2;
  w->fanForce = 0;
  Key(24, kEditEnter);
  EXPECT_EQ(w->fanForce, 1);
  EXPECT_NE(root.read("/opt/set/setup.txt").find("FANmode: 2\n"), std::string::npos);
}

// ENTER on the filter item opens or closes the filter page; on the use-mode item it
// starts or stops the remote group (switches saved, front panel told) as the mode says.
TEST_F(ParamEdit, FilterAndUseModeEnter) {
  // Filters flag set and cleared by ENTER per rxFilterMenu: menu 1 sets it and the statusB
  // background, menu 0 clears it and calls SetWorkImg once. MemoryTable is set in both cases to
  // show other flags are kept.
  struct FilterCase {
    int menu;
    uint8_t flagsBefore, flagsAfter;
    const char* background;
    int workImages;
  } filters[] = {{1, 0, pageflag::Filters, "statusB", 0}, {0, pageflag::Filters, 0, "", 1}};
  // Static so the captureless SetWorkImg lambda can count its calls.
  static int workImages;
  tunerHooks.SetWorkImg = [](Works&) { ++workImages; };
  for (const auto& c : filters) {
    SCOPED_TRACE(c.menu);
    workImages = 0;
    w->bgImage.set("");
    w->rxFilterMenu = c.menu;
    w->statusFlags = c.flagsBefore | pageflag::MemoryTable;
    Key(1, kEditEnter);
    EXPECT_EQ(w->statusFlags, c.flagsAfter | pageflag::MemoryTable);
    EXPECT_EQ(w->bgImage.get(), c.background);
    EXPECT_EQ(workImages, c.workImages);
  }
  tunerHooks = {};

  // The real DeleteErrore is hooked in so stopping the remote group can clear that group's errors.
  coreHooks.DeleteErrore = DeleteErrore;
  // Empties the mailbox first, so each case's take() sees only the code its own key sent.
  ASSERT_EQ(w->tinyPending.take(), 0);  // this thread serves the front-panel mailbox
  w->errorsMuted = 0;
  using namespace setuppos;
  struct UseCase {
    int mode;
    char switches;
    uint8_t panel;
  } uses[] = {{1, '1', kTinyRemoteOn}, {0, '0', kTinyRemoteOff}};
  for (const auto& c : uses) {
    SCOPED_TRACE(c.mode);
    // Each code is deleted before it is added, so every case starts with all four group errors
    // present exactly once.
    for (int code : {errcode::AudioRead, errcode::AudioWrite, errcode::RemoteUsb, errcode::RemoteCat}) {
      DeleteErrore(*w, code);
      AddErrore(*w, code);
    }
    w->remoteMode = c.mode;
    w->remoteFailed = 1;
    Key(2, kEditEnter);
    for (int pos : {EnableWrite, EnableRead, EnableCAT, EnableFFT}) EXPECT_EQ(w->setup->at(pos), c.switches) << pos;
    const std::string saved = root.read("/opt/set/setup.txt");
    for (const char* key : {"EnableRead: ", "EnableWrite: ", "EnableCAT: ", "EnableFFT: "})
      EXPECT_NE(saved.find(key + std::string(1, c.switches) + "\n"), std::string::npos) << key;
    EXPECT_EQ(w->tinyPending.take(), c.panel);
    // Starting clears the failed mark and keeps the errors; stopping clears the
    // group's errors.
    EXPECT_EQ(w->remoteFailed, c.mode ? 0 : 1);
    EXPECT_EQ(ErrorCount(*w), c.mode ? 4 : 0);
  }
  // Position WebSocket stays '1' after the group is stopped.
  EXPECT_EQ(w->setup->at(WebSocket), '1');  // the server started with the group stays
  coreHooks = {};
}
