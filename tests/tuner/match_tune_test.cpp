// The match search ("AutoTuneTipo" M) driven one status reply at a time against the
// RF model: hard antennas, a network whose parts differ from the model, the ends of
// a tune (target, cycle limit, no match, user abort) and a start on a stored tune.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/setup.h"
#include "support/tune_driver.h"
#include "tuner/autotune.h"
#include "tuner/match_search.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "tuner/tuning_controls.h"
#include "tuner_fixture.h"
#include "relay_network.h"
#include "tuner_model.h"

namespace {

class MatchTune : public TunerTest {
 protected:
  MatchTune() : d(w) {
    w.interfaceType = 0;
    w.autoTuneMode = 1;
    w.atuBypassed = 0;
    w.SWRescAutoTune = 0;
    w.autoTuneMaxCicli = 0;
    w.bank = 0;
    w.antennaIndex = 0;
    w.setup->set(setuppos::AutoTuneTipo, kTipoMatch);
    d.swrOf = [this](uint32_t word) { return ModelSwr(word); };
  }

  double ModelSwr(uint32_t word) {
    const int mode = DecodeModoFromTuneval(word);
    return tunermodel::Swr(load, hz, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word),
                           mode == 1 || mode == 2 ? mode : 3, net);
  }

  void At(const char* loadText, double f, uint32_t word = kSideBBit) {
    ASSERT_TRUE(tunermodel::ParseLoad(loadText, load)) << loadText;
    hz = f;
    w.frequency = static_cast<uint32_t>(f);
    w.tuneValue = word;
    ReadTnePar(w);
    d.wordOnAir = word;
  }

  // Starts the tune and runs it to its end.
  void Tune() {
    w.fineTuneRequested = 0;
    StartAutotune(w);
    ASSERT_EQ(w.tuneStep, kStateMatch);
    ASSERT_TRUE(d.RunTune());
  }

  tunermodel::Load load;
  tunermodel::Network net;
  double hz = 0;
  TuneDriver d;
};

struct HardCase {
  const char* load;
  double hz;
  bool perturbed;
};

TEST_F(MatchTune, HardAntennasEndMatchedStoredAndOnTheAir) {
  const HardCase cases[] = {
      {"endfed 20.0 15", 14070000, false},   // near a full wave: 6 + j8 kilo-ohm
      {"endfed 40.5 15", 7100000, true},     // 6 - j10 kilo-ohm on 40 m, parts off by 10 %
      {"vertical 2.5 10", 14070000, false},  // short: a few ohms and a large capacitive part
      {"vertical 3.0 8", 10120000, true},
      {"dipole 38.3 2.0", 24940000, false},  // an 80 m dipole on 12 m
      {"vertical 1.96 3.6", 14175000, false},  // a mobile whip: the match is a few steps wide
      {"dummy 50", 3600000, false},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    net = c.perturbed ? tunermodel::Perturbed(100 + k, 0.10) : tunermodel::Network{};
    ++k;
    g_hookLog = {};
    At(c.load, c.hz);
    const double start = ModelSwr(d.wordOnAir);
    const double best = tunermodel::BestSwr(load, hz, net).swr;
    ASSERT_LT(best, 1.3) << "the network can match it";
    Tune();
    const double after = ModelSwr(d.wordOnAir);
    EXPECT_LE(after, 1.5);
    EXPECT_LE(after, start);
    EXPECT_LE(TuneMeasuredSteps(), 150);
    EXPECT_EQ(d.wordOnAir, w.tuneValue) << "the best setting is in force on the amplifier";
    EXPECT_NEAR(w.bestSwrAfterTune, after, 1e-4);
    EXPECT_TRUE(g_hookLog.added.empty());
    const TuneMemEntry e = LoadTuneValFromTabRam(w, AtuIdxSearch(w.frequency), 0);
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.capacitance, DecodeCapacitaFromTuneval(w.tuneValue));
    EXPECT_EQ(e.inductance, DecodeInduttanzaFromTuneval(w.tuneValue));
    EXPECT_EQ(e.mode, DecodeModoFromTuneval(w.tuneValue));
  }
}

