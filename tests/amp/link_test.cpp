// Framing, check characters, command payloads, next-command choice and retries.
#include <gtest/gtest.h>

#include <vector>

#include "amp/amp_hooks.h"
#include "amp/amp_startup.h"
#include "amp/command_table.h"
#include "amp/errors.h"
#include "amp/link_frame.h"
#include "amp/link_state.h"
#include "core/hooks.h"
#include "core/link_queue.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// Exercises the program's amplifier link one layer at a time. It covers the CRC-8 check and the
// frames built from it, and BuildCommand turning a link state and Works fields into a payload and
// its two letters. It covers the tune-word hooks, the command ring filled by InitMicroCmd and
// IncPNTIn_CMDLinear, and how NextCmdPriority and GestRetrayCMD pick the next state in
// linearProcessStatus. The byte receiver and opening a missing port come last, with log lines read
// back through platform::Captured.
TEST(Crc8, KnownValues) {
  struct Case {
    const char* text;
    uint8_t crc;
  } cases[] = {{"", 0x00}, {"123456789", 0xA1}, {"ST;", 0x4D}, {"\x01", 0x5E}, {"\x80", 0x8C}};
  for (const auto& c : cases) EXPECT_EQ(Sys_Crc8Calculation(c.text), c.crc) << c.text;
}

TEST(Frame, CommandsGoOutWithLowerCaseCheckAndRepliesAreCheckedInUpperCase) {
  // Outgoing frames prefix the check of the payload in lower-case hex, so 0x4D becomes 4d.
  EXPECT_EQ(FrameCommand("ST;"), "4dST;");
  char computed[3];
  // A reply whose check value has letters: upper case passes, lower case does not.
  std::string payload = "ST;";
  // computed receives the upper-case text of the check, and only an exact upper-case match passes.
  EXPECT_TRUE(CheckReplyFrame("4D" + payload, computed));
  EXPECT_STREQ(computed, "4D");
  EXPECT_FALSE(CheckReplyFrame("4d" + payload, computed));
  EXPECT_FALSE(CheckReplyFrame("5D" + payload, computed));
  // A one-character frame cannot hold a check and is refused.
  EXPECT_FALSE(CheckReplyFrame(";", computed));
}

TEST(CommandTable, PayloadsAndLetters) {
  TestWorks w;
  w->frequency = 14070000;
  w->antennaIndex = 1;
  w->tuneValue = 0x808000;
  w->rxAntenna = 1;
  w->fanPercent = 55;
  w->cpuFanPercent = 70;
  w->filterByte = 0x1a;
  w->generalSettings.set("0000000000");
  w->interfaceType = 0;
  w->attenuatorIndex = 2;
  // Each case pairs a link state with the payload these Works fields produce and the two letters
  // recorded for it. For example, state 9 prints frequency 14070000 as FA00014070000;, and state
  // 12 records SF although its payload starts FS.
  struct Case {
    int state;
    const char* payload;
    const char* letters;
  } cases[] = {
      {0, "VSM;", "VS"},           {1, "ST;", "ST"},           {7, "SA2;", "SA"},
      {8, "FM;", "FM"},            {9, "FA00014070000;", "FA"}, {10, "MT;", "MT"},
      {11, "MT100808000;", "MT"},  {12, "FS00001;", "SF"},      {13, "CPFFFF;", "CP"},
      {14, "AT10;", "AT"},         {16, "AT11;", "AT"},         {17, "MP0;", "MP"},
      {18, "MP1;", "MP"},          {19, "AB0;", "AB"},          {20, "AB1;", "AB"},
      {21, "AN1;", "AN"},          {22, "TS4095409515003700;", "TS"}, {23, "FN1055;", "FN"},
      {24, "PS0001100000000000;", "PS"}, {28, "SF300001a;", "SF"}, {32, "MR0;", "MR"},
      {33, "GM00020100;", "GM"},   {34, "GS;", "GS"},           {35, "GS0200000000;", "GS"},
      {36, "ER0000;", "ER"},       {43, "ER0003;", "ER"},       {41, "FN1070;", "FN"},
      {42, "CM1.000000000;", "CM"},
  };
  for (const auto& c : cases) {
    BuiltCommand cmd;
    ASSERT_TRUE(BuildCommand(*w, c.state, cmd)) << c.state;
    EXPECT_EQ(cmd.payload, c.payload) << c.state;
    EXPECT_EQ(std::string(cmd.letters, 2), c.letters) << c.state;
  }
  BuiltCommand cmd;
  // States 2, 3, 25, 31, 44 and -1 have no command.
  for (int none : {2, 3, 25, 31, 44, -1}) EXPECT_FALSE(BuildCommand(*w, none, cmd)) << none;
  // An attenuator step outside 0..3 has no payload.
  w->attenuatorIndex = 7;
  EXPECT_FALSE(BuildCommand(*w, 14, cmd));
  // Without a tuner the tune-word states send the word as it stands.
  for (int st : {27, 39, 40}) {
    ASSERT_TRUE(BuildCommand(*w, st, cmd));
    EXPECT_EQ(cmd.payload, "MT100808000;") << st;
  }
  // The firmware-update path leaves the link idle.
  ASSERT_TRUE(BuildCommand(*w, 30, cmd));
  EXPECT_EQ(cmd.payload, "MR1;");
  EXPECT_EQ(cmd.nextState, linkstate::Idle);
  // With a transceiver interface the generic bit is cleared.
  w->interfaceType = 1;
  w->generalSettings.set("0F00000000");
  ASSERT_TRUE(BuildCommand(*w, 35, cmd));
  EXPECT_EQ(cmd.payload, "GS0D00000000;");
}

