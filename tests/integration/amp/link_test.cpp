// What crosses the wire between the Linear thread and the emulated amplifier.
#include <algorithm>
#include <cmath>

#include "amp/amp_startup.h"
#include "amp/link_frame.h"
#include "amp/link_state.h"
#include "core/link_queue.h"
#include "link_rig.h"

namespace {

using platform::Captured;
using platform::LogKind;

// The queued commands between the status polls, in order.
std::vector<std::string> Queued(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (t != "ST;" && t != "FM;") out.push_back(t);
  return out;
}

TEST(AmpLink, StartupSequenceOnTheWireOneQueuedCommandPerStatusPoll) {
  LinkRig rig;
  InitMicroCmd(*rig.w);
  rig.StartLink();
  // 40 texts cover the 17 queued commands, the polls between them and a few idle cycles.
  ASSERT_TRUE(WaitFor([&] { return rig.Texts().size() >= 40; }, 10000));
  auto frames = rig.emu.Frames();
  EXPECT_EQ(frames[0], "4dST;") << "the first command is the status poll";
  for (const auto& f : frames) {
    // Each frame's first two characters must be the CRC-8 of the rest, written as two lower-case
    // hex digits.
    char chk[3];
    snprintf(chk, sizeof chk, "%02x", Sys_Crc8Calculation(f.substr(2)));
    EXPECT_EQ(f.substr(0, 2), chk) << f;
  }
  auto texts = rig.Texts();
  std::vector<std::string> expected = {"VSM;", "ER0000;", "ER0001;", "ER0002;", "ER0003;", "MP0;",
                                       "FN1100;", "AN0;", "SA1;", "FS00001;", "MT100000000;",
                                       "PS0001100000000000;", "GM00020100;", "GS;", "CPFFFF;", "MR0;",
                                       "CM1.000000000;"};
  auto queued = Queued(texts);
  // Only the first expected.size() queued texts are compared; any later queued command is ignored,
  // and a shorter list fails.
  queued.resize(std::min(queued.size(), expected.size()));
  EXPECT_EQ(queued, expected);
  // ST, X, ST, X ...: every other command is the status poll, then FM when idle.
  for (size_t i = 0; i < 40; i += 2) EXPECT_EQ(texts[i], "ST;") << i;
  // The 17 startup commands sit at odd indexes 1 to 33, so 35 and 37 are the first idle slots,
  // filled by FM.
  EXPECT_EQ(texts[35], "FM;");
  EXPECT_EQ(texts[37], "FM;");
  // And the replies were understood.
  EXPECT_EQ(rig.w->fwVersion.get(), "1.04.07");
  EXPECT_EQ(rig.w->ampType, '1');
  EXPECT_EQ(rig.w->errorsMuted, 0);
  EXPECT_EQ(rig.w->microResetFlags & 1, 1);
  EXPECT_EQ(rig.emu.WithModel([](ampemu::AmpModel& m) { return m.fanPercent(); }), 100);
}

TEST(AmpLink, BurstSendsQueuedCommandsBackToBack) {
  LinkRig rig;
  rig.StartLink();
  ASSERT_TRUE(rig.WaitReplies(4));
  // With cmdBurst set, the five commands go out without ST between them, and cmdBurst drops to 0
  // once the ring is empty.
  rig.w->cmdBurst = 1;
  // Codes 17, 18 and 21 come out as MP0, MP1 and AN0 on the wire.
  for (int s : {17, 18, 17, 18, 21}) IncPNTIn_CMDLinear(s, *rig.w);
  ASSERT_TRUE(WaitFor([&] { return rig.w->cmdBurst == 0 && rig.w->cmdRing.empty(); }, 5000));
  ASSERT_TRUE(rig.WaitReplies(3));
  auto t = rig.Texts();
  auto at = std::find(t.begin(), t.end(), "MP0;");
  // Guards the six-element copy below against running past the end.
  ASSERT_LE(at + 6, t.end());
  std::vector<std::string> burst(at, at + 6);
  EXPECT_EQ(burst, (std::vector<std::string>{"MP0;", "MP1;", "MP0;", "MP1;", "AN0;", "ST;"}));
}

TEST(AmpLink, SilenceGivesFourAttemptsThenError4ThenTheStatusPollAgain) {
  LinkRig rig;
  rig.w->errorsMuted = 0;
  rig.Ctl("silence on");
  LinkOptions o;
  o.replyTimeoutMs = 300;  // the count matters here, not the 1.5 s
  rig.StartLink(o);
  // The error is raised just before the stop is traced: wait for the trace, not the error.
  ASSERT_TRUE(WaitFor([&] { return Captured(LogKind::Trace, "STOP RETRAY!! ST"); }, 5000));
  // After the fourth unanswered ST the link raises error 4, with its descriptor's second line set.
  EXPECT_EQ(ExistError(*rig.w, 4), 1);
  EXPECT_EQ(ErrorDescriptorOf(*rig.w, 4).line2, "Err ST");
  // Three re-sends, then the stop: four attempts; the next cycle starts with ST again.
  EXPECT_EQ(platform::CapturedCount(LogKind::Trace, "ERROR LINEAR: RETRAY ST"), 3u);
  auto frames = rig.emu.Frames();
  ASSERT_GE(frames.size(), 4u);
  // While the peer is silent, every frame, retries included, is the same ST frame.
  EXPECT_EQ(frames, std::vector<std::string>(frames.size(), "4dST;"));
  rig.Ctl("silence off");
  ASSERT_TRUE(rig.WaitReplies(2));
  // Once replies resume, the stop is counted exactly once.
  EXPECT_EQ(rig.w->retryStops, 1);
}

TEST(AmpLink, LowerCaseCheckIsReportedAndTheFrameDecodedAnyway) {
  LinkRig rig;
  rig.Ctl("lowercase on");
  rig.Ctl("freq 7074000");
  rig.StartLink();
  // This wait shows frames decode despite the bad check characters; changing freq afterwards shows
  // that decoding continues.
  ASSERT_TRUE(WaitFor([&] { return rig.w->amplifierFrequency == 7074000u; }, 5000));
  // Some of the replies have letters among their check digits.
  ASSERT_TRUE(WaitFor([&] { return Captured(LogKind::Trace, "**** CHK ERROR!!"); }, 5000));
  rig.Ctl("freq 3573000");
  EXPECT_TRUE(WaitFor([&] { return rig.w->amplifierFrequency == 3573000u; }, 5000));
}

TEST(AmpLink, RejectedCommandIsSentAgain) {
  LinkRig rig;
  rig.StartLink();
  ASSERT_TRUE(rig.WaitReplies(2));
  // With this rejection in place, the test expects MP1 three times on the wire before the model
  // shows mp=1, and at least two retries counted.
  rig.Ctl("reject MP 2");
  IncPNTIn_CMDLinear(18, *rig.w);
  ASSERT_TRUE(WaitFor([&] { return rig.emu.WithModel([](ampemu::AmpModel& m) {
    return m.StateLine().find("mp=1") != std::string::npos; }); }, 5000));
  auto t = rig.Texts();
  EXPECT_EQ(std::count(t.begin(), t.end(), "MP1;"), 3);
  auto first = std::find(t.begin(), t.end(), "MP1;");
  EXPECT_EQ(*(first + 1), "MP1;") << "retried straight away";
  EXPECT_TRUE(Captured(LogKind::Trace, "CMD Errato:MP?;"));
  EXPECT_GE(rig.w->retryTotal, 2);
}

TEST(AmpLink, DecodedReadingsMatchTheModel) {
  LinkRig rig;
  rig.Ctl("tx on");
  rig.Ctl("drive 4");
  rig.Ctl("temp 31.5 42.25");
  rig.Ctl("load 2 35 20");
  // Code 7 is queued before the link starts, so it goes out with the first cycles.
  IncPNTIn_CMDLinear(7, *rig.w);  // antenna 1 (index 0)
  rig.w->antennaIndex = 1;
  rig.StartLink();
  ASSERT_TRUE(WaitFor([&] { return rig.emu.WithModel([](ampemu::AmpModel& m) { return m.antenna(); }) == 2; }, 5000));
  // Four more replies let the link poll again before the readings are compared.
  ASSERT_TRUE(rig.WaitReplies(4));
  ampemu::Reading r = rig.emu.WithModel([](ampemu::AmpModel& m) { return m.Now(); });
  EXPECT_GT(r.fwdW, 50.0);
  // Forward power must be within 0.2 % of the model's; the current goes through the scale of 14.05
  // A per 4096 counts.
  EXPECT_NEAR(rig.w->forwardPower, r.fwdW, r.fwdW * 0.002);
  EXPECT_NEAR(rig.w->reflPower, r.reflW, 0.05);
  EXPECT_NEAR(rig.w->swr, r.swr, 0.02);
  EXPECT_GT(rig.w->swr, 1.3);
  EXPECT_NEAR(rig.w->inPower, 4.0, 0.02);
  EXPECT_NEAR(rig.w->currentRaw / 4096.0 * 14.05, r.currentA, 0.01);
  EXPECT_NEAR(rig.w->temp1, 31.5, 0.1);
  EXPECT_NEAR(rig.w->temp2, 42.25, 0.1);
  EXPECT_EQ(rig.w->ampStatus2 & 1, 1) << "transmitting";
}

TEST(AmpLink, ProtectionBytes) {
  LinkRig rig;
  rig.w->errorsMuted = 0;
  rig.StartLink();
  ASSERT_TRUE(rig.WaitReplies(2));
  // Protection byte 09 must raise error 15 and not 19; 41 later raises 19, with 15 staying clear
  // since 00 cleared it.
  rig.Ctl("protect 09");
  ASSERT_TRUE(WaitFor([&] { return ExistError(*rig.w, 15) == 1; }, 5000));
  EXPECT_EQ(ErrorDescriptorOf(*rig.w, 15).line2, "SENS PW");
  EXPECT_EQ(ExistError(*rig.w, 19), 0);
  rig.Ctl("protect 00");
  ASSERT_TRUE(WaitFor([&] { return ExistError(*rig.w, 15) == 0; }, 5000));
  rig.Ctl("protect 41");
  ASSERT_TRUE(WaitFor([&] { return ExistError(*rig.w, 19) == 1; }, 5000));
  // Several more polls confirm that 15 is not raised again alongside 19.
  ASSERT_TRUE(rig.WaitReplies(4));
  EXPECT_EQ(ExistError(*rig.w, 15), 0);
}

TEST(AmpLink, RestartRaisesError16AndTheAcknowledgementRequeuesTheStartup) {
  LinkRig rig;
  InitMicroCmd(*rig.w);
  rig.StartLink();
  ASSERT_TRUE(WaitFor([&] { return rig.w->errorsMuted == 0 && rig.w->cmdRing.empty(); }, 10000));
  ASSERT_TRUE(rig.WaitReplies(2));
  rig.Ctl("restart");
  ASSERT_TRUE(WaitFor([&] { return ExistError(*rig.w, 16) == 1; }, 5000));
  // Frames from before the acknowledgement are dropped, so Texts holds only the requeued startup
  // and its polls.
  rig.emu.ClearFrames();
  // GPIO_Errori acts as the acknowledgement: it returns 1 and error 16 is gone at once.
  EXPECT_EQ(GPIO_Errori(*rig.w), 1);
  EXPECT_EQ(ExistError(*rig.w, 16), 0);
  ASSERT_TRUE(WaitFor([&] { return rig.w->cmdRing.empty(); }, 10000));
  ASSERT_TRUE(rig.WaitReplies(4));
  auto q = Queued(rig.Texts());
  ASSERT_GE(q.size(), 17u);
  EXPECT_EQ(q[0], "VSM;");
  // Index 14 matches the position of CPFFFF in the startup list of the first test.
  EXPECT_EQ(q[14], "CPFFFF;");
  EXPECT_EQ(rig.emu.WithModel([](ampemu::AmpModel& m) { return m.fanPercent(); }), 100) << "settings sent again";
  EXPECT_EQ(ExistError(*rig.w, 16), 0) << "the restart bit was cleared by CPFFFF";
}

TEST(AmpLink, GarbageOnTheLineNeverStallsTheStatusPoll) {
  LinkRig rig;
  rig.StartLink();
  ASSERT_TRUE(rig.WaitReplies(2));
  // Each fault is applied in turn, and three further replies must still arrive under it.
  for (const char* fault : {"noise 3000", "overlong 1", "truncate 2", "badcrc on"}) {
    rig.Ctl(fault);
    ASSERT_TRUE(rig.WaitReplies(3)) << fault;
  }
  rig.Ctl("badcrc off");
  rig.Ctl("freq 21074000");
  EXPECT_TRUE(WaitFor([&] { return rig.w->amplifierFrequency == 21074000u; }, 5000));
  // At least one frame was retried along the way.
  EXPECT_GE(rig.w->retryTotal, 1);
}

TEST(AmpLink, PortThatDisappearsIsOpenedAgain) {
  LinkRig rig;
  LinkOptions o;
  o.reopenMs = 200;
  o.replyTimeoutMs = 300;
  rig.StartLink(o);
  ASSERT_TRUE(rig.WaitReplies(2));
  // Stopping the emulator removes the port; a new server on the same root, with seed 9, provides
  // it again, and the link must read its frequency.
  rig.emu.Stop();
  ASSERT_TRUE(WaitFor([&] { return Captured(LogKind::Error, "amplifier port lost"); }, 5000));
  ampemu::AmpServer again(rig.root.dir(), 9);
  ASSERT_TRUE(again.Start()) << again.error();
  again.Control("freq 10136000");
  EXPECT_TRUE(WaitFor([&] { return rig.w->amplifierFrequency == 10136000u; }, 5000));
  rig.StopLink();
}

TEST(AmpLink, ShutdownEndsTheLinkThreadWhileWaiting) {
  LinkRig rig;
  rig.Ctl("silence on");
  rig.StartLink();
  // Silence keeps the link in WaitReply, so the stop arrives mid-wait.
  ASSERT_TRUE(WaitFor([&] { return linearProcessStatus == linkstate::WaitReply; }, 2000));
  rig.StopLink();  // joins: a hang here fails the test by its time-out
  // The link closes its port descriptor on the way out.
  EXPECT_LT(rig.w->linFD, 0);
}

TEST(AmpLink, FirmwareUpdateLeavesTheLinkIdleAndItsSwitchEndsIt) {
  LinkRig rig;
  rig.StartLink();
  ASSERT_TRUE(rig.WaitReplies(2));
  // Code 30 is the one that sends MR1;.
  IncPNTIn_CMDLinear(30, *rig.w);
  // The link goes idle as it sends "MR1;"; the emulator may record the frame a
  // moment later.
  ASSERT_TRUE(WaitFor([&] { return linearProcessStatus == linkstate::Idle; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return !rig.Texts().empty() && rig.Texts().back() == "MR1;"; }, 5000))
      << (rig.Texts().empty() ? "" : rig.Texts().back());
  EXPECT_TRUE(WaitFor([&] { return (rig.w->serviceFlags & 4) != 0; }, 5000));
  size_t n = rig.emu.FrameCount();
  // Switching EnableLinear off ends LinearRun, which sets ended; the frame count must not have
  // moved meanwhile.
  rig.w->setup->set(setuppos::EnableLinear, '0');
  EXPECT_TRUE(WaitFor([&] { return rig.ended.load(); }, 3000));
  EXPECT_EQ(rig.emu.FrameCount(), n) << "nothing sent while idle";
}

}  // namespace