TEST_F(MatchTune, AStoredTuneNearbyIsWhereTheSearchStarts) {
  // A first tune on 14.070 MHz, then a tune 30 kHz away with that tune recalled: the
  // search refines it instead of scanning.
  At("vertical 2.5 10", 14070000);
  Tune();
  const int first = TuneMeasuredSteps();
  const uint32_t stored = w.tuneValue;
  At("vertical 2.5 10", 14100000, stored);
  const double start = ModelSwr(stored);
  Tune();
  EXPECT_LE(ModelSwr(d.wordOnAir), std::min(start, 1.5));
  EXPECT_LT(TuneMeasuredSteps(), first);
  EXPECT_LT(TuneMeasuredSteps(), 30);
}

TEST_F(MatchTune, TheTargetEndsTheSearchAtTheFirstSettingBelowIt) {
  At("endfed 20.0 15", 14070000);
  Tune();
  const int whole = TuneMeasuredSteps();
  w.tuneMemory[0][AtuIdxSearch(w.frequency)] = TuneMemEntry{};
  w.SWRescAutoTune = 2.0;
  At("endfed 20.0 15", 14070000);
  Tune();
  EXPECT_LT(ModelSwr(d.wordOnAir), 2.0);
  EXPECT_LT(TuneMeasuredSteps(), whole);
  EXPECT_GE(vTuneParam[1].swr, 2.0f) << "the one before was above the target";
  EXPECT_EQ(LoadTuneValFromTabRam(w, AtuIdxSearch(w.frequency), 0).valid, 1);
}

TEST_F(MatchTune, NoMatchEndsOnTheBestSettingWithError18AndNothingStored) {
  // 1 ohm behind 3 kilo-ohm of capacitive reactance: nothing comes near.
  At("fixed 1 -3000", 3600000);
  ASSERT_GT(tunermodel::BestSwr(load, hz).swr, 6.0);
  const double start = ModelSwr(d.wordOnAir);
  Tune();
  EXPECT_LE(ModelSwr(d.wordOnAir), start);
  EXPECT_LE(TuneMeasuredSteps(), 150);
  EXPECT_EQ(g_hookLog.added, std::vector<int>{18});
  EXPECT_EQ(LoadTuneValFromTabRam(w, AtuIdxSearch(w.frequency), 0).valid, 0);
}

TEST_F(MatchTune, TheShortestCycleLimitIsNeverReached) {
  w.autoTuneMaxCicli = 4;  // 100 measured steps
  At("fixed 1 -3000", 3600000);
  Tune();
  EXPECT_LE(TuneMeasuredSteps(), 100);
  for (int e : {12, 13}) EXPECT_EQ(std::count(g_hookLog.added.begin(), g_hookLog.added.end(), e), 0) << e;
  EXPECT_EQ(g_hookLog.protectOn, 0);
}

TEST_F(MatchTune, HighSwrFlagsCountAsSwr100AndTheUserCanAbort) {
  At("endfed 20.0 15", 14070000);
  d.highSwrFlagAt = 3.0;
  w.fineTuneRequested = 0;
  StartAutotune(w);
  for (int i = 0; i < 12 && w.tuneState != 0; ++i) {
    d.DrainQueue();
    d.StatusReply();
  }
  ASSERT_NE(w.tuneState, 0);
  for (const auto& v : vTuneParam) {
    if (v.swr >= 999.0f) continue;  // not measured yet
    EXPECT_EQ(v.swr == 100.0f, ModelSwr(v.tuneWord) >= 3.0) << v.swr;
  }
  EscAutoTune(w, 0);
  EXPECT_EQ(w.tuneState, 0);
  EXPECT_EQ(LoadTuneValFromTabRam(w, AtuIdxSearch(w.frequency), 0).valid, 0);
  // A new tune starts afresh.
  d.highSwrFlagAt = 0;
  Tune();
  EXPECT_LE(ModelSwr(d.wordOnAir), 1.5);
}

