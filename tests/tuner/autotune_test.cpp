// The three searches driven by scripted measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

#include "core/error_codes.h"
#include "core/setup.h"
#include "support/process.h"
#include "support/tune_driver.h"
#include "tuner/autotune.h"
#include "tuner/band_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "tuner/tuning_controls.h"
#include "tuner_fixture.h"

using platform::Captured;
using platform::LogKind;

namespace {

class AutoTuneTest : public TunerTest {
 protected:
  AutoTuneTest() {
    w.frequency = 7150000;
    w.interfaceType = 0;
    w.autoTuneMode = 1;
    w.atuBypassed = 0;
    w.SWRescAutoTune = 0;
    w.autoTuneMaxCicli = 0;
    w.setup->set(setuppos::AutoTuneTipo, '0');
    Clr_vTuneParam(w);
  }

  void Start(char tipo = '0', int fine = 0) {
    w.setup->set(setuppos::AutoTuneTipo, tipo);
    w.fineTuneRequested = fine;
    StartAutotune(w);
    Queued();
    w.cmdBurst = 0;  // the link has sent the start commands
  }

  // One status reply per value while the amplifier transmits.
  void Feed(std::initializer_list<double> swrs) {
    for (double s : swrs) {
      if (w.tuneState == 0) return;
      w.swr = s;
      w.forwardPower = 10;
      w.ampStatus2 = 1;
      TuneTask(w);
    }
  }
  void Idle(int n) {  // replies that measure nothing (start states)
    for (int i = 0; i < n; ++i) Feed({50.0});
  }

  void CandidateRow(int step) {
    ConfigRow a, b;
    a.start = 7000000;
    b.start = 7300000;
    const int L[5] = {10, 20, 30, 40, 50}, C[5] = {110, 120, 130, 140, 150};
    for (int k = 0; k < 5; ++k) {
      a.tuneA[k] = L[k];
      a.tuneB[k] = C[k];
    }
    a.step = step;
    w.configRows = {a, b};
  }

