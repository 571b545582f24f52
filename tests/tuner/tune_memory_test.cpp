/*
 * Checks the tune memory from the outside, using the TunerTest fixture's temporary root and works
 * record. It covers the mapping from a frequency to a slot and back, and the segment a slot lies
 * in. It covers the per-antenna table in RAM, with its nearest-slot search inside one segment. It
 * covers the text form of the table, both parsed and rendered, and the path that stores into the
 * bank file between two remounts and later recalls the word into w.tuneValue.
 */
#include <gtest/gtest.h>

#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "tuner_fixture.h"

using platform::Captured;
using platform::LogKind;

namespace {

// Pairs on each side of a slot edge pin the boundaries: 1800999 and 1801000 land in 900 and 901,
// and 54000000 and 54000001 land in 4649 and 4650. A frequency of 0 maps to slot 0.
TEST(TuneMemorySlots, FrequencyToSlotAndBack) {
  struct Case {
    int64_t f;
    int slot;
  };
  const Case cases[] = {
      {7150000, 2130}, {1801000, 901},  {1800999, 900}, {3999000, 1500},
      {70000000, 4970}, {71475000, 5000}, {0, 0},        {54000000, 4649}, {54000001, 4650},
  };
  for (const auto& c : cases) EXPECT_EQ(AtuIdxSearch(c.f), c.slot) << c.f;
  EXPECT_EQ(AtuFreqfromIdx(2130), 7150000);
  // 3999000 maps to slot 1500, yet slot 1500 maps back to 4000000, so the frequency of a slot is
  // not the frequency that was looked up.
  EXPECT_EQ(AtuFreqfromIdx(1500), 4000000);
  AtuSegment seg;
  // Segment 2100..2160 starts at 7000000, and 2130 is 7150000, so this segment steps 150000 / 30 =
  // 5000 Hz per slot.
  AtuIdxSearch(7150000, &seg);
  EXPECT_EQ(seg.firstSlot, 2100);
  EXPECT_EQ(seg.endSlot, 2160);
  EXPECT_EQ(seg.startHz, 7000000);
  // Every slot of the table maps to a frequency that maps back to it.
  for (int s = 0; s < 4649; ++s) ASSERT_EQ(AtuIdxSearch(AtuFreqfromIdx(s)), s) << s;
}

TEST_F(TunerTest, NearestSlotStaysInItsSegmentAndTiesGoLow) {
  const TuneMemEntry e{1, 2, 100, 200};
  SaveTuneValsuTabRam(w, e, 2130, 0);
  EXPECT_EQ(SearchBestTune(w, 2140, 2100, 2160, 0), 2130);
  // EsisteTuneValInTabRam answers 0 when the antenna has an entry in the segment and 1 when it has
  // none.
  EXPECT_EQ(EsisteTuneValInTabRam(w, 2140, 2100, 2160, 0), 0);
  EXPECT_EQ(EsisteTuneValInTabRam(w, 2140, 2100, 2160, 1), 1) << "other antenna";

  SaveTuneValsuTabRam(w, e, 2099, 1);  // segment 6
  // Slot 2099 is only one slot away but lies outside 2100..2160, so the search finds nothing and
  // returns -1.
  EXPECT_EQ(SearchBestTune(w, 2100, 2100, 2160, 1), -1);
  EXPECT_EQ(EsisteTuneValInTabRam(w, 2100, 2100, 2160, 1), 1);

  SaveTuneValsuTabRam(w, e, 2128, 2);
  SaveTuneValsuTabRam(w, e, 2132, 2);
  // 2128 and 2132 are both two slots from 2130, and the tie goes to the lower slot.
  EXPECT_EQ(SearchBestTune(w, 2130, 2100, 2160, 2), 2128);
  EXPECT_EQ(SearchBestTune(w, 2130, 2100, 2160, 7), 2128) << "any other selector is the third antenna";
}

TEST_F(TunerTest, SlotBoundsAndBypassRecall) {
  // 4999 is the highest slot that is kept, so the write to 5000 leaves nothing behind.
  SaveTuneValsuTabRam(w, TuneMemEntry{1, 3, 10, 20}, 4999, 0);
  SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, 10, 20}, 5000, 0);  // ignored
  TuneMemEntry e = LoadTuneValFromTabRam(w, 4999, 0);
  EXPECT_EQ(e.valid, 1);
  EXPECT_EQ(e.mode, 1) << "stored bypass comes back as side B";
  EXPECT_EQ(LoadTuneValFromTabRam(w, 5000, 0).valid, 0);
  EXPECT_EQ(LoadTuneValFromTabRam(w, -1, 0).valid, 0);
}

