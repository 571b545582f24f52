// The real Linear thread and the real tuner, connected as main connects them, against
// the emulated amplifier on a pseudo-terminal. The test thread plays the timer loop
// (frequency changes) and the tune key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp_hooks.h"
#include "amp/amp_server.h"
#include "amp/amp_startup.h"
#include "amp/errors.h"
#include "amp/linear.h"
#include "core/hooks.h"
#include "core/link_queue.h"
#include "core/error_codes.h"
#include "core/setup.h"
#include "support/process.h"
#include "support/tune_driver.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "app/wiring.h"
#include "tuner/autotune.h"
#include "tuner/banks.h"
#include "tuner/tune_word.h"
#include "tuner/tuner_hooks.h"
#include "tuner/tuning_controls.h"
#include "tuner_model.h"

namespace {

// The same tuning code against the same RF model in one process, without the link,
// the detectors or the emulator: what the wire-level tune should reach.
double ReferenceTune(const std::string& loadText, double hz) {
  tunermodel::Load load;
  if (!tunermodel::ParseLoad(loadText, load)) return -1;
  TestWorks ref;
  ref->setup->fill('0');
  ref->interfaceType = 0;
  ref->autoTuneMode = 1;
  ref->frequency = static_cast<uint32_t>(hz);
  ref->tuneValue = kSideBBit;
  ReadTnePar(*ref);
  TuneDriver d(*ref);
  auto swrOf = [&](uint32_t word) {
    const int mode = DecodeModoFromTuneval(word);
    return tunermodel::Swr(load, hz, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word),
                           mode == 1 || mode == 2 ? mode : 0);
  };
  d.swrOf = swrOf;
  d.wordOnAir = ref->tuneValue;
  d.forwardW = 4.0;
  auto sleep = tunerHooks.Sleep;
  auto save = tunerHooks.AddErrore;
  tunerHooks.AddErrore = nullptr;  // the reference has no error list
  tunerHooks.Sleep = [](int) {};
  StartAutotune(*ref);
  const bool ended = d.RunTune();
  tunerHooks.Sleep = sleep;
  tunerHooks.AddErrore = save;
  return ended ? swrOf(d.wordOnAir) : -1;
}

class TuneOnTheWire : public ::testing::Test {
 protected:
  TuneOnTheWire() : emu(root.dir(), 11) {
    w->setup->set(setuppos::EnableLinear, '1');
    w->setup->set(setuppos::AutoTuneTipo, '0');  // the standard search
    FillErrorDescriptors(*w);
    WireTunerAndAmp();
    started = emu.Start();
  }
  ~TuneOnTheWire() override {
    w->running = 0;
    if (link.joinable()) link.join();
    emu.Stop();
    ampHooks = {};
    tunerHooks = {};
    ampHooks.TuneTask = nullptr;
    ampHooks.SearchCambioSoglie_TS = nullptr;
    ampHooks.PrepareTuneWord = nullptr;
  }

  void StartLink() {
    link = std::thread([this] { LinearRun(*w, LinkOptions{}, &stats); });
  }
  std::string Ctl(const std::string& line) {
    std::string r = emu.Control(line);
    EXPECT_EQ(r.substr(0, 2), "OK") << line << ": " << r;
    return r;
  }
  // A number from a control answer ("... swr=1.2345 ...").
  double Field(const std::string& answer, const std::string& key) {
    size_t at = answer.find(" " + key + "=");
    return at == std::string::npos ? -1 : atof(answer.c_str() + at + key.size() + 2);
  }
  double SwrOnAir() { return Field(Ctl("state"), "swr"); }
  uint32_t WordOnAir() {
    return emu.WithModel([](ampemu::AmpModel& m) { return m.tuneWord(); });
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& f : emu.Frames()) out.push_back(f.size() > 2 ? f.substr(2) : f);
    return out;
  }
  bool Sent(const std::string& text) {
    auto t = Texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }
  // What the timer loop does when the frequency changes.
  void NewFrequency(uint32_t hz) {
    Ctl("freq " + std::to_string(hz));
    w->frequency = hz;
    IncPNTIn_CMDLinear(9, *w);
    SearchCambioSoglie_TS(*w);
    GestioneAntennaAutomatica(*w);
  }
  // The queue is sent and a few more exchanges have passed.
  bool Settled(int timeoutMs = 10000) {
    if (!WaitFor([&] { return w->cmdRing.empty() && w->cmdBurst == 0; }, timeoutMs)) return false;
    const uint64_t n = stats.replies;
    return WaitFor([&] { return stats.replies >= n + 4; }, timeoutMs);
  }
  static std::string Mt(uint32_t word) {
    char b[16];
    snprintf(b, sizeof b, "MT1%08X;", word);
    return b;
  }

  TempRoot root;
  TestWorks w;
  ampemu::AmpServer emu;
  LinkStats stats;
  std::thread link;
  bool started = false;
};

