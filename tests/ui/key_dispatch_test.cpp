/*
 * Drives DecodeTasto, the key handler, through a fixture that empties the UI, tuner and painter
 * hooks and fills the setup record with '0'. The fixture then loads the error descriptors, the
 * menu and the antenna table of bank 0 before each test. Press passes a zero mask and Hold passes
 * the key's long-press bit. A nonzero return asks for auto-repeat. The tests read the results back
 * from w: the screen and page flags, the commands queued on w.cmdRing, the menu labels and the
 * files written under the temporary root. A final test checks, from a painter thread, that a frame
 * never mixes two pages.
 */
#include "ui/key_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "amp/errors.h"
#include "core/screen_ids.h"
#include "core/setup.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "tuner/band_table.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"
#include "ui/button_bar.h"
#include "ui/labels.h"
#include "ui/menu.h"
#include "ui/ui_hooks.h"

namespace {

using V = std::vector<int>;
// The index is the key number 1..6, so entry 0 is unused and key k uses bit k-1.
constexpr int kLong[7] = {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20};  // mask of a long press per key

int g_workImages = 0;      // main-screen pictures restored

class DispatchTest : public ::testing::Test {
 protected:
  // With bankCount 3, the bank, copy and reset cursors wrap after 2. With interfaceType 1, command
  // 9 is part of the reset sequence.
  DispatchTest() {
    tunerHooks = {};
    tunerHooks.Sleep = [](int) {};
    g_workImages = 0;
    uiHooks = UiHooks{};
    uiHooks.Sleep = [](Works&, int) {};
    pagePainters.SetWorkImgLocked = [](Works&) { ++g_workImages; };
    works->setup->fill('0');
    FillErrorDescriptors(w);
    InitMenuNova(w);
    InitTabAntenna(w, 0);
    w.bankCount = 3;
    w.autoTuneMode = 1;
    w.ampBypassed = 0;
    w.errorsMuted = 0;
    w.interfaceType = 1;
    // The ring is emptied last, so Queued in a test sees only the commands sent by that test's
    // keys.
    w.cmdRing.clear();
  }
  ~DispatchTest() override {
    uiHooks = UiHooks{};
    pagePainters = {};
  }

  V Queued() {
    V out;
    int32_t s;
    while (w.cmdRing.pop(s)) out.push_back(s);
    return out;
  }
  // The return value is DecodeTasto's, and a nonzero value asks for auto-repeat.
  int Press(int key) { return DecodeTasto(w, key, 0); }
  int Hold(int key) { return DecodeTasto(w, key, kLong[key]); }
  std::string Label(int screen, int slot) { return Novamenu.copy(screen).labels[slot]; }

