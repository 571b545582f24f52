/*
 * Tests the per-screen label slots kept in Novamenu. They cover the start-up texts from
 * InitMenuNova, setters that only change a label while their own screen is current, and the live
 * refresh of the main and tuner screens. They also check that writes are cut to the slot, that
 * tuner labels reach their slots, and that the manual-tune page never mixes two tune words. Most
 * tests set fields on a TestWorks, call the code under test, then read slots back through Label.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/link_queue.h"
#include "support/works_fixture.h"
#include "tuner/autotune.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"
#include "ui/labels.h"
#include "ui/menu.h"

namespace {
// Reads one slot through Novamenu.copy(screen), so every assertion looks at the labels array of
// that copy.
std::string Label(int screen, int slot) { return Novamenu.copy(screen).labels[slot]; }
}  // namespace

TEST(Labels, StartUpTexts) {
  TestWorks w;
  w->bank = 2;
  w->attenuatorIndex = 1;
  w->antennaIndex = 0;
  w->saveBank = 4;
  w->saveAnt = 2;
  InitMenuNova(*w);
  // Bank 2 shows as "BANK 2", attenuator index 1 as "2dB", and antenna index 0 as "1". Below,
  // saveAnt 2 shows as "3", so antenna numbers are shown one higher than their index.
  EXPECT_EQ(Label(0, Lower(1)), "BANK 2");
  EXPECT_EQ(Label(0, Lower(2)), "2dB");
  EXPECT_EQ(Label(0, Lower(3)), "1");
  EXPECT_EQ(Novamenu.copy(0).flags, 0x21);
  EXPECT_EQ(Novamenu.copy(4).flags, 0x01);
  EXPECT_EQ(Label(8, Lower(2)), "   4");
  EXPECT_EQ(Label(8, Lower(3)), "     3");
  EXPECT_EQ(Label(12, Upper(6)), "Disable");
  EXPECT_EQ(Label(14, Upper(1)), "");
}

// Each case calls the setter twice. The first call runs with some other screen current (5 when the
// case's screen is 0, else 0), and the label must not change. The second call runs on the case's
// own screen and must write the expected text.
TEST(Labels, SettersActOnlyOnTheirScreen) {
  TestWorks w;
  InitMenuNova(*w);
  struct Case {
    int screen;
    void (*setter)(Works&);
    int labelScreen, slot;
    const char* text;
  };
  w->ampBypassed = 1;
  w->bank = 7;
  w->atuBypassed = 1;
  w->saveBank = 3;
  w->copyFrom = 1;
  w->copyTo = 2;
  w->bankCount = 3;
  w->resetBank = 3;
  w->interfaceType = 2;
  // The word carries C 511 and L 12. The manual page shows 511 in Lower(5) and "LC" in Lower(1).
  w->tuneValue = EncodeL(EncodeC(1u << 18, 511), 12);
  const Case cases[] = {
      {0, SetAttenuatorLabel, 0, Lower(2), "  StdBy"},
      {0, SetModeWorkLabel, 0, Lower(1), "BANK7"},
      {3, LabelByPassATU, 3, Lower(4), "   ByP"},
      {8, LabelSAVEATU, 8, Lower(2), "   3"},
      {10, LblCOPY, 10, Lower(3), "    2"},
      {11, LblRESET, 11, Lower(2), "  ALL"},
      {6, LblMenuAntenna, 6, Lower(2), " FT-817"},
      {4, ImpostaLblManuale, 4, Lower(5), "     511"},
      {4, ImpostaLblManuale, 4, Lower(1), "LC"},
  };
  for (const auto& c : cases) {
    w->screen = c.screen == 0 ? 5 : 0;  // another screen: nothing changes
    std::string before = Label(c.labelScreen, c.slot);
    c.setter(*w);
    EXPECT_EQ(Label(c.labelScreen, c.slot), before);
    w->screen = c.screen;
    c.setter(*w);
    EXPECT_EQ(Label(c.labelScreen, c.slot), c.text);
  }
  // With the amplifier no longer bypassed, index 3 shows "  5dB" where the bypassed case above
  // showed "  StdBy".
  w->screen = 0;
  w->ampBypassed = 0;
  w->attenuatorIndex = 3;
  SetAttenuatorLabel(*w);
  EXPECT_EQ(Label(0, Lower(2)), "  5dB");
  // resetBank equal to bankCount (3) showed "  ALL" above. Any lower bank shows its own number.
  w->screen = 11;
  w->resetBank = 2;
  LblRESET(*w);
  EXPECT_EQ(Label(11, Lower(2)), "    2");
  w->screen = 4;
  w->tuneValue = (1u << 23) | (1u << 16);  // two mode bits: shown as bypass
  ImpostaLblManuale(*w);
  EXPECT_EQ(Label(4, Lower(1)), "ByP");
}

// On the main screen, antenna index 2 shows as "3" and view type 4 as "4". On the tuner screen,
// the Lower(2) text follows tuneState: 1 gives "On", 0 gives "Off".
TEST(Labels, LiveLabelsOfMainAndTunerScreens) {
  TestWorks w;
  InitMenuNova(*w);
  w->screen = 0;
  w->antennaIndex = 2;
  w->viewType = 4;
  RefreshLiveLabels(*w);
  EXPECT_EQ(Label(0, Lower(3)), "     3");
  EXPECT_EQ(Label(0, Lower(6)), "    4");
  w->screen = 3;
  w->atuInstalled = 1;
  w->tuneState = 1;
  w->fineTuneRequested = 1;
  RefreshLiveLabels(*w);
  EXPECT_EQ(Label(3, Lower(2)), "    On");
  w->tuneState = 0;
  RefreshLiveLabels(*w);
  EXPECT_EQ(Label(3, Lower(2)), "   Off");
}

TEST(Labels, WritesAreBoundedToTheSlot) {
  // A slot keeps 11 characters: "a label far longer than eleven" keeps only "a label far".
  Novamenu.set(5, 3, "a label far longer than eleven");
  EXPECT_EQ(Label(5, 3), "a label far");
  // "xxxxxxxxxx" plus "123456" makes 16 characters, also cut to 11.
  Novamenu.setf(5, 4, "%s%d", "xxxxxxxxxx", 123456);
  EXPECT_EQ(Label(5, 4).size(), 11u);
  Novamenu.set(5, 12, "out");  // no such slot
  Novamenu.set(16, 0, "out");
  Novamenu.set(-1, 0, "out");
  // The writes to slot 12, screen 16 and screen -1 changed nothing, so slot 5 still reads empty.
  EXPECT_EQ(Label(5, 5), "");
  char name[8] = "keep";
  // Interface index 4 leaves the buffer as it was. Indexes 0, 1 and 3 write a name.
  GetLblInterface(4, name, sizeof name);
  EXPECT_STREQ(name, "keep");
  GetLblInterface(3, name, sizeof name);
  EXPECT_STREQ(name, " NetRig");
  GetLblInterface(1, name, sizeof name);
  EXPECT_STREQ(name, "KLVPAX");
  char tiny[4];
  // A 4-byte buffer keeps three characters of the name plus the terminator.
  GetLblInterface(0, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Gen");
}

TEST(Labels, TunerLabelsLandInTheirSlots) {
  TestWorks w;
  InitMenuNova(*w);
  // Each TunerLabel kind goes to a fixed screen and slot. The antenna label goes to the main
  // screen's Lower(3) and the tune state to the tuner screen's Lower(2).
  SetTunerLabel(*w, TunerLabel::AntennaAuto, "Auto 2");
  EXPECT_EQ(Label(0, Lower(3)), "Auto 2");
  w->fineTuneRequested = 1;
  SetTunerLabel(*w, TunerLabel::TuneOff, "Off");
  EXPECT_EQ(Label(3, Lower(2)), "Off");
  w->screen = 0;
  SetTunerLabel(*w, TunerLabel::TuneMode, " LC");
  EXPECT_NE(Label(4, Lower(1)), " LC");  // only while the manual-tune page is shown
  w->screen = 4;
  SetTunerLabel(*w, TunerLabel::TuneMode, " LC");
  EXPECT_EQ(Label(4, Lower(1)), " LC");
}

// The manual-tune page shows L, C and side of one word while the link thread changes
// it: the automatic tune's end restores its best setting, a cleared word follows.
// Every triple shown was once in force.
TEST(Labels, ManualTunePageNeverShowsATornSetting) {
  TestWorks w;
  InitMenuNova(*w);
  // tunerHooks is reset to its default value before the link thread starts calling TuneEnd in a
  // loop.
  tunerHooks = {};
  w->screen = 4;
  // The best sample encodes L 200, C 300 and mode 2, which the page shows as "     200/
  // 300/LC". The cleared word shows as "     0/     0/CL".
  miglioretuneParam = TuneSample{1.5f, 100.0f, 200, 300, EncodeMode(EncodeL(EncodeC(0, 300), 200), 2)};
  w->tuneValue = miglioretuneParam.tuneWord;
  std::atomic<bool> stop{false};
  std::thread link([&] {
    while (!stop) {
      TuneEnd(*w);
      PrepareTuneWord(*w, ampcmd::TuneWordCleared);
    }
  });
  std::string torn;
  // The loop makes up to 20000 reads and stops at the first mixed triple, which is kept so the
  // failure prints it.
  for (int i = 0; i < 20000 && torn.empty(); ++i) {
    ImpostaLblManuale(*w);
    const std::string shown = Label(4, Lower(3)) + "/" + Label(4, Lower(5)) + "/" + Label(4, Lower(1));
    if (shown != "     200/     300/LC" && shown != "     0/     0/CL") torn = shown;
  }
  stop = true;
  link.join();
  EXPECT_EQ(torn, "");
}
