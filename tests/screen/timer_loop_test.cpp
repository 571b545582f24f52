// The timer tick without its frame: frequency sources, band changes, the tune
// handshake and the countdowns, driven by hand and on the fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <thread>
#include <vector>

#include "amp/errors.h"
#include "core/config_files.h"
#include "core/link_queue.h"
#include "core/threads.h"
#include "core/worker.h"
#include "platform/clock.h"
#include "screen/timer_loop.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "tuner/tuner_hooks.h"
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
  // A request made while the row is being applied (here from the label it sets) is
  // not overwritten by the row number: the next tick applies the row once more.
  tunerHooks.SetLabel = [](Works& x, TunerLabel, const char*) { x.currentBand = -1; };
  w->antennaIndex = 0;
  w->currentBand = -1;
  TimerFrequencyStep(*w, st);
  tunerHooks.SetLabel = nullptr;
  EXPECT_EQ(w->currentBand, -1);
  TimerFrequencyStep(*w, st);
  EXPECT_EQ(w->currentBand, 0);
  Drain(*w);
  // A request made while transmitting waits for the reception.
  w->ampStatus2 = 1;
  w->currentBand = -1;
  TimerFrequencyStep(*w, st);
  EXPECT_EQ(w->currentBand, -1);
  w->ampStatus2 = 0;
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

// Giving up on a tune carrier ends the tune with its one-second pause on the worker:
// the tick goes on at once, the handshake stands still meanwhile, and the end's
// effects follow in their order once the pause is over.
namespace {
std::mutex g_pauseMu;
std::condition_variable g_pauseCv;
int g_pauses = 0;
bool g_pauseReleased = false;
std::thread::id g_pausedOn;
void HeldPause(int) {
  std::unique_lock l(g_pauseMu);
  ++g_pauses;
  g_pausedOn = std::this_thread::get_id();
  g_pauseCv.notify_all();
  g_pauseCv.wait_for(l, std::chrono::seconds(30), [] { return g_pauseReleased; });
}
}  // namespace

TEST_F(TimerFixture, EndOfAnUnkeyedTuneRunsOnTheWorker) {
  w->interfaceType = 1;
  w->autoTuneMode = 1;
  w->running = 1;
  w->tuneState = 1;
  tunerHooks.Sleep = HeldPause;
  RegisterWorkerThread();
  ASSERT_TRUE(StartWorkerThread(*w));
  w->handshake = kHsTuneKey | kHsCarrierOn;
  for (int i = 0; i < 32; ++i) TuneHandshakeStep(*w, st, 0);
  {
    std::unique_lock l(g_pauseMu);
    ASSERT_TRUE(g_pauseCv.wait_for(l, std::chrono::seconds(30), [] { return g_pauses > 0; }));
    EXPECT_NE(g_pausedOn, std::this_thread::get_id());
  }
  // During the pause: the tune still runs, no error yet, and ticks change nothing.
  for (int i = 0; i < 40; ++i) TuneHandshakeStep(*w, st, 0);
  EXPECT_EQ(w->tuneState, 1);
  EXPECT_FALSE(ExistError(*w, 14));
  EXPECT_EQ(w->handshake, kHsTuneKey | kHsCarrierOn);
  {
    std::lock_guard l(g_pauseMu);
    g_pauseReleased = true;
  }
  g_pauseCv.notify_all();
  w->running = 0;
  JoinThread(ThreadId::Worker);
  tunerHooks.Sleep = nullptr;
  EXPECT_EQ(g_pauses, 1);
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_TRUE(ExistError(*w, 14));
  EXPECT_EQ(w->handshake & (kHsTuneKey | kHsCarrierOn), 0);
  EXPECT_TRUE(w->handshake & kHsSendRx);  // asked for after the pause
  EXPECT_TRUE(Has(Drain(*w), ampcmd::Attenuator));
  // The handshake goes on from where it stood: no second end.
  TuneHandshakeStep(*w, st, 0);
  EXPECT_EQ(g_pauses, 1);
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

// A "my_temp" that answers only when the test lets it (or after a long while, so
// that a failing test ends).
class HeldTempRunner : public platform::CommandRunner {
 public:
  int Run(const std::string&, int) override { return 0; }
  int Capture(const std::string& cmd, std::string& out, size_t, int) override {
    if (cmd.rfind("my_temp", 0) != 0) return -1;
    std::unique_lock l(mu_);
    ++calls_;
    caller_ = std::this_thread::get_id();
    cv_.notify_all();
    cv_.wait_for(l, std::chrono::seconds(10), [this] { return released_; });
    out = "44.5\ntemp=48.5'C\n";
    return 0;
  }
  bool WaitForCalls(int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return calls_ >= n; });
  }
  void Release() {
    std::lock_guard l(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  std::thread::id Caller() {
    std::lock_guard l(mu_);
    return caller_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool released_ = false;
  std::thread::id caller_;
};

TEST_F(TimerFixture, HungTemperatureHelperDoesNotHoldTheTick) {
  auto runner = std::make_shared<HeldTempRunner>();
  platform::SetRunner(runner);
  w->lastLanRead = w->lastKeyTime = static_cast<int64_t>(platform::WallTime());
  w->running = 1;
  RegisterWorkerThread();
  ASSERT_TRUE(StartWorkerThread(*w));

  // Ticks go on while the helper hangs; the reads they ask for meanwhile coalesce
  // into one waiting read.
  for (int i = 0; i < 5; ++i) {
    st.lastCpuTempMs = -1000000;
    TimerTick(*w, st);
    if (i == 0) {
      ASSERT_TRUE(runner->WaitForCalls(1));
    }
  }
  EXPECT_NE(runner->Caller(), std::this_thread::get_id()) << "my_temp ran on the timer thread";
  EXPECT_EQ(runner->Calls(), 1);
  EXPECT_EQ(w->cpuTemp, 0.0);

  runner->Release();
  EXPECT_TRUE(runner->WaitForCalls(2));
  w->running = 0;
  JoinThread(ThreadId::Worker);
  EXPECT_EQ(runner->Calls(), 2);
  EXPECT_DOUBLE_EQ(w->cpuTemp, 44.5);
  EXPECT_DOUBLE_EQ(w->cpuTemp2, 48.5);
  platform::SetRunner(std::make_shared<platform::SimulatedRunner>());
}

// Log saves posted by the link and timer threads reach the file in the order posted:
// the restart of a new transmission first, then its lines.
TEST_F(TimerFixture, TemperatureLogSavesOnTheWorkerKeepTheirOrder) {
  w->running = 1;
  RegisterWorkerThread();
  ASSERT_TRUE(StartWorkerThread(*w));
  w->temp1 = 31.5;
  QueueLogTemp(*w, 0);
  w->temp1 = 35.0;
  QueueRestartTempLog(*w);
  w->temp1 = 42.0;
  QueueLogTemp(*w, 1);
  w->running = 0;
  JoinThread(ThreadId::Worker);
  const std::string log = root.read("/opt/set/LOGtemp.txt");
  EXPECT_EQ(log.rfind(";TX,Temp1,Temp2,FDD,SWR\n", 0), 0u) << log;
  const size_t second = log.find("42.0");
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(log.find("35.0"), second);
  EXPECT_NE(log.find("-> protezione attiva"), std::string::npos);
  EXPECT_EQ(log.find("31.5"), std::string::npos) << "the line before the restart is gone";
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