  TempRoot root;
  TestWorks works;
  Works& w = *works;
};

// Every screen change the keys make: from, key, long press, preparation, to.
TEST_F(DispatchTest, ScreenTransitions) {
  // prep runs after the common reset of the loop, so each case sets only the one flag it needs.
  struct Case {
    int from, key;
    bool hold;
    std::function<void(Works&)> prep;
    int to;
  };
  auto none = [](Works&) {};
  const Case cases[] = {
      {scr::Main, 5, false, none, scr::MenuList},
      {scr::Main, 4, false, none, scr::Tuner},
      {scr::Main, 4, true, none, scr::Tuner},
      {scr::Main, 1, true, none, scr::MemoryTable},
      {scr::Main, 6, true, none, scr::StatusInfo},
      {scr::MenuList, 1, false, none, scr::Main},
      {scr::MenuList, 1, false, [](Works& w) { w.serviceFlags = 0x08; }, scr::MenuList},  // update running
      {scr::MenuList, 6, false, none, scr::MenuEdit},
      {scr::MenuEdit, 6, false, none, scr::MenuList},
      {scr::MenuEdit, 6, false, [](Works& w) { w.statusFlags = pageflag::MemoryTable; }, scr::MemoryTable},
      {scr::MenuEdit, 6, false, [](Works& w) { w.statusFlags = pageflag::Filters; }, scr::Filters},
      {scr::MenuEdit, 6, false, [](Works& w) { w.serviceFlags = 0x08; }, scr::MenuEdit},
      {scr::MenuEdit, 1, false, none, scr::MenuEdit},
      {scr::Tuner, 1, false, none, scr::Main},
      {scr::Tuner, 1, false, [](Works& w) { w.tuneState = 1; }, scr::Tuner},  // a tune runs
      {scr::Tuner, 6, false, none, scr::ManualTune},
      {scr::Tuner, 6, false, [](Works& w) { w.autoTuneMode = 0; }, scr::Tuner},
      {scr::ManualTune, 1, false, none, scr::SaveTune},
      {scr::ManualTune, 1, true, none, scr::ManualTune},  // mode step instead
      {scr::SaveTune, 1, false, none, scr::Main},
      {scr::SaveTune, 6, false, none, scr::Tuner},
      {scr::MemoryTable, 1, false, none, scr::Main},
      {scr::MemoryTable, 6, false, none, scr::BandEdit},
      {scr::MemoryTable, 5, false, none, scr::MemoryUtil},
      {scr::BandEdit, 1, false, none, scr::MemoryTable},
      {scr::MemoryUtil, 1, false, none, scr::MemoryTable},
      {scr::MemoryUtil, 2, false, none, scr::CopyBank},
      {scr::MemoryUtil, 3, false, none, scr::ResetBank},
      {scr::CopyBank, 1, false, none, scr::MemoryTable},
      {scr::CopyBank, 6, false, none, scr::MemoryTable},
      {scr::ResetBank, 1, false, none, scr::MemoryTable},
      {scr::ResetBank, 6, false, none, scr::MemoryTable},
      {scr::Filters, 1, false, [](Works& w) { w.statusFlags = pageflag::Filters; }, scr::Main},
      {scr::StatusInfo, 1, false, [](Works& w) { w.statusFlags = pageflag::StatusInfo; }, scr::Main},
  };
  // All cases share one w, so the fields any case may touch are reset before each key.
  for (const Case& c : cases) {
    w.screen = c.from;
    w.statusFlags = 0;
    w.serviceFlags = 0;
    w.tuneState = 0;
    w.autoTuneMode = 1;
    w.manualTune = 0;
    w.noticeFlags = keyflag::SecondFunction;
    c.prep(w);
    c.hold ? Hold(c.key) : Press(c.key);
    EXPECT_EQ(w.screen, c.to) << "from " << c.from << " key " << c.key << (c.hold ? " long" : "");
    // Every key ends the "second function" notice, whatever screen it was pressed on.
    EXPECT_EQ(w.noticeFlags & keyflag::SecondFunction, 0) << "from " << c.from << " key " << c.key;
  }
}

// Only the L/C steps of the manual-tune screen and the edit keys of the menu editor
// ask for repeats, and only when held.
TEST_F(DispatchTest, AutoRepeatOnlyOnStepAndEditKeys) {
  for (int screen = 0; screen < scr::Count; ++screen) {
    for (int key = 1; key <= 6; ++key) {
      for (bool hold : {false, true}) {
        w.screen = screen;
        w.statusFlags = 0;
        // With C and L both at 100, a step in either direction is possible, so no step is refused
        // at a bound.
        w.tuneValue = EncodeL(EncodeC(0, 100), 100);
        w.enableDebug = 0;
        w.menuItem = 6;  // an item whose editor repeats on every key
        const int r = hold ? Hold(key) : Press(key);
        const bool step = screen == scr::ManualTune && key >= 2 && key <= 5;
        const bool editKey = screen == scr::MenuEdit && key >= 2 && key <= 5;
        // The edit keys repeat on a short press as well, because item 6 repeats on every key.
        const bool expectRepeat = (step && hold) || editKey;
        EXPECT_EQ(r != 0, expectRepeat) << "screen " << screen << " key " << key << (hold ? " long" : "");
      }
    }
  }
  // The commands queued by the loop are thrown away.
  Queued();
}

TEST_F(DispatchTest, EditKeysReachTheParameterEditor) {
  w.screen = scr::MenuEdit;
  w.menuItem = 0;  // Max Banks Number
  w.noticeFlags = keyflag::SecondFunction;
  w.bankCount = 20;
  // Bank count runs 2..20. Plus wraps from 20 to 2, and minus from 2 back to 20.
  EXPECT_EQ(Hold(5), 0);  // plus wraps 20 -> 2, no repeat for this item
  EXPECT_EQ(w.bankCount, 2);
  Press(4);
  EXPECT_EQ(w.bankCount, 20);
  EXPECT_EQ(w.noticeFlags, 0);
  w.menuItem = 6;  // Release Time repeats on every key
  TimerPeakSec = 100;
  EXPECT_NE(Hold(5), 0);
  // Each step of Release Time adds 10 to the global TimerPeakSec, so 100 becomes 110.
  EXPECT_EQ(TimerPeakSec, 110);
  EXPECT_NE(Hold(4), 0);
  EXPECT_NE(Hold(2), 0);
  EXPECT_EQ(Press(6), 0);  // ENTER saves and returns to the list
  EXPECT_EQ(w.screen, scr::MenuList);
  // ENTER writes setup.txt, and the Peak_Time entry shows up in it.
  EXPECT_NE(root.read("/opt/set/setup.txt").find("Peak_Time"), std::string::npos);
}

TEST_F(DispatchTest, ScreenSaverWakeOnlyWakes) {
  w.screenSaverOn = 1;
  w.screen = scr::Main;
  w.lastKeyTime = 0;
  // On the screen saver the first key only wakes the screen. The screen stays, the key time is
  // stamped, the main picture is restored once and no command is sent.
  EXPECT_EQ(Hold(4), 0);
  EXPECT_EQ(w.screenSaverOn, 0);
  EXPECT_EQ(w.screen, scr::Main);
  EXPECT_GT(w.lastKeyTime, 0);
  EXPECT_EQ(g_workImages, 1);
  EXPECT_TRUE(Queued().empty());
  // The memory page open when the saver started comes back as it was.
  w.screenSaverOn = 1;
  w.screen = scr::MemoryTable;
  w.statusFlags = pageflag::MemoryTable;
  Press(1);
  EXPECT_EQ(w.screen, scr::MemoryTable);
  EXPECT_EQ(w.statusFlags, pageflag::MemoryTable);
  // The page flag survives the wake, and the background becomes that page's "statusB" picture.
  EXPECT_EQ(w.bgImage.get(), "statusB");
}

TEST_F(DispatchTest, InAttWhileReceivingCyclesThroughStandBy) {
  w.frequency = 7100000;
  const int selects[] = {1, 2, 3, 4, 0};
  // While receiving, each step queues 14. Entering stand-by at select 4 queues 20 instead, and
  // leaving it queues 14 and 19.
  const V queues[] = {{14}, {14}, {14}, {20}, {14, 19}};
  for (int i = 0; i < 5; ++i) {
    Press(2);
    EXPECT_EQ(w.attenuatorSelect, selects[i]) << i;
    EXPECT_EQ(Queued(), queues[i]) << i;
    // The test stands in for the amplifier's confirmation, so the next step leaves stand-by.
    if (selects[i] == 4) w.ampBypassed = 1;  // the amplifier confirms stand-by
  }
  EXPECT_EQ(w.attenuatorIndex, 0);
  // 7100000 lies in the 40m row, and that row of antenna.txt is written back with the new
  // attenuator.
  EXPECT_NE(root.read("/opt/set/antenna.txt").find("40m 7000000 7300000 1 1 0 0"), std::string::npos);
}

TEST_F(DispatchTest, InAttWhileTransmittingSkipsStandBy) {
  w.ampStatus2 = 1;
  // While transmitting, the cycle goes 1, 2, 3, 0 and skips stand-by at 4.
  const int selects[] = {1, 2, 3, 0};
  for (int s : selects) {
    Press(2);
    EXPECT_EQ(w.attenuatorSelect, s);
    EXPECT_EQ(Queued(), (V{14}));
  }
  // In stand-by the key is refused while transmitting: error 17, nothing changes.
  w.ampBypassed = 1;
  w.attenuatorSelect = 4;
  Press(2);
  EXPECT_EQ(ExistError(w, 17), 1);
  EXPECT_EQ(w.attenuatorSelect, 4);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Hold(2), 0);  // long press: nothing
  EXPECT_EQ(w.attenuatorSelect, 4);
}