TEST_F(TuneOnTheWire, TuneOnAMismatchedWireIsStoredAndRecalledWithoutTuning) {
  ASSERT_TRUE(started) << emu.error();
  // Bank 1: 40 m and 20 m with the ATU in line on antenna 3, an end-fed wire.
  root.write("/opt/set/antenna_b1.txt",
             "!Gen\n40m 7000000 7300000 1 3 0 0 0.0\n20m 14000000 14350000 1 3 0 0 0.0\n");
  w->bank = 1;
  LoadAllBankTable(*w, 1);
  ASSERT_EQ(w->interfaceType, 0) << "generic interface: the amplifier's transmit bit keys the tune";
  w->autoTuneMode = 1;
  w->autoTuneMaxCicli = 0;
  w->SWRescAutoTune = 0;  // no early exit: the whole standard search
  Ctl("load 3 endfed 27.1 14.1");
  // A low-power carrier (about 4 W out), as a transceiver sends for tuning: below the
  // amplifier's high-SWR trip, so every step is a real measurement.
  Ctl("tx on");
  Ctl("drive 0.2");

  InitMicroCmd(*w);
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return w->errorsMuted == 0 && w->cmdRing.empty(); }, 15000));
  // The threshold search's defaults went out with the start-up sequence, after "MP0;".
  {
    auto t = Texts();
    auto mp0 = std::find(t.begin(), t.end(), "MP0;");
    auto ts = std::find(t.begin(), t.end(), "TS4095409515003700;");
    ASSERT_NE(ts, t.end());
    EXPECT_LT(mp0, ts);
  }

  NewFrequency(7150000);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(emu.WithModel([](ampemu::AmpModel& m) { return m.antenna(); }), 3);
  EXPECT_EQ(emu.WithModel([](ampemu::AmpModel& m) { return m.frequencyHz(); }), 7150000u);
  EXPECT_EQ(WordOnAir(), kSideBBit) << "nothing stored: cleared word on side B";
  const double before = SwrOnAir();
  EXPECT_GT(before, 3.0);
  const double reference = ReferenceTune("endfed 27.1 14.1", 7150000);
  const std::string bestAnswer = Ctl("best");
  const double best = Field(bestAnswer, "swr");
  ASSERT_GT(best, 0.9) << bestAnswer;
  ASSERT_LT(best, 1.2) << "this wire can be matched: " << bestAnswer;

  emu.ClearFrames();
  AutoTuneKey(*w);
  ASSERT_EQ(w->tuneState, 1);
  ASSERT_TRUE(WaitFor([&] { return w->tuneState == 0; }, 120000)) << "tune step " << w->tuneStep;
  ASSERT_TRUE(Settled());

  // The tune went over the wire one step per status reply.
  auto t = Texts();
  const long words = std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("MT1", 0) == 0; });
  EXPECT_GT(TuneMeasuredSteps(), 30);
  EXPECT_GE(words, TuneMeasuredSteps());
  EXPECT_TRUE(Sent("MP1;"));
  EXPECT_TRUE(Sent("CPFFFF;"));
  // The best setting is in force on the amplifier and near what the network can
  // reach. The standard search is a local search (coarse steps of 4 in L and 8 in C,
  // single fine steps, a step is worse only when 0.1 above the one before), so it may
  // stop some tenths above the exhaustive optimum (here 1.45 against 1.05): hence
  // best + 0.5 and the operator's 1.5. The sharper check is the reference: the same
  // code against the same physics without the wire ends on the same SWR, up to the
  // detectors' rounding.
  const uint32_t tuned = w->tuneValue;
  EXPECT_EQ(WordOnAir(), tuned);
  const double after = SwrOnAir();
  EXPECT_LT(after, best + 0.5) << "best: " << bestAnswer;
  EXPECT_LT(after, 1.5);
  EXPECT_NEAR(after, reference, 0.1) << "the wire costs the search nothing";
  EXPECT_NEAR(w->bestSwrAfterTune, after, 0.05) << "the link measured what the amplifier saw";
  for (int e : {12, 13, 18}) EXPECT_EQ(ExistError(*w, e), 0) << e;

  // The slot line in antenna 3's memory of bank 1.
  char line[64];
  snprintf(line, sizeof line, "2130 7150000 1 %d %d %d\n", DecodeModoFromTuneval(tuned),
           DecodeInduttanzaFromTuneval(tuned), DecodeCapacitaFromTuneval(tuned));
  EXPECT_EQ(root.read("/opt/set/atu_ant3_b1.txt"), line);

  // Away to 20 m: nothing stored there, the cleared word goes out.
  NewFrequency(14100000);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(WordOnAir(), kSideBBit);

  // Back to 40 m, one slot away: the stored word is recalled and sent, no tune runs.
  emu.ClearFrames();
  const int steps = TuneMeasuredSteps();
  NewFrequency(7160000);
  ASSERT_TRUE(Settled());
  EXPECT_TRUE(Sent(Mt(tuned))) << Mt(tuned);
  EXPECT_EQ(WordOnAir(), tuned);
  EXPECT_FALSE(Sent("MP1;")) << "no tune start sequence";
  EXPECT_EQ(w->tuneState, 0);
  EXPECT_EQ(TuneMeasuredSteps(), steps);
  EXPECT_LT(SwrOnAir(), 1.5);
}

