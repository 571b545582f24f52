// The timer tick without its frame: frequency sources, band changes, the tune
// handshake and the countdowns, driven by hand and on the fake clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "amp/errors.h"
#include "platform/clock.h"
#include "screen/sim_control.h"
#include "screen/timer_loop.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "tuner/tuning_controls.h"

namespace {

std::vector<int> Drain(Works& w) {
  std::vector<int> v;
  int32_t s;
  while (w.cmdRing.pop(s)) v.push_back(s);
  return v;
}
bool Has(const std::vector<int>& v, int code) { return std::find(v.begin(), v.end(), code) != v.end(); }

struct TimerFixture : ::testing::Test {
  TempRoot root;
  TestWorks w;
  TimerState st;
  void SetUp() override {
    FillErrorDescriptors(*w);
    w->errorsMuted = 0;
    std::lock_guard l(w->bandMutex);
    snprintf(w->bandTable[0].name, sizeof w->bandTable[0].name, "40m");
    w->bandTable[0].lowHz = 7000000;
    w->bandTable[0].highHz = 7300000;
    w->bandTable[0].antenna = 2;
    w->bandTable[0].ampEnable = 1;
    w->bandCount = 1;
  }
};

TEST_F(TimerFixture, GenericFrequencyAndBandChanges) {
  w->interfaceType = 0;
  w->amplifierFrequency = 7100000;
  w->fineTuneRequested = 1;
  TimerFrequencyStep(*w, st);
  auto q = Drain(*w);
  EXPECT_EQ(w->frequency, 7100000u);
  EXPECT_EQ(w->prevFrequency, 7100000u);
  EXPECT_EQ(w->currentBand, 0);
  EXPECT_EQ(w->antennaIndex, 1);  // antenna 2 of the row
  EXPECT_TRUE(Has(q, 7));
  EXPECT_FALSE(Has(q, 9)) << "the generic amplifier measures the frequency itself";
  EXPECT_EQ(w->fineTuneRequested, 0);

  // Same frequency, band known: nothing is applied again.
  TimerFrequencyStep(*w, st);
  EXPECT_TRUE(Drain(*w).empty());
  // After a bank change (currentBand -1) the row is applied again at the same frequency.
  w->currentBand = -1;
  TimerFrequencyStep(*w, st);
  EXPECT_EQ(w->currentBand, 0);

  // While the amplifier transmits a new frequency waits for the end of transmission.
  w->ampStatus2 = 1;
  w->amplifierFrequency = 14100000;
  TimerFrequencyStep(*w, st);
  EXPECT_EQ(w->prevFrequency, 7100000u);
  w->ampStatus2 = 0;
  TimerFrequencyStep(*w, st);
  EXPECT_EQ(w->prevFrequency, 14100000u);
  EXPECT_EQ(w->currentBand, 100);  // no row holds 14.1 MHz
}

TEST_F(TimerFixture, Ft817ForcesTheReceiveAntennaAndSendsTheFrequency) {
  w->interfaceType = 2;
  w->catFrequency = 7050000;
  w->rxAntenna = 2;
  TimerFrequencyStep(*w, st);
  auto q = Drain(*w);
  EXPECT_EQ(w->rxAntenna, 0);
  EXPECT_TRUE(Has(q, 21));
  EXPECT_TRUE(Has(q, 9));
  EXPECT_EQ(w->frequency, 7050000u);
}

TEST_F(TimerFixture, TuneKeyHandshake) {
  w->interfaceType = 1;
  w->autoTuneMode = 1;
  w->frequency = w->prevFrequency = 7100000;
  w->currentBand = 0;
  // Tune key, no carrier yet, queue empty: ask the link for the tune carrier.
  w->handshake = kHsTuneKey;
  TuneHandshakeStep(*w, st, 0);
  EXPECT_EQ(w->handshake, kHsTuneKey | kHsSendCarrier);
  // The carrier was asked for but the transceiver never transmits: error 14 after 31 ticks.
  w->handshake = kHsTuneKey | kHsCarrierOn;
  int ticks = 0;
  while (!ExistError(*w, 14) && ticks < 100) {
    TuneHandshakeStep(*w, st, 0);
    ++ticks;
  }
  EXPECT_EQ(ticks, 32);  // 31 ticks of waiting, given up at the next
  EXPECT_EQ(w->handshake & (kHsTuneKey | kHsCarrierOn), 0);
}

TEST_F(TimerFixture, RxSentWaitsTenTicks) {
  w->handshake = kHsAutoStarted | kHsRxSent;
  int ticks = 0;
  while ((w->handshake & kHsRxSent) && ticks < 100) {
    TuneHandshakeStep(*w, st, 0);
    ++ticks;
  }
  EXPECT_EQ(ticks, 12);
  EXPECT_EQ(w->handshake, 0);
  // A transmission under a test keying only counts the hold ticks down.
  w->txTest = 0x10;
  w->handshakeHoldTicks = 2;
  TuneHandshakeStep(*w, st, 1);
  EXPECT_EQ(w->handshakeHoldTicks, 1);
  EXPECT_EQ(w->handshake, 0);
}

TEST_F(TimerFixture, CountdownsOnTheMonotonicClock) {
  platform::UseFakeClock(true);
  w->commErrorHold = 2000;
  w->enableLOGTemp = 1;
  w->logTempActive = 1;
  for (int i = 0; i < 50; ++i) {
    st.tickStartMs = platform::NowMs();
    platform::AdvanceFakeClock(40);
    TimerAfterSleep(*w, st);
  }
  EXPECT_EQ(w->commErrorHold, 0);  // 50 ticks of 40 ms
  for (int i = 0; i < 75; ++i) {
    st.tickStartMs = platform::NowMs();
    platform::AdvanceFakeClock(40);
    TimerAfterSleep(*w, st);
  }
  // 5000 ms of logging: one line written, the accumulated time restarted.
  EXPECT_LT(st.logTempElapsedMs, 40.0);
  EXPECT_TRUE(root.exists("/opt/set/LOGtemp.txt"));
  platform::UseFakeClock(false);
}

TEST_F(TimerFixture, SimulatorViewRequest) {
  w->viewType = 1;
  w->reloadBackground = 0;
  w->screenSaverOn = 1;
  std::filesystem::create_directories(root.path("/sim"));
  std::ofstream(root.path(kSimViewPath)) << "5\n";
  EXPECT_TRUE(PollSimulatorControl(*w));
  EXPECT_EQ(w->viewType, 5);
  EXPECT_EQ(w->reloadBackground, 1);
  EXPECT_EQ(w->screenSaverOn, 0);
  EXPECT_FALSE(root.exists(kSimViewPath));
  std::ofstream(root.path(kSimViewPath)) << "9";
  EXPECT_FALSE(PollSimulatorControl(*w));
  EXPECT_EQ(w->viewType, 5);
}

TEST_F(TimerFixture, SimulatorKeyRequestStartsAndStopsATune) {
  std::filesystem::create_directories(root.path("/sim"));
  w->autoTuneMode = 1;
  w->atuBypassed = 0;
  std::ofstream(root.path(kSimKeyPath)) << "tune\n";
  PollSimulatorControl(*w);
  EXPECT_FALSE(root.exists(kSimKeyPath));
  EXPECT_EQ(w->tuneState, 1);
  std::ofstream(root.path(kSimKeyPath)) << "stop";
  PollSimulatorControl(*w);
  EXPECT_EQ(w->tuneState, 0);
  std::ofstream(root.path(kSimKeyPath)) << "reboot";
  PollSimulatorControl(*w);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "simulator key request \"reboot\" ignored"));
}

}  // namespace