TEST_F(DispatchTest, MemWhileTransmittingIsLockedUntilTheNextKey) {
  w.bank = 1;
  // ampStatus2 of 1 or 4 each mean transmitting. Either one locks the MEM key, and the bank stays
  // put.
  for (uint8_t st2 : {uint8_t{1}, uint8_t{4}}) {
    w.ampStatus2 = st2;
    Press(1);
    EXPECT_EQ(w.bank, 1);
    EXPECT_EQ(w.noticeFlags & keyflag::Locked, keyflag::Locked);
  }
  w.ampStatus2 = 0;
  w.ampStatus4 = 8;  // the amplifier's lock bit
  Press(1);
  EXPECT_EQ(w.bank, 1);
  Press(3);  // any other key clears the message
  EXPECT_EQ(w.noticeFlags & keyflag::Locked, 0);
  w.ampStatus4 = 0;
  Press(1);
  // With bankCount 3 the bank cycles 1, 2, 0. Each change is written to setup.txt under NumBanco.
  EXPECT_EQ(w.bank, 2);
  Press(1);
  EXPECT_EQ(w.bank, 0);  // wraps at bankCount
  EXPECT_NE(root.read("/opt/set/setup.txt").find("NumBanco"), std::string::npos);
}

TEST_F(DispatchTest, MainScreenKeysFirstCloseTheStatusPage) {
  // While the status page is open, keys 1..5 only close it. They change no antenna or attenuator
  // and queue nothing.
  for (int key : {1, 2, 3, 4, 5}) {
    w.screen = scr::Main;
    w.statusFlags = pageflag::StatusInfo;
    w.antennaIndex = 0;
    w.attenuatorSelect = 0;
    Press(key);
    EXPECT_EQ(w.statusFlags, 0) << key;
    EXPECT_EQ(w.screen, scr::Main) << key;
    EXPECT_EQ(w.antennaIndex, 0) << key;
    EXPECT_EQ(w.attenuatorSelect, 0) << key;
  }
  EXPECT_TRUE(Queued().empty());
  // With no page left open, EscFromStatus returns 0.
  EXPECT_EQ(EscFromStatus(w), 0);
}

