/*
 * Exercises the readers and writers of the text files under /opt/set: the band table that SearchK
 * looks up by w->frequency, the fan curves, the eight-row filter table and its save, the name file
 * and the temperature log. Each test writes its input through a TempRoot, calls the reader into a
 * TestWorks, then checks the Works fields or the text written back.
 */
#include "core/config_files.h"

#include <gtest/gtest.h>

#include "core/works.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// 21 fields: start, second, three (P, raw) pairs, five floats, ten ints, step.
const char* kConfig =
    "; band table\n"
    "1800000 0x1B7740 100 1500 50 1000 10 500 -0.01 1 2 3 4 1 2 3 4 5 6 7 8 9 10 4\n"
    "3500000 0 200 1000 0 0 0 0 -0.02 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "7000000 0 1 1 1 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

// At 1900000 the first row applies. Index 0 is its first P over the square of its raw reading, 100
// / 1500^2, and index 3 is its first float, -0.01. The ten ints fill tuneA and tuneB in turn: 1
// and 2 go into slot 0, 9 and 10 into slot 4, and the last field is step.
TEST(ConfigFile, CoefficientLookupByBand) {
  TempRoot root;
  TestWorks w;
  root.write("/opt/set/config.txt", kConfig);
  ReadConfigFile(*w);
  ASSERT_EQ(w->configRows.size(), 3u);
  EXPECT_EQ(w->configRows[0].second, 0x1B7740u);  // C base conventions
  w->frequency = 1900000;
  EXPECT_FLOAT_EQ(SearchK(*w, 0), 100.0f / 2250000.0f);
  EXPECT_FLOAT_EQ(SearchK(*w, 3), -0.01f);
  w->frequency = 3600000;
  EXPECT_FLOAT_EQ(SearchK(*w, 0), 200.0f / 1000000.0f);
  EXPECT_FLOAT_EQ(SearchK(*w, 1), 0.0f);  // zero raw reading: no infinite power
  w->frequency = 7100000;
  for (int t = 0; t < 5; ++t) EXPECT_FLOAT_EQ(SearchK(*w, t), 1.0f) << t;
  w->frequency = 1000;
  EXPECT_FLOAT_EQ(SearchK(*w, 0), 1.0f);
  const ConfigRow& r = w->configRows[0];
  EXPECT_EQ(r.tuneA[0], 1);
  EXPECT_EQ(r.tuneB[0], 2);
  EXPECT_EQ(r.tuneA[4], 9);
  EXPECT_EQ(r.tuneB[4], 10);
  EXPECT_EQ(r.step, 4);
}

TEST(ConfigFile, MissingFileUsesDefaultsAndBadFieldZeroesTheRest) {
  TempRoot root;
  TestWorks w;
  ReadConfigFile(*w);
  EXPECT_FLOAT_EQ(SearchK(*w, 0), 5.1565789e-6f);
  EXPECT_FLOAT_EQ(SearchK(*w, 3), -0.007f);
  EXPECT_FLOAT_EQ(SearchK(*w, 9), 1.0f);
  root.write("/opt/set/config.txt", "1800000 0 100 1500 50,1000 10 500 -0.01 7\n");
  ReadConfigFile(*w);
  ASSERT_EQ(w->configRows.size(), 1u);
  const ConfigRow& r = w->configRows[0];
  EXPECT_GT(r.kFwd, 0.0f);
  EXPECT_EQ(r.kRefl, 0.0f);  // "50,1000": the comma stops the number
  EXPECT_EQ(r.kCorr, 0.0f);
  EXPECT_EQ(r.thPwIn, 0.0f);
}

// Curve 1 holds the SSB file's rows after its ";" header, with 60.9 read as 60. Curves 0 and 2
// hold three-point curves not taken from the file: curve 0 starts at 45 degrees and curve 2 at 70
// percent.
TEST(FanCurve, ReadsRowsAndFallsBackToTheDefaultCurve) {
  TempRoot root;
  TestWorks w;
  root.write("/opt/set/ventolaSSB.txt", ";t %\n40 30\n50 60.9\n60 100\n");
  for (int c = 0; c < 3; ++c) ReadVentolaFile(*w, c);
  ASSERT_EQ(w->fanCurves[0].size(), 3u);
  EXPECT_FLOAT_EQ(w->fanCurves[0][0].temp, 45.0f);
  EXPECT_EQ(w->fanCurves[0][2].percent, 100);
  ASSERT_EQ(w->fanCurves[1].size(), 3u);
  EXPECT_EQ(w->fanCurves[1][1].percent, 60);
  EXPECT_EQ(w->fanCurves[2].size(), 3u);  // shares curve 0
  EXPECT_EQ(w->fanCurves[2][0].percent, 70);
}