TEST(TuneMemoryFile, LinesRejectedAndKept) {
  platform::StartCapture();
  auto t = std::make_unique<TuneMemTable>();
  const std::string text =
      "; comment\n"
      "2130 7150000 1 1 100 200\n"
      "5000 71475000 1 1 1 1\n"
      "-1 0 1 1 1 1\n"
      "garbage\n"
      "2131 7155000 1 9 1 1\n"        // mode out of range
      "2132 7160000 1 2 600 1\n"      // L beyond 9 bits
      "2133 7165000 1 2 3\n"          // short line
      "99999999999999999999 1 1 1 1 1\n"
      "4999 0 1 3 511 511\n"
      "2130 0 1 2 7 8\n";             // a later line for the same slot wins
  // 7 matches the count of lines rejected here: the indexes 5000 and -1, the garbage line, the
  // three lines with a bad field and the index too large to read.
  EXPECT_EQ(ParseTabAtu(text, *t), 7);
  EXPECT_TRUE(Captured(LogKind::Trace, "LoadTabAtu Errore idx"));
  EXPECT_EQ(t->slot[2130].valid, 1);
  EXPECT_EQ(t->slot[2130].mode, 2);
  EXPECT_EQ(t->slot[2130].inductance, 7);
  EXPECT_EQ(t->slot[2130].capacitance, 8);
  EXPECT_EQ(t->slot[4999].capacitance, 511);
  for (int s : {2131, 2132, 2133}) EXPECT_EQ(t->slot[s].valid, 0) << s;
  // Only valid slots are rendered, in ascending order. The frequency column is computed from the
  // slot, so the 0 read for 4999 and for the second 2130 line becomes 71500000 and 7150000.
  EXPECT_EQ(RenderTabAtu(*t), "2130 7150000 1 2 7 8\n4999 71500000 1 3 511 511\n");
  platform::StopCapture();
}

TEST(TuneMemoryFile, StopsAfterFiveThousandRecordLines) {
  std::string text;
  // The first 5000 lines write inductance 0 into slots 0..4999. The next 1000 lines would write 1
  // into those same slots.
  for (int i = 0; i < 6000; ++i) text += std::to_string(i % 5000) + " 0 1 1 " + std::to_string(i / 5000) + " 0\n";
  auto t = std::make_unique<TuneMemTable>();
  ParseTabAtu(text, *t);
  EXPECT_EQ(t->slot[10].inductance, 0) << "line 5011 was never read";
}

TEST_F(TunerTest, StoreWritesTheBankFileAndRecallSetsTheWord) {
  w.frequency = 7150000;
  w.tuneValue = EncodeMode(EncodeL(EncodeC(0, 200), 100), 2);
  // The file name carries the antenna index plus one and the bank, so index 1 of bank 2 gives
  // atu_ant2_b2; bank 0 gives a name with no bank part, as in the remount test below.
  InsertTuneToMem(w, 2, 1);
  EXPECT_EQ(root.read("/opt/set/atu_ant2_b2.txt"), "2130 7150000 1 2 100 200\n");
  auto hist = root.runner().History();
  ASSERT_GE(hist.size(), 2u);
  // The file is written between a remount read-write and a remount read-only, so the history
  // starts and ends with them.
  EXPECT_EQ(hist.front(), "mount -o remount defaults,rw /opt/set");
  EXPECT_EQ(hist.back(), "mount -v -n -o remount -r /opt/set");

  // Recall on a nearby frequency of the same segment.
  w.tuneValue = kBypassBit;
  w.frequency = 7170000;
  // 7170000 is slot 2134, and the nearest stored entry of antenna index 1 in segment 2100..2160 is
  // 2130.
  LoadTuneFromMEM(w, 1);
  EXPECT_EQ(w.tuneValue, EncodeMode(EncodeL(EncodeC(0, 200), 100), 2));
  EXPECT_EQ(ReadTune(w).c, 200);
  EXPECT_EQ(w.atuBypassed, 0);

  // Nothing stored on antenna 3: the word stays.
  w.tuneValue = kBypassBit;
  LoadTuneFromMEM(w, 2);
  EXPECT_EQ(w.tuneValue, kBypassBit);

  // A fresh table from the file.
  SaveTuneValsuTabRam(w, TuneMemEntry{}, 2130, 1);
  LoadTabAtu(w, 2, 1);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 2130, 1).capacitance, 200);
}

TEST_F(TunerTest, FailedRemountLeavesTheFileButKeepsTheEntry) {
  root.write("/opt/set/atu_ant1.txt", "1 2002000 1 1 1 1\n");
  // With the read-write remount failing, the file keeps its old content while the RAM table still
  // takes the new entry.
  root.runner().FailRemountRw(true);
  w.frequency = 7150000;
  w.tuneValue = EncodeMode(EncodeC(0, 3), 1);
  InsertTuneToMem(w, 0, 0);
  EXPECT_EQ(root.read("/opt/set/atu_ant1.txt"), "1 2002000 1 1 1 1\n");
  EXPECT_EQ(LoadTuneValFromTabRam(w, 2130, 0).capacitance, 3);
  EXPECT_TRUE(Captured(LogKind::Error, "can't mount rw /opt/set/"));
}

}  // namespace