TEST_F(DispatchTest, MainScreenCyclesStayInRange) {
  w.antennaIndex = 2;
  Press(3);
  // Three antennas, so index 2 wraps to 0, and the change is sent as command 7.
  EXPECT_EQ(w.antennaIndex, 0);
  EXPECT_EQ(Queued(), (V{7}));
  w.viewType = 5;
  Press(6);
  EXPECT_EQ(w.viewType, 1);
  EXPECT_EQ(w.meterPeakReset, 1);
  // An out-of-range view type goes back to 1, just as 5 wraps to 1.
  w.viewType = 9;  // garbage from a file
  Press(6);
  EXPECT_EQ(w.viewType, 1);
  EXPECT_NE(root.read("/opt/set/setup.txt").find("ViewType"), std::string::npos);

  w.enableDebug = 1;
  Hold(6);
  EXPECT_EQ(w.statusFlags, pageflag::StatusInfo);
  EXPECT_EQ(w.bgImage.get(), "status");
  // With debug enabled, long key 6 opens the status page, and slot 5 of its upper row shows "SET
  // 0att".
  EXPECT_EQ(Label(scr::StatusInfo, Upper(5)), "SET 0att");
}

TEST_F(DispatchTest, ResetMachineQueueOrder) {
  w.screen = scr::Tuner;
  w.interfaceType = 1;
  Hold(6);
  // The reset sequence is queued in this order. With interfaceType 0 the same sequence is sent
  // without 9.
  EXPECT_EQ(Queued(), (V{17, 13, 9, 22, 19, 21, 7, 14}));
  w.interfaceType = 0;
  Hold(6);
  EXPECT_EQ(Queued(), (V{17, 13, 22, 19, 21, 7, 14}));
  // An error waiting for its reset takes the key instead.
  AddErrore(w, 0);
  w.errorFlags = errstate::ResetPending;
  w.fineTuneRequested = 1;
  Hold(6);
  EXPECT_EQ(w.fineTuneRequested, 0);
  EXPECT_NE(Queued(), (V{17, 13, 22, 19, 21, 7, 14}));
}