// The tune-word states ask the tuner for the word and send what it returns, inside the
// tune-value lock; the bypass bit of the word sent sets atuBypassed.
struct TuneWordHookLog {
  std::vector<int> states;
  // Stays true only if every PrepareTuneWord call saw tuneSemaphore at 1.
  bool lockHeld = true;
  int locks = 0, unlocks = 0;
} g_tw;

TEST(CommandTable, TuneWordStatesPrepareTheWordThroughTheTunerUnderTheLock) {
  TestWorks w;
  // g_tw and ampHooks are global, so the log is reset first and the hooks are restored at the end.
  g_tw = {};
  ampHooks.WaitSemaforoTuneval = [](Works& works) {
    ++g_tw.locks;
    works.tuneSemaphore = 1;
  };
  ampHooks.StopSemaforoTuneval = [](Works& works) {
    ++g_tw.unlocks;
    works.tuneSemaphore = 0;
  };
  ampHooks.PrepareTuneWord = [](Works& works, int state) -> uint32_t {
    g_tw.states.push_back(state);
    g_tw.lockHeld = g_tw.lockHeld && works.tuneSemaphore == 1;
    // State 39 returns 0x00018000; the others return 0x00800000 plus the state, so 11 gives
    // 0x0080000B and MT10080000B;.
    return state == 39 ? 0x00018000u : 0x00800000u | static_cast<uint32_t>(state);
  };
  struct Case {
    int state;
    const char* payload;
    int bypassed;
  } cases[] = {{11, "MT10080000B;", 0}, {27, "MT10080001B;", 0}, {39, "MT100018000;", 1}, {40, "MT100800028;", 0}};
  for (const auto& c : cases) {
    BuiltCommand cmd;
    ASSERT_TRUE(BuildCommand(*w, c.state, cmd)) << c.state;
    EXPECT_EQ(cmd.payload, c.payload) << c.state;
    EXPECT_EQ(w->atuBypassed, c.bypassed) << c.state;
  }
  EXPECT_EQ(g_tw.states, (std::vector<int>{11, 27, 39, 40}));
  EXPECT_TRUE(g_tw.lockHeld);
  // Four builds give four lock and unlock pairs, and the semaphore ends released.
  EXPECT_EQ(g_tw.locks, 4);
  EXPECT_EQ(g_tw.unlocks, 4);
  EXPECT_EQ(w->tuneSemaphore, 0);
  // Resets the hooks and leaves PrepareTuneWord null for later tests.
  ampHooks = AmpHooks{};
  ampHooks.PrepareTuneWord = nullptr;
}

TEST(Queue, StartupSequenceOrderAndRingLimit) {
  TempRoot root;
  TestWorks w;
  InitMicroCmd(*w);
  std::vector<int> got;
  int32_t s;
  while (w->cmdRing.pop(s)) got.push_back(s);
  // InitMicroCmd queues the startup states in this order, from state 0 to state 42, and records
  // 100 percent as the fan value sent.
  EXPECT_EQ(got, (std::vector<int>{0, 36, 37, 38, 43, 17, 23, 21, 7, 12, 11, 24, 33, 34, 13, 32, 42}));
  EXPECT_EQ(w->fanPercentSent, 100);
  // 29 fit; the 30th is refused with a log line instead of emptying the ring.
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(IncPNTIn_CMDLinear(100 + i, *w));
  EXPECT_FALSE(IncPNTIn_CMDLinear(200, *w));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "queue full"));
  for (int i = 0; i < 29; ++i) {
    // TakeQueuedCommand moves the oldest state into linearProcessStatus, first in first out, and
    // returns false once the ring is empty.
    ASSERT_TRUE(TakeQueuedCommand(*w));
    EXPECT_EQ(linearProcessStatus, 100 + i);
  }
  EXPECT_FALSE(TakeQueuedCommand(*w));
}