  std::string Mem() { return root.read("/opt/set/atu_ant1.txt"); }
  // The newest "tune result" trace line.
  std::string ResultLine() {
    std::string last;
    for (const auto& l : platform::CapturedLines())
      if (l.kind == LogKind::Trace && l.text.rfind("tune result:", 0) == 0) last = l.text;
    return last;
  }
};

// The search changes the word only under the tune-value lock, and the manual steps
// leave the word alone while a tune runs.
TEST_F(AutoTuneTest, SearchTakesTheWordLockAndManualStepsWait) {
  Start();
  const uint32_t before = w.tuneValue;
  std::atomic<bool> done{false};
  WaitSemaforoTuneval(w);  // another thread is sending the word
  w.swr = 0;
  std::thread link([&] {
    Idle(4);  // each step sets the measured SWR, then runs the search
    done = true;
  });
  // The link thread is in its first step: it has set the SWR and gone for the lock.
  EXPECT_TRUE(WaitFor([&] { return w.swr.load() == 50.0; }, 10000));
  platform::SleepMs(50);
  EXPECT_FALSE(done) << "the search did not wait for the lock";
  EXPECT_EQ(w.tuneValue, before);
  StopSemaforoTuneval(w);
  link.join();
  EXPECT_NE(w.tuneValue, before) << "these steps set C and L";

  Queued();
  const uint32_t during = w.tuneValue;
  TuneCUp(w);
  TuneLDown(w);
  TuneModeStep(w);
  EXPECT_EQ(w.tuneValue, during);
  EXPECT_TRUE(Queued().empty());
}

TEST_F(AutoTuneTest, TargetReachedEndsAtOnceAndStores) {
  w.SWRescAutoTune = 1.5;
  Start();
  Idle(3);  // states 0, 1, 2
  EXPECT_EQ(w.tuneStep, 3);
  Feed({2.0});
  EXPECT_EQ(w.tuneState, 1);
  Feed({1.4});
  EXPECT_EQ(w.tuneState, 0);
  EXPECT_FLOAT_EQ(static_cast<float>(w.bestSwrAfterTune.load()), 1.4f);
  // The setting measured at 1.4 was side B, C 0, L 4, and it is in force and stored.
  EXPECT_EQ(w.tuneValue, EncodeMode(EncodeL(0, 4), 1));
  EXPECT_EQ(Mem(), "2130 7150000 1 1 4 0\n");
  EXPECT_EQ(Queued(), (std::vector<int>{14}));

  // 0.01 and below are no measurement at all, never a target hit.
  Start();
  Idle(3);
  Feed({0.01, 0.0});
  EXPECT_EQ(w.tuneState, 1);
  EscAutoTune(w, 0);
}

TEST_F(AutoTuneTest, StandardSearchFindsTheDipAndRunsToItsLastState) {
  TuneDriver d(w);
  // Side B has its dip at L 41, C 27; side A is poor everywhere.
  d.swrOf = [](uint32_t word) {
    int C = DecodeCapacitaFromTuneval(word), L = DecodeInduttanzaFromTuneval(word);
    if (DecodeModoFromTuneval(word) != 1) return 4.0;
    return 1.1 + 0.05 * std::abs(L - 41) + 0.03 * std::abs(C - 27);
  };
  w.setup->set(setuppos::AutoTuneTipo, '0');
  GoTune(w);
  ASSERT_TRUE(d.RunTune());
  EXPECT_EQ(w.tuneStep, 13);
  EXPECT_EQ(DecodeModoFromTuneval(w.tuneValue), 1);
  EXPECT_NEAR(DecodeInduttanzaFromTuneval(w.tuneValue), 41, 1);
  EXPECT_NEAR(DecodeCapacitaFromTuneval(w.tuneValue), 27, 1);
  EXPECT_LT(d.swrOf(w.tuneValue), 1.2);
  EXPECT_EQ(d.swrOf(d.wordOnAir), d.swrOf(w.tuneValue));
  EXPECT_TRUE(g_hookLog.added.empty());
  EXPECT_NE(Mem().find("2130 7150000 1 1 "), std::string::npos);
}

TEST_F(AutoTuneTest, CycleLimitAbortsWithTheRightError) {
  for (double target : {0.0, 1.0}) {
    g_hookLog = {};
    std::remove(root.path("/opt/set/atu_ant1.txt").c_str());
    w.SWRescAutoTune = target;
    w.autoTuneMaxCicli = 4;  // limit 100
    Start();
    Idle(3);
    for (int i = 0; i < 101; ++i) Feed({2.0});  // never worse: L keeps climbing
    ASSERT_EQ(w.tuneState, 1);
    EXPECT_EQ(TuneMeasuredSteps(), 101);
    const uint32_t before = w.tuneValue;
    Feed({2.0});
    EXPECT_EQ(w.tuneState, 0);
    EXPECT_EQ(TuneMeasuredSteps(), 101) << "no further measurement in the aborting step";
    EXPECT_NE(w.tuneValue, before) << "the best setting is restored";
    EXPECT_EQ(w.tuneValue, EncodeMode(0, 1));
    EXPECT_EQ(g_hookLog.added, (std::vector<int>{target != 0 ? 13 : 12}));
    EXPECT_EQ(g_hookLog.protectOn, 1);
    EXPECT_FALSE(root.exists("/opt/set/atu_ant1.txt"));
  }
}

TEST_F(AutoTuneTest, WaitsForTheCarrierWithoutCounting) {
  Start();
  for (int i = 0; i < 50; ++i) {
    w.ampStatus2 = 0;  // generic interface: the amplifier's own transmit bit counts
    TuneTask(w);
  }
  EXPECT_EQ(w.tuneStep, 2);
  EXPECT_EQ(TuneMeasuredSteps(), 0);
  w.interfaceType = 1;  // the maker's transceiver reports it instead
  w.ampStatus2 = 1;
  w.txActive = 0;
  TuneTask(w);
  EXPECT_EQ(w.tuneStep, 2);
  w.txActive = 1;
  TuneTask(w);
  EXPECT_EQ(w.tuneStep, 3);
  EscAutoTune(w, 0);
}

TEST_F(AutoTuneTest, HighSwrFlagCountsAsOneHundred) {
  Start();
  Idle(3);
  w.swr = 1.3;
  w.ampStatus2 = 3;
  TuneTask(w);
  EXPECT_FLOAT_EQ(tuneParam.swr, 100.0f);
  EXPECT_EQ(w.tuneState, 2);
  EscAutoTune(w, 0);
  EXPECT_EQ(g_hookLog.added, (std::vector<int>{18}));
}

TEST_F(AutoTuneTest, CandidateSideNeedsAStrictMajority) {
  struct Case {
    std::initializer_list<double> sweep;  // five on side B, then five on side A
    int side, cand;
  };
  const Case cases[] = {
      {{2, 2, 3, 3, 3, 3, 3, 2, 2, 3}, 2, 2},  // B better twice, A twice, once equal: A
      {{2, 2, 2, 3, 3, 3, 3, 3, 2, 2}, 1, 0},  // B better three times: B
      {{101, 101, 101, 101, 101, 101, 101, 101, 101, 101}, 2, 0},  // nothing below 100: first
  };
  CandidateRow(8);
  for (const auto& c : cases) {
    Clr_vTuneParam(w);
    Start('1');
    Idle(3);  // 450, 451, 452
    EXPECT_EQ(w.tuneStep, 453);
    Feed(c.sweep);
    EXPECT_EQ(w.tuneStep, 457);
    EXPECT_EQ(DecodeModoFromTuneval(w.tuneValue), c.side);
    EXPECT_EQ(DecodeCapacitaFromTuneval(w.tuneValue), 110 + 10 * c.cand);
    EXPECT_EQ(DecodeInduttanzaFromTuneval(w.tuneValue), 10 + 10 * c.cand);
    EscAutoTune(w, 0);
  }
}

TEST_F(AutoTuneTest, CandidateSweepStaysWithinNineBits) {
  CandidateRow(20);
  TuneDriver d(w);
  // A shallow valley that never reaches 1.05, so the L sweep of state 461 runs.
  d.swrOf = [](uint32_t word) {
    int L = DecodeInduttanzaFromTuneval(word), C = DecodeCapacitaFromTuneval(word);
    return 1.5 + 0.002 * std::abs(L - 200) + 0.002 * std::abs(C - 130);
  };
  int maxL = 0, maxC = 0;
  bool sawSweepTop = false;
  auto inner = d.swrOf;
  d.swrOf = [&](uint32_t word) {
    maxL = std::max(maxL, DecodeInduttanzaFromTuneval(word));
    maxC = std::max(maxC, DecodeCapacitaFromTuneval(word));
    if (w.tuneStep == 462 && DecodeInduttanzaFromTuneval(word) == 510) sawSweepTop = true;
    return inner(word);
  };
  w.setup->set(setuppos::AutoTuneTipo, '1');
  GoTune(w);
  ASSERT_TRUE(d.RunTune());
  EXPECT_LE(maxL, 510);
  EXPECT_LE(maxC, 511);
  EXPECT_TRUE(sawSweepTop) << "L + 20 S beyond the range starts the sweep at 510";
  EXPECT_TRUE(root.exists("/opt/set/atu_ant1.txt"));
}

TEST_F(AutoTuneTest, NoCandidateRowFallsBackToTheStandardSearch) {
  w.configRows.clear();
  Start('1');
  Feed({5.0});
  EXPECT_EQ(w.tuneStep, 1);
  EXPECT_TRUE(Captured(LogKind::Error, "standard search"));
  EscAutoTune(w, 0);
}

TEST_F(AutoTuneTest, FineSearchSavesUpToSixAndStaysInRange) {
  for (double level : {6.0, 6.01}) {
    g_hookLog = {};
    std::remove(root.path("/opt/set/atu_ant1.txt").c_str());
    Clr_vTuneParam(w);
    w.tuneValue = EncodeMode(EncodeL(EncodeC(0, 505), 3), 2);
    ReadTnePar(w);
    TuneDriver d(w);
    d.wordOnAir = w.tuneValue;
    int minC = 511, maxC = 0, minL = 511;
    d.swrOf = [&](uint32_t word) {
      minC = std::min(minC, DecodeCapacitaFromTuneval(word));
      maxC = std::max(maxC, DecodeCapacitaFromTuneval(word));
      minL = std::min(minL, DecodeInduttanzaFromTuneval(word));
      return level;
    };
    Start('0', 1);
    EXPECT_EQ(w.tuneStep, 200);
    ASSERT_TRUE(d.RunTune());
    EXPECT_EQ(w.tuneStep, 207);
    EXPECT_EQ(maxC, 511);
    EXPECT_GE(minC, 485) << "the word never wraps C past 511";
    EXPECT_EQ(minL, 0);
    EXPECT_EQ(DecodeModoFromTuneval(w.tuneValue), 2) << "the side is kept";
    // The result line: the first setting stays the best of equals; kept only up to 6.
    const std::string result = ResultLine();
    EXPECT_EQ(result.rfind(level == 6.0 ? "tune result: best SWR 6.00 (C 505, L 3, side A) in force after "
                                        : "tune result: best SWR 6.01 (C 505, L 3, side A) in force after ",
                           0),
              0u)
        << result;
    EXPECT_NE(result.find(level == 6.0 ? "measurements, stored\n" : "measurements, not stored\n"), std::string::npos)
        << result;
    if (level == 6.0) {
      EXPECT_EQ(Mem(), "2130 7150000 1 2 3 505\n");
      EXPECT_TRUE(g_hookLog.added.empty());
    } else {
      EXPECT_FALSE(root.exists("/opt/set/atu_ant1.txt"));
      EXPECT_EQ(g_hookLog.added, (std::vector<int>{18}));
    }
  }
}

// A reply under the minimum forward power measures nothing. The decoder reports SWR
// 0.00 for it, which must never become a stored "perfect" match: with no power at
// all each search ends with error 27 after the no-power limit, stores nothing and
// switches the protection on.
TEST_F(AutoTuneTest, NoForwardPowerEndsEveryTuneWithoutStoring) {
  struct Case {
    char tipo;
    int fine;
  };
  CandidateRow(8);
  for (const Case c : {Case{'0', 0}, Case{'1', 0}, Case{kTipoMatch, 0}, Case{'0', 1}}) {
    SCOPED_TRACE(std::string(1, c.tipo) + (c.fine ? " fine" : ""));
    g_hookLog = {};
    Clr_vTuneParam(w);
    w.tuneValue = EncodeMode(EncodeL(EncodeC(0, 40), 30), 1);
    ReadTnePar(w);
    TuneDriver d(w);
    d.wordOnAir = w.tuneValue;
    d.forwardW = kTuneMinForwardW * 0.9;
    d.swrOf = [](uint32_t) { return 0.0; };
    w.setup->set(setuppos::AutoTuneTipo, c.tipo);
    w.fineTuneRequested = c.fine;
    StartAutotune(w);
    ASSERT_TRUE(d.RunTune(200));
    EXPECT_EQ(TuneMeasuredSteps(), 0);
    EXPECT_LE(d.replies, kTuneNoPowerReplies + 4) << "the start states, then the limit";
    EXPECT_EQ(g_hookLog.added, (std::vector<int>{errcode::TuneNoPower}));
    EXPECT_EQ(g_hookLog.protectOn, 1);
    EXPECT_EQ(ResultLine(), "tune result: nothing measured, nothing stored\n");
    EXPECT_FALSE(root.exists("/opt/set/atu_ant1.txt"));
  }
}

// Power that drops out for a while holds the search where it is: the same tune as
// without the gap. Power that goes for good ends it with error 27, the best setting
// measured before back in force and nothing stored.
TEST_F(AutoTuneTest, ForwardPowerGapHoldsTheSearchAndLossEndsIt) {
  auto swr = [](uint32_t word) {
    int C = DecodeCapacitaFromTuneval(word), L = DecodeInduttanzaFromTuneval(word);
    return DecodeModoFromTuneval(word) != 1 ? 4.0 : 1.1 + 0.05 * std::abs(L - 41) + 0.03 * std::abs(C - 27);
  };
  auto run = [&](int gapFrom, int gapLen, uint32_t* wordInGap) {
    Clr_vTuneParam(w);
    g_hookLog = {};
    std::remove(root.path("/opt/set/atu_ant1.txt").c_str());
    TuneDriver d(w);
    d.swrOf = [&](uint32_t word) {
      const bool gap = d.replies >= gapFrom && d.replies < gapFrom + gapLen;
      d.forwardW = gap ? 0.0 : 10.0;
      if (gap && wordInGap) {
        if (d.replies == gapFrom) *wordInGap = word;
        EXPECT_EQ(word, *wordInGap) << "the setting moved at reply " << d.replies;
      }
      return gap ? 0.0 : swr(word);
    };
    Start('0');
    EXPECT_TRUE(d.RunTune());
    return TuneMeasuredSteps();
  };
  const int plain = run(1 << 30, 0, nullptr);
  const uint32_t plainWord = w.tuneValue;
  const std::string plainMem = Mem();
  uint32_t held = 0;
  EXPECT_EQ(run(20, kTuneNoPowerReplies - 1, &held), plain);
  EXPECT_EQ(w.tuneValue, plainWord);
  EXPECT_EQ(Mem(), plainMem);
  EXPECT_TRUE(g_hookLog.added.empty());

  const int before = run(20, 1 << 30, &held);
  EXPECT_GT(before, 10);
  EXPECT_LT(before, plain);
  EXPECT_EQ(g_hookLog.added, (std::vector<int>{errcode::TuneNoPower}));
  EXPECT_EQ(w.tuneValue, miglioretuneParam.tuneWord);
  EXPECT_LT(swr(w.tuneValue), 4.0) << "a measured setting, not the cleared one";
  EXPECT_FALSE(root.exists("/opt/set/atu_ant1.txt"));
}

}  // namespace
