// The real tuner (band entry, automatic tune, tune memory and its file) against the
// RF model: a tune on a mismatched antenna ends near the best the network can reach,
// writes the slot line, and a return to the frequency recalls it without a tune.
#include <gtest/gtest.h>

#include "core/setup.h"
#include "support/tune_driver.h"
#include "tuner/band_table.h"
#include "tuner/banks.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "tuner/tuning_controls.h"
#include "tuner_fixture.h"
#include "tuner_model.h"

namespace {

double ModelSwr(const tunermodel::Load& load, double f, uint32_t word) {
  int mode = DecodeModoFromTuneval(word);
  return tunermodel::Swr(load, f, DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word),
                         mode == 1 || mode == 2 ? mode : 3);
}

TEST_F(TunerTest, TuneStoreAndRecallAgainstTheModel) {
  // Bank 1, 40 m with the ATU in line on antenna 2; the antenna is an end-fed wire.
  root.write("/opt/set/antenna_b1.txt",
             "!Gen\n40m 7000000 7300000 1 2 0 0 0.0\n20m 14000000 14350000 1 2 0 0 0.0\n");
  w.bank = 1;
  w.autoTuneMode = 1;
  w.ampBypassed = 0;
  LoadAllBankTable(w, 1);
  EXPECT_EQ(w.interfaceType, 0);

  tunermodel::Load load;
  ASSERT_TRUE(tunermodel::ParseLoad("endfed 27.10 14.1", load));
  TuneDriver d(w);
  double f = 7150000;
  d.swrOf = [&](uint32_t word) { return ModelSwr(load, f, word); };

  w.frequency = 7150000;
  GestioneAntennaAutomatica(w);
  d.DrainQueue();
  EXPECT_EQ(w.antennaIndex, 1);
  const double before = d.swrOf(d.wordOnAir);
  EXPECT_GT(before, 3.0) << "mismatched before the tune";

  AutoTuneKey(w);
  ASSERT_EQ(w.tuneState, 1);
  ASSERT_TRUE(d.RunTune());
  const double after = d.swrOf(d.wordOnAir);
  const auto best = tunermodel::BestSwr(load, f);
  EXPECT_LT(after, 1.5);
  EXPECT_LT(after, best.swr + 0.5);
  EXPECT_TRUE(g_hookLog.added.empty());

  // The slot line of antenna 2 in bank 1.
  const uint32_t tuned = w.tuneValue;
  char line[64];
  snprintf(line, sizeof line, "2130 7150000 1 %d %d %d\n", DecodeModoFromTuneval(tuned),
           DecodeInduttanzaFromTuneval(tuned), DecodeCapacitaFromTuneval(tuned));
  EXPECT_EQ(root.read("/opt/set/atu_ant2_b1.txt"), line);

  // Away to 20 m (nothing stored: cleared word), then back: recalled, no tune.
  f = 14100000;
  w.frequency = 14100000;
  GestioneAntennaAutomatica(w);
  d.DrainQueue();
  EXPECT_NE(d.wordOnAir, tuned);
  f = 7160000;  // slot 2132: the stored 2130 is the nearest in the segment
  w.frequency = 7160000;
  const int replies = d.replies;
  GestioneAntennaAutomatica(w);
  d.DrainQueue();
  EXPECT_EQ(d.sent.back(), 27);
  EXPECT_EQ(d.wordOnAir, tuned);
  EXPECT_EQ(d.replies, replies);
  EXPECT_EQ(w.tuneState, 0);
  EXPECT_LT(d.swrOf(d.wordOnAir), 1.5);

  // After a restart the file alone brings it back.
  TestWorks fresh;
  fresh->setup->fill('0');
  LoadAllBankTable(*fresh, 1);
  fresh->frequency = 7150000;
  fresh->antennaIndex = 1;
  LoadTuneFromMEM(*fresh, 1);
  EXPECT_EQ(fresh->tuneValue, tuned);
}

}  // namespace