// Readings off by up to 5 % in forward and reflected power, as the detectors give
// them. A low reading may be a worse setting in truth: whatever the search meets, the
// tune ends no worse than it started. On the other tuner board too, where nothing near
// the start is much better (6 m), and on 160 m, where the capacitor line is nearly
// flat for a long way before the match, and noisy readings hid its slow fall.
TEST_F(MatchTune, NoisyReadingsNeverEndAboveTheStart) {
  struct NoisyCase {
    const char* load;
    double hz;
    bool relayBoard;
    int mustReach;  // of the twelve noise seeds, at SWR 1.5 or less
  };
  const NoisyCase cases[] = {
      {"dipole 72.78 0.70", 52000000, true, 0},
      {"endfed 30.44 17.3", 52000000, true, 0},
      {"fixed 25 -120", 1850000, false, 6},
      {"fixed 25 -120", 1850000, true, 6},
  };
  const relaynet::Parts board = relaynet::Labelled();
  int reached[std::size(cases)] = {};
  for (const auto& c : cases)
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::string(c.load) + " seed " + std::to_string(seed));
      At(c.load, c.hz);
      auto truth = [&](uint32_t word) {
        const int mode = DecodeModoFromTuneval(word);
        const int side = mode == 1 || mode == 2 ? mode : 3;
        if (!c.relayBoard) return ModelSwr(word);
        return relaynet::Swr(board, tunermodel::LoadImpedance(load, hz), hz, DecodeCapacitaFromTuneval(word),
                             DecodeInduttanzaFromTuneval(word), side);
      };
      std::mt19937 rng(seed);
      d.swrOf = [&](uint32_t word) {
        std::uniform_real_distribution<double> u(-0.05, 0.05);
        const double s = truth(word), g = (s - 1) / (s + 1);
        const double rho = g * std::sqrt((1 + u(rng)) / (1 + u(rng)));
        return rho >= 0.99 ? 100.0 : std::min(100.0, (1 + rho) / (1 - rho));
      };
      const double start = truth(d.wordOnAir);
      Tune();
      const double after = truth(d.wordOnAir);
      EXPECT_LE(after, start);
      if (after <= 1.5) ++reached[&c - cases];
      EXPECT_LE(TuneMeasuredSteps(), 120);
      w.tuneMemory[0][AtuIdxSearch(w.frequency)] = TuneMemEntry{};
    }
  // The 160 m line is flat within the readings' spread for most of its length: the
  // search does not find the match under every draw of the noise yet.
  for (size_t k = 0; k < std::size(cases); ++k) EXPECT_GE(reached[k], cases[k].mustReach) << cases[k].load;
}

// The planner alone: over a rough, noisy function it never asks twice for a setting,
// keeps to its budget and to the 9-bit range.
TEST(MatchPlanner, AsksEachSettingOnceWithinBudgetAndRange) {
  for (int budget : {1, 20, 150}) {
    std::mt19937 rng(budget);
    MatchInput in;
    in.budget = budget;
    in.measured.push_back({{1, 0, 0}, 40.0f});
    in.hints = {{2, 600, -5}};  // out of range: taken to the nearest setting
    std::set<std::tuple<int, int, int>> asked = {{1, 0, 0}};
    MatchPoint next;
    while (MatchNext(in, &next)) {
      ASSERT_TRUE(next.side == 1 || next.side == 2);
      ASSERT_TRUE(next.C >= 0 && next.C <= 511 && next.L >= 0 && next.L <= 511);
      ASSERT_TRUE(asked.insert({next.side, next.C, next.L}).second) << next.C << " " << next.L;
      const float v = 1.2f + std::abs(next.C - 200) / 50.0f + std::abs(next.L - 90) / 40.0f +
                      std::uniform_real_distribution<float>(0, 0.3f)(rng);
      in.measured.push_back({next, v});
      ASSERT_LE(static_cast<int>(in.measured.size()), budget);
    }
  }
}

}  // namespace
