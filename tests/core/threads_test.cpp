#include "core/threads.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <algorithm>
#include <numeric>
#include <thread>

#include "core/lifecycle.h"
#include "core/setup.h"
#include "core/works.h"
#include "platform/clock.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

std::atomic<int> g_loops{0};

// A thread that, like the transceiver and remote threads, watches its own switch.
void SwitchWatcher(Works& w) {
  while (ThreadShouldRun(w, setuppos::EnableCAT)) {
    ++g_loops;
    platform::SleepMs(5);
  }
}

void RunFlagWatcher(Works& w) {
  while (ThreadShouldRun(w, -1)) platform::SleepMs(5);
}

// Ends slowly after the running flag drops and says so: a join that did not wait for
// it would return before the flag is set.
std::atomic<bool> g_slowEnded{false};
char g_threadName[16] = {};
std::atomic<bool> g_named{false};  // g_threadName is written before this is set
void SlowEnder(Works& w) {
  pthread_getname_np(pthread_self(), g_threadName, sizeof g_threadName);
  g_named = true;
  while (ThreadShouldRun(w, -1)) platform::SleepMs(5);
  platform::SleepMs(200);
  g_slowEnded = true;
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    w->setup->fill('0');
    g_loops = 0;
  }
  void TearDown() override {
    w->running = 0;
    JoinAllThreads();
    for (int i = 0; i < static_cast<int>(ThreadId::Count); ++i) RegisterThreadBody(static_cast<ThreadId>(i), nullptr);
  }
  TempRoot root;
  TestWorks w;
};

TEST_F(Lifecycle, SwitchDecidesAndShutdownJoinsEveryThread) {
  RegisterThreadBody(ThreadId::Cat, SwitchWatcher);
  RegisterThreadBody(ThreadId::Linear, SlowEnder);
  RegisterThreadBody(ThreadId::Time, RunFlagWatcher);
  g_slowEnded = false;
  w->setup->set(setuppos::EnableCAT, '1');
  w->setup->set(setuppos::EnableLinear, '1');
  w->setup->set(setuppos::EnableGPIO, '1');  // enabled, but no body in this test
  EXPECT_TRUE(StartThread(ThreadId::Cat, *w));
  EXPECT_TRUE(StartThread(ThreadId::Linear, *w));
  EXPECT_FALSE(StartThread(ThreadId::Time, *w));  // switch off
  EXPECT_TRUE(ThreadRunning(ThreadId::Cat));
  EXPECT_FALSE(ThreadStarted(ThreadId::Time));
  EXPECT_FALSE(StartThread(ThreadId::GPIO, *w));
  for (int i = 0; i < 400 && !g_named; ++i) platform::SleepMs(5);
  ASSERT_TRUE(g_named.load());
  EXPECT_STREQ(g_threadName, "Linear");  // what top -H shows

  // The CAT switch is still '1': only the running flag tells it to end.
  w->running = 0;
  JoinThreadsForShutdown(*w);
  EXPECT_FALSE(ThreadStarted(ThreadId::Cat));
  EXPECT_FALSE(ThreadStarted(ThreadId::Linear));
  EXPECT_TRUE(g_slowEnded) << "shutdown returned before the thread ended";
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info, "Communicator joined Cat end"));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info, "Communicator joined Linear end"));
  EXPECT_FALSE(platform::Captured(platform::LogKind::Info, "Communicator joined Time end"));
  EXPECT_FALSE(platform::Captured(platform::LogKind::Info, "Communicator joined GPIO end"))
      << "nothing was joined for a thread that never started";
}

TEST_F(Lifecycle, ThreadWithoutBodyIsLoggedAndNotRunning) {
  w->setup->set(setuppos::EnableGPIO, '1');
  EXPECT_FALSE(StartThread(ThreadId::GPIO, *w));
  EXPECT_FALSE(ThreadRunning(ThreadId::GPIO));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "thread GPIO is not part of this build"));
}

TEST_F(Lifecycle, StoppedSwitchThreadCanBeStartedAgain) {
  RegisterThreadBody(ThreadId::Cat, SwitchWatcher);
  w->setup->set(setuppos::EnableCAT, '1');
  ASSERT_TRUE(StartThread(ThreadId::Cat, *w));
  EXPECT_FALSE(StartThread(ThreadId::Cat, *w));  // already running
  w->setup->set(setuppos::EnableCAT, '0');
  for (int i = 0; i < 200 && ThreadRunning(ThreadId::Cat); ++i) platform::SleepMs(5);
  EXPECT_FALSE(ThreadRunning(ThreadId::Cat));
  w->setup->set(setuppos::EnableCAT, '1');
  EXPECT_TRUE(StartThread(ThreadId::Cat, *w));
}