TEST_F(DispatchTest, TunerKeys) {
  w.screen = scr::Tuner;
  w.noticeFlags = 0xFF;
  Press(1);  // no tune: back, keeping only the flags the page does not own
  // 0xFF becomes 0x8C, so the bits 0x73 belong to the page or to the end of the key.
  EXPECT_EQ(w.noticeFlags, 0x8C);  // 0x01 goes at the end of every key

  w.screen = scr::Tuner;
  w.noticeFlags = 0;
  w.atuBypassed = 1;
  Press(2);
  EXPECT_EQ(w.noticeFlags, keyflag::BypassActive);
  w.autoTuneMode = 0;
  Press(4);
  EXPECT_EQ(w.noticeFlags & keyflag::TuneNotEnabled, keyflag::TuneNotEnabled);
  w.autoTuneMode = 1;
  // With automatic tune enabled, key 4 toggles the bypass. Going into bypass queues 39, the link
  // state that PrepareTuneWord turns into a bypass word.
  Press(4);
  EXPECT_EQ(w.atuBypassed, 0);
  Press(4);
  EXPECT_EQ(w.atuBypassed, 1);
  EXPECT_EQ(Queued().back(), 39);

  // MANUAL reads the tune word and opens the manual screen on every visit.
  for (int visit = 0; visit < 2; ++visit) {
    w.screen = scr::Tuner;
    // Each visit to MANUAL queues 10 again. The screen does not reuse a word read on an earlier
    // visit.
    Press(6);
    EXPECT_EQ(w.screen, scr::ManualTune) << visit;
    EXPECT_EQ(Queued(), (V{10}));
    Press(1);  // BACK to the save screen
    Press(1);  // ESC
  }
}

TEST_F(DispatchTest, ManualTuneStepsStayWithinNineBits) {
  w.screen = scr::ManualTune;
  {
    TuneValLock l(w);
    // Both setters run under the lock, just as the key handler changes the word.
    SetC(w, 510);
    SetI(w, 0);
  }
  EXPECT_NE(Hold(5), 0);
  EXPECT_EQ(ReadTune(w).c, 511);
  EXPECT_EQ(Queued(), (V{11}));
  // At 511 the held key still asks for repeats, but it changes nothing and queues nothing.
  EXPECT_NE(Hold(5), 0);  // repeats go on without effect
  EXPECT_EQ(ReadTune(w).c, 511);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Press(2), 0);  // down L at 0: nothing
  EXPECT_EQ(ReadTune(w).l, 0);
  EXPECT_EQ(Press(3), 0);  // a short press steps once, no repeat
  EXPECT_EQ(ReadTune(w).l, 1);
  EXPECT_EQ(Queued(), (V{11}));
  EXPECT_EQ(DecodeCapacitaFromTuneval(w.tuneValue), 511);
  // The C value is right-aligned in eight characters in slot 5 of the lower row.
  EXPECT_EQ(Label(scr::ManualTune, Lower(5)), "     511");

  // Mode: 1 -> 2 -> 3 -> 1 on long BACK.
  {
    TuneValLock l(w);
    SetMode(w, 1);
  }
  const int modes[] = {2, 3, 1};
  for (int m : modes) {
    // Each long BACK steps the mode, and each step queues 11.
    Hold(1);
    EXPECT_EQ(ReadTune(w).mode, m);
    EXPECT_EQ(DecodeModoFromTuneval(w.tuneValue), m);
  }
  EXPECT_EQ(Queued(), (V{11, 11, 11}));
}

TEST_F(DispatchTest, StartStopTestTransmission) {
  w.screen = scr::ManualTune;
  w.ampStatus1 = 1;  // separate receive coax
  w.rxAntenna = 2;
  Press(6);
  // With a separate receive coax, starting the test also sets rxAntenna to 0 and queues 21.
  EXPECT_EQ(w.txTest, 0x13);
  EXPECT_EQ(w.rxAntenna, 0);
  EXPECT_EQ(Queued(), (V{21}));
  EXPECT_EQ(Label(scr::ManualTune, Upper(6)), "StopTX");
  w.txTest |= 0x20;
  Press(6);
  // Once the test carries 0x20, ENTER stops it, and txTest drops back to 0x01.
  EXPECT_EQ(w.txTest, 0x01);
  EXPECT_EQ(Label(scr::ManualTune, Upper(6)), "StartTX");
  w.txTest = 0x02;
  Press(1);  // BACK stops a running test and carries bank and antenna to the save screen
  EXPECT_EQ(w.txTest, 0x01);
  EXPECT_EQ(w.screen, scr::SaveTune);
}