// Both enabled rows cover 7100000 and the first one wins; filterByte is the chosen row's number
// counted from 1. A repeat with nothing changed queues nothing. Of the ten data rows only eight
// are kept, so the save writes the header and eight lines, each of start, two tabs, stop, two
// tabs, flag and a blank.
TEST(Filters, LowerRowWinsAndOnlyEightRowsAreKept) {
  TempRoot root;
  TestWorks w;
  std::string text = ";header\n1000000 8000000 1\n7000000 7300000 1\n";
  for (int i = 0; i < 8; ++i) text += "0 0 0\n";
  root.write("/opt/set/filter.txt", text);
  LoadTabFiltri(*w);
  w->frequency = 7100000;
  SetFilterFromfreq(*w);
  EXPECT_EQ(w->filterByte, 1);
  int32_t cmd = -1;
  ASSERT_TRUE(w->cmdRing.pop(cmd));
  EXPECT_EQ(cmd, 28);
  SetFilterFromfreq(*w);  // same filter: nothing queued
  EXPECT_TRUE(w->cmdRing.empty());

  w->filterRow = 0;
  EnDisFilter(*w, 0);  // row 1 off: row 2 takes over and the file is saved
  EXPECT_EQ(w->filterByte, 2);
  std::string saved = root.read("/opt/set/filter.txt");
  int dataLines = 0;
  for (size_t p = 0; (p = saved.find('\n', p)) != std::string::npos; ++p) ++dataLines;
  EXPECT_EQ(dataLines, 9);  // header + eight rows
  EXPECT_NE(saved.find("1000000\t\t8000000\t\t0 \n7000000\t\t7300000\t\t1 \n"), std::string::npos);
}

// Rows are unsigned 32-bit: a saved file reads back the same on a board whose long
// is 32 bits (a value past 2^31 written as a long came back negative and was lost).
TEST(Filters, WideRowsSurviveSaveAndReread) {
  // Clearing both rows before the re-read proves that the values come from the saved file.
  // 4294967295 is the largest unsigned 32-bit value.
  TempRoot root;
  TestWorks w;
  root.write("/opt/set/filter.txt", "3000000000 4294967295 1\n2147483648 2147483647 0\n");
  LoadTabFiltri(*w);
  SaveTabFiltri(*w);
  w->filters[0] = FilterRow{};
  w->filters[1] = FilterRow{};
  LoadTabFiltri(*w);
  EXPECT_EQ(w->filters[0].start, 3000000000u);
  EXPECT_EQ(w->filters[0].stop, 4294967295u);
  EXPECT_EQ(w->filters[0].enabled, 1);
  EXPECT_EQ(w->filters[1].start, 2147483648u);
  EXPECT_EQ(w->filters[1].stop, 2147483647u);
  EXPECT_NE(root.read("/opt/set/filter.txt").find("3000000000\t\t4294967295\t\t1 \n"), std::string::npos);
}

// The last line wins and keeps its newline; a 500-character line is cut to 99.
TEST(NameFile, LastLineIsTheName) {
  TempRoot root;
  TestWorks w;
  root.write("/opt/set/name.txt", "first\nsecond\n");
  LoadNamePAXION(*w);
  EXPECT_EQ(w->deviceName.get(), "second\n");
  root.write("/opt/set/name.txt", std::string(500, 'n'));
  LoadNamePAXION(*w);
  EXPECT_EQ(w->deviceName.get().size(), 99u);
}

TEST(TempLog, AppendsRecordsAndRestarts) {
  TempRoot root;
  TestWorks w;
  w->clockText.set("2026-12-12 10:00:00");
  w->temp1 = 41.5;
  w->temp2 = 38.25;
  w->forwardPower = 100.0;
  w->swr = 1.5;
  w->currentRaw = 4096;
  w->ampStatus2 = 1;
  LogTempFunction(*w, 0);
  LogTempFunction(*w, 1);
  std::string log = root.read("/opt/set/LOGtemp.txt");
  EXPECT_EQ(log.rfind(";TX,Temp1,Temp2,FDD,SWR\n2026-12-12 10:00:00 , 1,41.5,38.2,100.0W,1.50,", 0), 0u) << log;
  EXPECT_NE(log.find("V,14.1A\n"), std::string::npos);
  EXPECT_NE(log.find("A -> protezione attiva\n"), std::string::npos);
  // A new transmission starts a new log: header and one record, one remount pair, no rm.
  root.runner().ClearHistory();
  // History is cleared first, so only the restart's commands count: one remount read-write and one
  // back to read-only. Mode -1 then removes the file.
  RestartTempLog(*w);
  log = root.read("/opt/set/LOGtemp.txt");
  EXPECT_EQ(log.rfind(";TX,Temp1,Temp2,FDD,SWR\n2026-12-12 10:00:00 , 1,", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  auto history = root.runner().History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_NE(history[0].find("rw /opt/set"), std::string::npos);
  EXPECT_NE(history[1].find("-r /opt/set"), std::string::npos);
  LogTempFunction(*w, -1);
  EXPECT_FALSE(root.exists("/opt/set/LOGtemp.txt"));
}

}  // namespace