TEST(NextCmd, BurstTakesQueuedThenEndsTheSweep) {
  TempRoot root;
  TestWorks w;
  w->retryCount = 2;
  IncPNTIn_CMDLinear(17, *w);
  // Without cmdBurst the queued 17 waits: state 1 is chosen and retryCount is cleared.
  NextCmdPriority(*w, 1);
  EXPECT_EQ(linearProcessStatus, 1) << "without burst the status poll comes next";
  EXPECT_EQ(w->retryCount, 0);
  w->cmdBurst = 1;
  w->errorSweep = 1;
  // In a burst the queued state comes first. Once the ring is empty state 1 follows, the burst
  // ends and errorSweep moves from 1 to 2.
  NextCmdPriority(*w, 1);
  EXPECT_EQ(linearProcessStatus, 17);
  NextCmdPriority(*w, 1);
  EXPECT_EQ(linearProcessStatus, 1);
  EXPECT_EQ(w->cmdBurst, 0);
  EXPECT_EQ(w->errorSweep, 2);
}

TEST(Retry, FourthFailureRaisesError4OnceAndRestartsFromStatus) {
  TempRoot root;
  TestWorks w;
  FillErrorDescriptors(*w);
  w->errorsMuted = 0;
  // Records state 9 with letters F and A as the last command sent.
  LastCmdSent(*w, 'F', 'A', 9);
  for (int i = 1; i <= 3; ++i) {
    // The first three failures resend state 9 and raise retryCount to 1, 2 and 3.
    GestRetrayCMD(*w);
    EXPECT_EQ(linearProcessStatus, 9);
    EXPECT_EQ(w->retryCount, i);
  }
  EXPECT_EQ(ExistError(*w, 4), 0);
  // The fourth failure gives up. The status poll comes next, the counter is cleared, error 4 is
  // raised naming the letters, commErrorHold is set to 2000, and one stop and four retries are
  // counted.
  GestRetrayCMD(*w);
  EXPECT_EQ(linearProcessStatus, 1);
  EXPECT_EQ(w->retryCount, 0);
  EXPECT_EQ(ExistError(*w, 4), 1);
  EXPECT_EQ(ErrorDescriptorOf(*w, 4).line2, "Err FA");
  EXPECT_EQ(w->commErrorHold, 2000);
  EXPECT_EQ(w->retryStops, 1);
  EXPECT_EQ(w->retryTotal, 4);
  // While the hold-off runs, a second exhaustion does not raise it again.
  DeleteErrore(*w, 4);
  // Another four failures count a second stop, but the hold-off keeps error 4 from returning.
  for (int i = 0; i < 4; ++i) GestRetrayCMD(*w);
  EXPECT_EQ(ExistError(*w, 4), 0);
  EXPECT_EQ(w->retryStops, 2);
}

TEST(Receiver, FrameEndsAtSemicolonAndOverlongInputRestartsTheBuffer) {
  TempRoot root;
  LinkReceiver rx;
  // Bytes before the semicolon return false; the semicolon completes the frame.
  for (char c : std::string("4DST")) EXPECT_FALSE(rx.Feed(c));
  EXPECT_TRUE(rx.Feed(';'));
  EXPECT_EQ(rx.frame(), "4DST;");
  rx.Reset();
  // 1200 bytes without a semicolon never push fill past kSize: the buffer restarts and a trace is
  // logged.
  for (int i = 0; i < 1200; ++i) rx.Feed('x');
  EXPECT_LE(rx.fill(), LinkReceiver::kSize);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "ERROR COUNTER LINEAR"));
}

}  // namespace

#include "amp/link_port.h"

namespace {

TEST(Port, MissingDeviceIsReportedAndLeavesANegativeDescriptor) {
  TempRoot root;
  TestWorks w;
  // With no device under the root, OpenLinear returns 0, leaves linFD negative, sets retryThread
  // and records the message for it.
  EXPECT_EQ(OpenLinear(*w), 0);
  EXPECT_LT(w->linFD, 0);
  EXPECT_EQ(w->retryThread, 1);
  EXPECT_EQ(w->retryText.get(), "Linear: Unable to open device /dev/ttyAMA0");
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "Unable to open device /dev/ttyAMA0"));
  // Writing to a negative descriptor returns a negative result.
  EXPECT_LT(writeLinearPort(-1, "ST;", 3, *w), 0);
}

}  // namespace
