// The CAT port search against emulated candidates, the CAT thread's messages, and the
// remote prerequisites with their four results.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "amp/errors.h"
#include "core/setup.h"
#include "radio/cat_link.h"
#include "radio/cat_search.h"
#include "radio/radio_hooks.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "xcvr/xcvr_server.h"

namespace {

class CatSearch : public ::testing::Test {
 protected:
  // The CAT port text is the prefix the search adds a digit to, giving the TARQCAT0 to TARQCAT2
  // names in the emulator's log. Errors are unmuted and their descriptors filled so the failure
  // checks can see errors. `started` is kept rather than asserted here, so each test can report
  // the emulator's own error.
  CatSearch() : emu(root.dir(), 2) {
    w->setup->setText(setuppos::CatPort, setuppos::CatPortWidth, "/dev/TARQCAT");
    w->errorsMuted = 0;
    FillErrorDescriptors(*w);
    started = emu.Start();
  }
  // radioHooks is shared by every test, so it is reset here to keep one test's hooks out of the
  // next.
  ~CatSearch() override {
    if (w->catFD > 0) close(w->catFD);
    emu.Stop();
    radioHooks = {};
  }
  std::string Log() { return emu.Control("catlog"); }

  // Members are built in declaration order, so root exists before emu's initializer calls
  // root.dir().
  TempRoot root;
  TestWorks w;
  xcvremu::XcvrServer emu;
  bool started = false;
};

TEST_F(CatSearch, TriesTheLastMatchFirstAndSkipsWrongAndStalledCandidates) {
  ASSERT_TRUE(started) << emu.error();
  // TARQCAT0 is the transceiver; 1 answers something else, 2 sends "DT0" and stops.
  ASSERT_EQ(emu.Control("catport TARQCAT1 wrong"), "OK");
  ASSERT_EQ(emu.Control("catport TARQCAT2 three"), "OK");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(VerifyCAT(*w), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GT(w->catFD, 0);
  // The emulator's log shows the order the ports were tried: 2, then 1, then 0, where the
  // transceiver answered.
  EXPECT_EQ(Log(), "OK TARQCAT2 TARQCAT1 TARQCAT0");
  // The test times the whole search to show that the stalled port was waited on for about a second
  // before being dropped.
  EXPECT_GE(took, std::chrono::milliseconds(900)) << "the stalled candidate gets its second of silence";
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info, "Cannot connect PAX using /dev/TARQCAT2"));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info, "Cannot connect PAX using /dev/TARQCAT1"));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "CAT serial found:  /dev/TARQCAT0"));
}

TEST_F(CatSearch, TwoGoodPortsTheOneEndingInOneWins) {
  ASSERT_TRUE(started) << emu.error();
  ASSERT_EQ(emu.Control("catport TARQCAT1 good"), "OK");
  ASSERT_EQ(VerifyCAT(*w), 0);
  // Only TARQCAT1 appears in the log, so the search stopped at the first good port and never tried
  // TARQCAT0.
  EXPECT_EQ(Log(), "OK TARQCAT1");
}

TEST_F(CatSearch, NoAnswerAnywhere) {
  ASSERT_TRUE(started) << emu.error();
  ASSERT_EQ(emu.Control("catport TARQCAT0 silent"), "OK");
  // With every port silent, the search returns -1, leaves catFD at 0 and logs one error naming the
  // prefix.
  EXPECT_EQ(VerifyCAT(*w), -1);
  EXPECT_EQ(w->catFD, 0);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "Unable to open device /dev/TARQCAT"));
}

TEST_F(CatSearch, RemoteSettingsResults) {
  ASSERT_TRUE(started) << emu.error();
  auto& run = root.runner();
  // Only the first line carries the ID 1209:0008; the second stands for an unrelated hub.
  const std::string xcvr = "Bus 001 Device 004: ID 1209:0008 x\n", other = "Bus 001 Device 002: ID 1d6b:0002 hub\n";
  // audio is static so that the lambda, which captures nothing, can still read the value each step
  // sets.
  static int audio = 0;
  radioHooks.VerifyAudioPAX = [](Works&) { return audio; };

  // An exit status of -1 stands for lsusb not running at all; it gives the same result as having
  // no matching device.
  run.SetAnswer("lsusb", -1, "");
  EXPECT_EQ(Find_Remote_Settings(*w), kRemoteNoUsbDevice) << "no USB access";
  run.SetAnswer("lsusb", 0, other);
  EXPECT_EQ(Find_Remote_Settings(*w), kRemoteNoUsbDevice);
  run.SetAnswer("lsusb", 0, other + xcvr);
  audio = 0;
  EXPECT_EQ(Find_Remote_Settings(*w), kRemoteNoAudio);
  audio = 1;
  EXPECT_EQ(Find_Remote_Settings(*w), kRemoteAllPresent);
  // USB device and audio are both present here, so a wrong answer on TARQCAT0 is the only thing
  // left to give kRemoteNoCatPort.
  ASSERT_EQ(emu.Control("catport TARQCAT0 wrong"), "OK");
  EXPECT_EQ(Find_Remote_Settings(*w), kRemoteNoCatPort);
}

TEST(CatMessages, SplitAtSemicolonAndDropOverlong) {
  CatCollector c;
  std::string got;
  for (char ch : std::string("FA00007100000;IF;")) {
    // Add returns 0 until a ';' completes a message, then returns its length; the message is read
    // from c.buf.
    if (int n = c.Add(ch)) got += std::string(c.buf, static_cast<size_t>(n)) + "|";
  }
  EXPECT_EQ(got, "FA00007100000;|IF;|");
  got.clear();
  // 250 bytes without a ';' pass the 200-byte limit, so they must not end up in front of the next
  // message.
  for (int i = 0; i < 250; ++i) c.Add('x');
  for (char ch : std::string("DT001;")) {
    if (int n = c.Add(ch)) got = std::string(c.buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got.back(), ';');
  EXPECT_LT(got.size(), 200u) << "what ran past 200 bytes without \";\" was dropped";
}

TEST_F(CatSearch, CatThreadPassesRepliesToTheClient) {
  ASSERT_TRUE(started) << emu.error();
  // The hook runs on the CAT thread, so replies is guarded by mu, and both are static so the
  // lambda, which captures nothing, can reach them.
  static std::mutex mu;
  static std::string replies;
  replies.clear();
  radioHooks.sendCat = [](Works&, const char* text, int len) {
    std::lock_guard l(mu);
    replies.append(text, static_cast<size_t>(len));
  };
  w->wsActive = 1;
  w->setup->set(setuppos::EnableCAT, '1');
  std::thread t([this] { Cat(*w); });
  ASSERT_TRUE(WaitFor([&] { return status_cat == 1; }, 10000));
  // The two queries are written straight to the emulated port; their answers, the frequency and
  // the mode, must arrive through sendCat in order.
  ASSERT_EQ(write(w->catFD, "FA;MD;", 6), 6);
  EXPECT_TRUE(WaitFor(
      [&] {
        std::lock_guard l(mu);
        return replies == "FA00007100000;MD1;";
      },
      5000))
      << replies;
  // Clearing EnableCAT is what stops Cat(). After that, the port is closed (catFD 0), the remote
  // is marked failed and error 20 is raised.
  w->setup->set(setuppos::EnableCAT, '0');
  t.join();
  EXPECT_EQ(w->catFD, 0);
  EXPECT_EQ(w->remoteFailed, 1);
  EXPECT_TRUE(ExistError(*w, 20));
}

}  // namespace