TEST_F(DispatchTest, SaveWithBypassWordSavesNothing) {
  w.screen = scr::SaveTune;
  w.frequency = 7100000;
  w.tuneValue = kBypassBit;
  // A bypass word is not stored. A notice is raised, no file is created and the screen returns to
  // Tuner.
  Press(6);
  EXPECT_EQ(w.noticeFlags & keyflag::BypassNotSaved, keyflag::BypassNotSaved);
  EXPECT_FALSE(root.exists("/opt/set/atu_ant1.txt"));
  EXPECT_EQ(w.screen, scr::Tuner);

  w.screen = scr::SaveTune;
  w.saveBank = 2;
  w.saveAnt = 2;
  Press(2);
  Press(3);
  // Keys 2 and 3 wrap bank and antenna from 2 to 0, so the presses after these set both to 1.
  EXPECT_EQ(w.saveBank, 0);
  EXPECT_EQ(w.saveAnt, 0);
  Press(2);
  Press(3);
  EXPECT_EQ(Label(scr::SaveTune, Lower(2)), "   1");
  // The antenna shows one-based, so index 1 shows as 2.
  EXPECT_EQ(Label(scr::SaveTune, Lower(3)), "     2");
  w.tuneValue = EncodeMode(EncodeC(0, 9), 2);
  Press(6);
  // 7100000 is slot 2100 + 100000 / 5000 = 2120, written for antenna index 1 of bank 1.
  EXPECT_EQ(root.read("/opt/set/atu_ant2_b1.txt"), "2120 7100000 1 2 0 9\n");
}

TEST_F(DispatchTest, ResetBankRunsToAll) {
  for (int b = 0; b < 3; ++b) root.write(BandTablePath(b), "!Gen\n");
  w.screen = scr::ResetBank;
  w.resetBank = 1;
  Press(2);
  EXPECT_EQ(w.resetBank, 2);
  Press(2);
  // With three banks, 3 stands for ALL, and the next step wraps to 0.
  EXPECT_EQ(w.resetBank, 3);
  EXPECT_EQ(Label(scr::ResetBank, Lower(2)), "  ALL");
  Press(2);
  EXPECT_EQ(w.resetBank, 0);
  EXPECT_EQ(Label(scr::ResetBank, Lower(2)), "    0");
  w.resetBank = 3;
  w.currentBand = 4;
  Press(6);
  // ALL deletes the band file of every bank and sets currentBand to -1, so no band stays selected.
  for (int b = 0; b < 3; ++b) EXPECT_FALSE(root.exists(BandTablePath(b))) << b;
  EXPECT_EQ(w.currentBand, -1);
  EXPECT_EQ(w.screen, scr::MemoryTable);
}

TEST_F(DispatchTest, CopyBankLeavesTheLiveTablesAlone) {
  root.write(BandTablePath(1), "!Gen\n40m 7000000 7300000 1 2 0 1 4.5\n");
  w.bank = 0;
  w.bandTable[0].drivePower = 3.0f;
  w.screen = scr::MemoryUtil;
  Press(2);
  EXPECT_EQ(w.copyFrom, 0);
  Press(2);  // ORIGIN 1
  Press(3);
  Press(3);  // DEST 2
  EXPECT_EQ(Label(scr::CopyBank, Lower(2)), "    1");
  EXPECT_EQ(Label(scr::CopyBank, Lower(3)), "    2");
  Press(6);
  // The file of bank 1 is copied to bank 2, while the live table of bank 0 keeps its values.
  EXPECT_EQ(root.read(BandTablePath(2)), root.read(BandTablePath(1)));
  EXPECT_EQ(w.bandTable[0].drivePower, 3.0f);
  EXPECT_EQ(w.bandCount, kBandRows);
  Press(3);  // screen 6 now: UP
  w.screen = scr::CopyBank;
  w.copyTo = 2;
  Press(3);
  EXPECT_EQ(w.copyTo, 0);  // wraps at bankCount
}