TEST_F(TuneOnTheWire, HighSwrFlagDuringATuneIsAcknowledgedBeforeTheNextMeasurement) {
  ASSERT_TRUE(started) << emu.error();
  root.write("/opt/set/antenna_b1.txt", "!Gen\n40m 7000000 7300000 1 3 0 0 0.0\n");
  w->bank = 1;
  LoadAllBankTable(*w, 1);
  w->autoTuneMode = 1;
  w->autoTuneMaxCicli = 0;
  Ctl("load 3 endfed 27.1 14.1");
  // About 20 W out: a step above SWR 3 trips the amplifier's high-SWR latch.
  Ctl("tx on");
  Ctl("drive 1");
  StartLink();
  NewFrequency(7150000);
  ASSERT_TRUE(Settled());

  emu.ClearFrames();
  AutoTuneKey(*w);
  ASSERT_TRUE(WaitFor([&] { return w->tuneState == 0; }, 120000)) << "tune step " << w->tuneStep;
  ASSERT_TRUE(Settled());
  // After the start sequence, each flagged measurement is followed by "CPFFFF;" before
  // the next status poll; a measurement is never taken while the latch holds.
  auto t = Texts();
  auto start = std::find(t.begin(), t.end(), "MP0;");
  ASSERT_NE(start, t.end());
  int acks = 0;
  for (auto it = start + 1; it + 1 < t.end(); ++it) {
    if (*it != "CPFFFF;") continue;
    ++acks;
    EXPECT_EQ(*(it - 1), "ST;");
    EXPECT_EQ(*(it + 1), "ST;");
  }
  EXPECT_GT(acks, 0) << "the wire starts far above SWR 3";
  EXPECT_NE(Ctl("state").find("highswr=0"), std::string::npos) << "the latch is cleared at the end";
  // The flagged steps count as SWR 100; the search still ends matched.
  EXPECT_LT(SwrOnAir(), 1.5);
}

// The transmitter keyed with no drive: every reply reads 0 W and SWR 0.00. The tune
// gives up with "Auto Tune no power", the word in force is the one on the air and no
// tune memory is written.
TEST_F(TuneOnTheWire, TuneWithoutForwardPowerEndsInAnErrorAndStoresNothing) {
  ASSERT_TRUE(started) << emu.error();
  root.write("/opt/set/antenna_b1.txt", "!Gen\n40m 7000000 7300000 1 3 0 0 0.0\n");
  w->bank = 1;
  LoadAllBankTable(*w, 1);
  w->autoTuneMode = 1;
  Ctl("load 3 endfed 27.1 14.1");
  Ctl("tx on");
  Ctl("drive 0");
  StartLink();
  NewFrequency(7150000);
  ASSERT_TRUE(Settled());

  AutoTuneKey(*w);
  ASSERT_EQ(w->tuneState, 1);
  ASSERT_TRUE(WaitFor([&] { return w->tuneState == 0; }, 60000)) << "tune step " << w->tuneStep;
  EXPECT_EQ(TuneMeasuredSteps(), 0);
  EXPECT_EQ(ExistError(*w, errcode::TuneNoPower), 1);
  for (int e : {errcode::TuneTimeout, errcode::TuneMaxSwr}) EXPECT_EQ(ExistError(*w, e), 0) << e;
  EXPECT_FALSE(root.exists("/opt/set/atu_ant3_b1.txt"));
  ASSERT_TRUE(Settled());
  EXPECT_EQ(WordOnAir(), w->tuneValue.load());
}

}  // namespace