TEST_F(Lifecycle, MailboxWaitIsBoundedAndDropsWhenNobodyTakes) {
  EXPECT_TRUE(PostTiny(*w, 0x95));
  int64_t t0 = platform::NowMs();
  EXPECT_FALSE(PostTiny(*w, 0xA5));  // slot still full: wait, then drop
  EXPECT_GE(platform::NowMs() - t0, kTinyPostTimeoutMs - 50);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "command 0xA5 dropped"));
  EXPECT_EQ(w->tinyPending.take(), 0x95);

  // A taker frees the slot and a waiting writer gets through.
  ASSERT_TRUE(PostTiny(*w, 0xC5));
  std::thread gpio([&] {
    platform::SleepMs(50);
    w->tinyPending.take();
  });
  EXPECT_TRUE(PostTiny(*w, 0xB5));
  gpio.join();
  EXPECT_EQ(w->tinyPending.take(), 0xB5);
}

TEST_F(Lifecycle, MailboxWritersPostingAtOnceLoseNothing) {
  // Four writers race for the slot while the taker empties it: every byte arrives once.
  std::atomic<bool> done{false};
  std::vector<int> taken;
  std::thread taker([&] {
    while (!done || w->tinyPending.pending()) {
      if (int c = w->tinyPending.take()) taken.push_back(c);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) EXPECT_TRUE(w->tinyPending.post(static_cast<uint8_t>(1 + t * 25 + i), 10000));
    });
  for (auto& th : writers) th.join();
  done = true;
  taker.join();
  std::sort(taken.begin(), taken.end());
  std::vector<int> all(100);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(taken, all);
}

TEST_F(Lifecycle, RemoteGroupStartsTogetherAndIsSaved) {
  readSetup(*w);  // defaults
  w->setup->set(setuppos::EnableCAT, '1');
  std::thread gpio([&] {  // the front panel takes the mailbox bytes
    for (int i = 0; i < 400; ++i) {
      w->tinyPending.take();
      platform::SleepMs(5);
    }
  });
  ExitThreadRemote(*w);
  StartThreadCommRemote(*w);
  gpio.join();
  std::string file = root.read("/opt/set/setup.txt");
  for (const char* key : {"EnableRead: 1", "EnableWrite: 1", "EnableCAT: 1", "EnableFFT: 1"})
    EXPECT_NE(file.find(key), std::string::npos) << key;
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, ">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP"));
}

// The loading thread tells the micro at 4 and at its end, in that order, however the
// countdown ends: counted down in short steps, or cut short before its first step. A
// shutdown during the countdown sends only the end.
TEST_F(Lifecycle, LoadingCountdownPostsTwiceAndSetsInitDone) {
  struct Case {
    int startFlag;  // startInitThread when the thread starts
    int running;
    std::vector<int> posted;
    bool counted;  // the steps 5 .. 0 traced
  } cases[] = {
      {1, 1, {0xB5, 0xB5}, true},
      {0, 1, {0xB5, 0xB5}, false},
      {0, 0, {0xB5}, false},
  };
  RegisterCoreThreads();
  loadingStepMs = 1;
  for (const Case& c : cases) {
    platform::ClearCapture();
    w->initDone = 0;
    w->running = c.running;
    waitPAX = 5;
    startInitThread = c.startFlag;
    std::vector<int> taken;
    std::atomic<bool> stop{false};
    std::thread gpio([&] {
      while (!stop) {
        if (int cmd = w->tinyPending.take()) taken.push_back(cmd);
        platform::SleepMs(1);
      }
    });
    ASSERT_TRUE(StartThreadUnconditional(ThreadId::Init, *w));
    // Counting down in 1 ms steps, the thread ends by itself after the step at 0.
    ASSERT_TRUE(WaitFor([&] { return w->initDone.load() == 1; }, 10000)) << c.startFlag << c.running;
    JoinThread(ThreadId::Init);
    WaitFor([&] { return !w->tinyPending.pending(); }, 5000);
    stop = true;
    gpio.join();
    startInitThread = 0;
    EXPECT_EQ(taken, c.posted) << c.startFlag << c.running;
    for (const char* step : {"Time Loading ... 5..", "Time Loading ... 0.."})
      EXPECT_EQ(platform::Captured(platform::LogKind::Trace, step), c.counted) << step;
    EXPECT_FALSE(platform::Captured(platform::LogKind::Trace, "Time Loading ...-1..")) << "ran past its end";
  }
  loadingStepMs = 1000;
  w->running = 1;
}

}  // namespace