TEST_F(DispatchTest, CursorsWrapInTheirRanges) {
  struct Case {
    int screen, key;
    // The cursors are atomics in Works, so each case points at the field it checks.
    std::atomic<int>* field;
    int from, to;
  };
  w.menuCount = kMenuItems;
  const Case cases[] = {
      {scr::MenuList, 3, &w.menuItem, 0, kMenuItems - 1},
      {scr::MenuList, 4, &w.menuItem, kMenuItems - 1, 0},
      {scr::MemoryTable, 3, &w.bandEditRow, 0, kBandRows - 1},
      {scr::MemoryTable, 4, &w.bandEditRow, kBandRows - 1, 0},
      {scr::MemoryTable, 4, &w.bandEditRow, 40, 0},  // stale cursor from a longer table
      {scr::BandEdit, 2, &w.antennaTableColumn, 0, 4},
      {scr::BandEdit, 3, &w.antennaTableColumn, 4, 0},
      {scr::Filters, 2, &w.filterRow, 0, 7},
      {scr::Filters, 3, &w.filterRow, 7, 0},
      {scr::CopyBank, 2, &w.copyFrom, 2, 0},
  };
  for (const Case& c : cases) {
    w.screen = c.screen;
    *c.field = c.from;
    // Key 3 steps back and key 4 steps forward, and each wraps at its range. A stale row past the
    // table goes to 0.
    Press(c.key);
    EXPECT_EQ(c.field->load(), c.to) << "screen " << c.screen << " key " << c.key;
  }
  // ENTER on the memory page starts at the first column; BACK from the editor drops it.
  w.screen = scr::MemoryTable;
  Press(6);
  // ENTER on the memory page opens the editor at column 0. BACK sets the column to -1, meaning
  // none.
  EXPECT_EQ(w.antennaTableColumn, 0);
  Press(1);
  EXPECT_EQ(w.antennaTableColumn, -1);
  EXPECT_EQ(Label(scr::MemoryTable, Lower(2)), "KLVPAX");
}

TEST_F(DispatchTest, BandEditAndFilterKeysReachTheirTables) {
  w.screen = scr::BandEdit;
  w.bandEditRow = 3;
  w.antennaTableColumn = 0;
  Press(4);
  // The row starts at 0 from the '0'-filled setup, and key 4 adds one step of 0.1.
  EXPECT_FLOAT_EQ(w.bandTable[3].drivePower, 0.1f);
  Press(6);
  EXPECT_NE(root.read("/opt/set/antenna.txt").find(" 0.1"), std::string::npos);
  Press(5);
  // Key 5 changes the row after ENTER saved it. BACK reloads the saved file, so 0.1 comes back.
  Press(1);  // BACK reloads the saved table
  EXPECT_FLOAT_EQ(w.bandTable[3].drivePower, 0.1f);

  w.screen = scr::Filters;
  w.filterRow = 2;
  Press(6);
  // ENTER clears the filter's enabled flag, and key 5 sets it again.
  EXPECT_EQ(w.filters[2].enabled, 0);
  Press(5);
  EXPECT_EQ(w.filters[2].enabled, 1);
}

// The painter holds the frame lock for a frame; while it does, the page, its flag and
// its picture always agree, however the keys open and close the page meanwhile.
TEST_F(DispatchTest, NoFrameMixesTwoPages) {
  FrameBuffer* fb = gfx::fbCreateInMemory(800, 480, 4);
  w.fb = fb;
  // The main picture is "img1", so only the memory page shows "statusB", and the painter can tell
  // the two apart.
  pagePainters.SetWorkImgLocked = [](Works& w) { w.bgImage.set("img1"); };
  w.bgImage.set("img1");
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, torn{0};
  std::thread painter([&] {
    while (!stop) {
      std::lock_guard l(fb->drawMutex);
      const int screen = w.screen;
      const bool page = w.statusFlags & pageflag::MemoryTable;
      const std::string bg = w.bgImage.get();
      const bool onPage = screen == scr::MemoryTable;
      // The screen is read a second time, so a change made while the frame lock was held also
      // counts as torn.
      if (page != onPage || (bg == "statusB") != onPage || w.screen != screen) ++torn;
      ++frames;
    }
  });
  // The loop runs at least 200 rounds and keeps going until the painter has drawn 50 frames, with
  // a cap of 20000 rounds.
  for (int i = 0; i < 20000 && (i < 200 || frames < 50); ++i) {
    w.screen = scr::Main;
    Hold(1);  // opens the memory table page
    Press(1);  // BACK closes it
  }
  stop = true;
  painter.join();
  // w.fb is cleared before the buffer is released.
  w.fb = nullptr;
  gfx::fbRelease(fb);
  EXPECT_EQ(torn, 0);
}

}  // namespace