#include "screen/grid.h"
#include "screen/work_image.h"
#include "core/setup.h"

TEST(WorkImage, PictureAndSpanByView) {
  EXPECT_STREQ(WorkImageName(1, false), "img1");
  EXPECT_STREQ(WorkImageName(3, true), "img1b");
  EXPECT_STREQ(WorkImageName(2, true), "img3b");
  EXPECT_STREQ(WorkImageName(4, true), "m5a");
  EXPECT_STREQ(WorkImageName(5, false), "m5a");
  EXPECT_STREQ(WorkImageName(9, false), "");
  TempRoot root;
  TestWorks w;
  InitGrid();
  w->setup->set(setuppos::SerialThread, '1');
  w->interfaceType = 0;
  w->viewType = 5;
  SetWorkImg(*w);
  EXPECT_EQ(w->bgImage.get(), "m5a");
  EXPECT_EQ(divX, 8);
  EXPECT_EQ(xRangeEnd, 427);
  EXPECT_EQ(w->spectrumSpan, 80000);
  EXPECT_EQ(w->setup->at(setuppos::SerialThread), '0');  // no EXT IO link without that interface
  w->viewType = 7;  // unknown: the picture stays
  SetWorkImg(*w);
  EXPECT_EQ(w->bgImage.get(), "m5a");
  w->viewType = 4;
  SetWorkImg(*w);
  EXPECT_EQ(xRangeEnd, 854);
  EXPECT_EQ(w->spectrumSpan, 160000);
}

TEST_F(TimerFixture, ScreenSaverAfterTheSelectedIdleTime) {
  w->lanReadBusy = 1;  // no LAN thread from a unit test
  w->interfaceType = 0;
  w->saveScreenIdx = 4;  // 60 minutes
  const int64_t now = static_cast<int64_t>(platform::WallTime());
  w->lastKeyTime = now - 59 * 60;
  TimerTick(*w, st);
  EXPECT_EQ(w->screenSaverOn, 0);
  w->lastKeyTime = now - 60 * 60 - 1;
  TimerTick(*w, st);
  EXPECT_EQ(w->screenSaverOn, 1);
  EXPECT_EQ(w->bgImage.get(), "start");
  w->saveScreenIdx = 42;  // out of range: the longest time, not a read past the table
  w->screenSaverOn = 0;
  w->lastKeyTime = now - 30 * 60;
  TimerTick(*w, st);
  EXPECT_EQ(w->screenSaverOn, 0);
}

TEST(TimerLoop, LanReadAfterMoreThanOneWholeMinute) {
  EXPECT_FALSE(LanReadDue(1000 + 60, 1000));
  EXPECT_FALSE(LanReadDue(1000 + 119, 1000));
  EXPECT_TRUE(LanReadDue(1000 + 120, 1000));
  EXPECT_TRUE(LanReadDue(1000000, 0));  // never read yet
}
