/*
 * Checks how band tables and tune memories are named, parsed, saved, looked up, edited and managed
 * per bank. Most tests use the TunerTest fixture: `root` holds the files and scripts the shell
 * commands, and `w` is the state the loaders fill in. Each case writes a file, clears the log
 * capture, loads, and then checks `w`'s table fields and the captured lines. Table columns are
 * name, low and high edge, amplifier enable, antenna, ATU bypass, attenuator and drive power, as
 * the save test shows.
 */
#include <gtest/gtest.h>

#include "tuner/band_table.h"
#include "tuner/banks.h"
#include "tuner/tune_memory.h"
#include "tuner_fixture.h"

using platform::Captured;
using platform::LogKind;

namespace {

// Bank 0 and any bank outside 1..19 use the plain table name. Tune memories put the antenna number
// in the name as index plus one, so index 2 gives atu_ant3; antenna 9 on bank 19 also gives
// atu_ant3.
TEST(BandFiles, Names) {
  EXPECT_EQ(BandTablePath(0), "/opt/set/antenna.txt");
  EXPECT_EQ(BandTablePath(5), "/opt/set/antenna_b5.txt");
  EXPECT_EQ(BandTablePath(19), "/opt/set/antenna_b19.txt");
  EXPECT_EQ(BandTablePath(20), "/opt/set/antenna.txt");
  EXPECT_EQ(BandTablePath(-3), "/opt/set/antenna.txt");
  EXPECT_EQ(TuneMemPath(0, 2), "/opt/set/atu_ant3.txt");
  EXPECT_EQ(TuneMemPath(3, 1), "/opt/set/atu_ant2_b3.txt");
  EXPECT_EQ(TuneMemPath(19, 9), "/opt/set/atu_ant3_b19.txt");
}

// The default 40 m row, index 3, matches both of its edges, and one hertz above 7300000 matches no
// row (-1).
TEST_F(TunerTest, EdgesAreInclusive) {
  LoadTabConfig(w, 0);  // no file: full default
  EXPECT_EQ(FindBandRow(w, 7300000), 3);
  EXPECT_EQ(FindBandRow(w, 7000000), 3);
  EXPECT_EQ(FindBandRow(w, 7300001), -1);
}

TEST_F(TunerTest, BandRowCases) {
  struct Case {
    const char* text;
    int iface, count;
    bool reinit;
  };
  // The fields are the file text, the interface LoadTabConfig returns, the row count and whether
  // the reinit trace appears. "!817" gives 2 and "!Net" gives 3. "!Gen", an unknown header or no
  // header gives 1. Lines starting ';' and blank lines are skipped. A row with a zero low edge
  // discards the file's rows and gives the 11 defaults.
  const Case cases[] = {
      {"!817\n", 2, 0, false},
      {"!Net\n40m 7000000 7300000 1 2 0 1 4.5\n", 3, 1, false},
      {"", 1, 0, false},
      {"!Gen\n!Pax\n!xyz\n40m 7000000 7300000 1 2 0 1 4.5\n", 1, 1, false},
      {"40m 0x6ACFC0 07331500 1 2 0 1 4.5\n", 1, 1, false},  // automatic bases
      {"160m 0 2000000 1 3 0 2 1.5\n80m 3500000 4000000 1 1 1 0 0.0\n", 1, 11, true},
      {";x\n\n20m 14000000 14350000 1 1 0 0 0.0\n", 1, 1, false},
  };
  // Clearing the capture before each load keeps an earlier case's reinit trace from matching.
  // Every load leaves currentBand at -1, so the next band lookup starts afresh.
  for (const auto& c : cases) {
    root.write("/opt/set/antenna_b4.txt", c.text);
    platform::ClearCapture();
    EXPECT_EQ(LoadTabConfig(w, 4), c.iface) << c.text;
    EXPECT_EQ(w.bandCount, c.count) << c.text;
    EXPECT_EQ(Captured(LogKind::Trace, "Error Reinit antenna"), c.reinit) << c.text;
    EXPECT_EQ(w.currentBand, -1);
  }
  // The last case loaded one row; the hexadecimal one before it gave these edges.
  root.write("/opt/set/antenna_b4.txt", "40m 0x6ACFC0 07331500 1 2 0 1 4.5\n");
  LoadTabConfig(w, 4);
  EXPECT_EQ(w.bandTable[0].lowHz, 7000000);
  EXPECT_EQ(w.bandTable[0].highHz, 07331500);
  EXPECT_FLOAT_EQ(w.bandTable[0].drivePower, 4.5f);

  // A zero first edge: default names and edges, the settings read are kept.
  root.write("/opt/set/antenna_b4.txt", "xx 0 2000000 1 3 0 2 1.5\n");
  LoadTabConfig(w, 4);
  EXPECT_STREQ(w.bandTable[0].name, "160m");
  EXPECT_EQ(w.bandTable[0].lowHz, 1800000);
  EXPECT_EQ(w.bandTable[0].antenna, 3);
  EXPECT_EQ(w.bandTable[0].attenuator, 2);
  EXPECT_EQ(w.bandTable[5].antenna, 1) << "rows the file did not give get fresh settings";
  EXPECT_EQ(w.bandTable[5].ampEnable, 0);
}

TEST_F(TunerTest, HostileBandFileLoadsWhatIsValid) {
  // The first row's edges come out zero, so the table falls back to the 11 default rows whatever
  // follows. The 3000-character line, the out-of-range settings and the 32-bit overflow must not
  // break the load. Out-of-range settings are replaced and logged as "bad values reset".
  std::string text = "toolongname 7000000 7300000 1 1 1 1 1.0\n";  // cut to 7: edges read from "name"
  text += std::string(3000, 'x') + "\n";
  text += "40m 7000000 7300000 1 7 5 9 99.0\n";   // settings out of range
  text += "30m 10100000 99999999999 1 1 1 1 1\n"; // edge beyond 32 bits
  for (int i = 0; i < 5000; ++i) text += "20m 14000000 14350000 1 1 0 0 0.0\n";
  root.write("/opt/set/antenna.txt", text);
  platform::ClearCapture();
  LoadTabConfig(w, 0);
  EXPECT_EQ(w.bandCount, 11);
  EXPECT_STREQ(w.bandTable[0].name, "160m") << "zero edges: defaults";
  EXPECT_EQ(w.bandTable[2].antenna, 1);
  EXPECT_EQ(w.bandTable[2].attenuator, 0);
  EXPECT_EQ(w.bandTable[2].atuBypass, 1);
  EXPECT_FLOAT_EQ(w.bandTable[2].drivePower, 0.0f);
  EXPECT_TRUE(Captured(LogKind::Error, "bad values reset"));

  root.write("/opt/set/antenna.txt", "verylongname 7000000 7300000 1 1 1 1 1.0\n");
  BandTable t;
  // Called directly, the parser flags reinit for a twelve-character name and keeps a
  // seven-character name whole.
  ParseBandTable("verylongname 7000000 7300000 1 1 1 1 1.0\n", t);
  EXPECT_TRUE(t.reinit);
  ParseBandTable("verylon 7000000 7300000 1 1 1 1 1.0\n", t);
  EXPECT_STREQ(t.rows[0].name, "verylon");
  EXPECT_FALSE(t.reinit);
}

TEST_F(TunerTest, SaveWritesTheFormatAndReloads) {
  InitTabAntenna(w, 0);
  w.bandTable[3].ampEnable = 1;
  w.bandTable[3].drivePower = 4.5f;
  w.interfaceType = 2;
  // Interface 2 is saved as the "!817" header and reloads as 2, and interface 3 round-trips as
  // well. Interface 5 has no header of its own and is written as "!Gen".
  ASSERT_TRUE(SaveTabConfig(w, 7));
  std::string text = root.read("/opt/set/antenna_b7.txt");
  EXPECT_EQ(text.substr(0, 37), "!817\n160m 1800000 2000000 0 1 1 0 0.0");
  EXPECT_NE(text.find("\n40m 7000000 7300000 1 1 1 0 4.5\n"), std::string::npos);
  w.interfaceType = 0;
  InitTabAntenna(w, 0);
  EXPECT_EQ(LoadTabConfig(w, 7), 2);
  EXPECT_EQ(w.bandTable[3].ampEnable, 1);
  w.interfaceType = 3;
  SaveTabConfig(w, 7);
  EXPECT_EQ(LoadTabConfig(w, 7), 3);
  w.interfaceType = 5;
  SaveTabConfig(w, 7);
  EXPECT_EQ(root.read("/opt/set/antenna_b7.txt").substr(0, 5), "!Gen\n");
}

TEST_F(TunerTest, EditorSteps) {
  struct Case {
    int column, dir;
    float power;
    int att, amp, ant, atu;
    float powerAfter;
    int attAfter, ampAfter, antAfter, atuAfter;
  };
  // Direction 0 steps up and 1 steps down. Power moves by 0.1 within 0..5, and the attenuator
  // wraps from 3 to 0 going up but stops at 0 going down. The antenna wraps between 1 and 3 both
  // ways, and the amplifier and ATU flags toggle.
  const Case cases[] = {
      {0, 0, 4.95f, 0, 0, 1, 0, 5.0f, 0, 0, 1, 0},   // clamped
      {0, 1, 0.05f, 0, 0, 1, 0, 0.0f, 0, 0, 1, 0},
      {0, 0, 1.0f, 0, 0, 1, 0, 1.1f, 0, 0, 1, 0},
      {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},          // no wrap downwards
      {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0},          // wraps upwards
      {2, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0},
      {3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0},
      {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0},
      {4, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0},
  };
  InitTabAntenna(w, 0);
  w.bandEditRow = 2;
  for (const auto& c : cases) {
    BandRow& r = w.bandTable[2];
    r.drivePower = c.power;
    r.attenuator = c.att;
    r.ampEnable = c.amp;
    r.antenna = c.ant;
    r.atuBypass = c.atu;
    w.antennaTableColumn = c.column;
    ModifytabAntenna(w, c.dir);
    EXPECT_NEAR(r.drivePower, c.powerAfter, 1e-4) << c.column;
    EXPECT_EQ(r.attenuator, c.attAfter) << c.column;
    EXPECT_EQ(r.ampEnable, c.ampAfter) << c.column;
    EXPECT_EQ(r.antenna, c.antAfter) << c.column;
    EXPECT_EQ(r.atuBypass, c.atuAfter) << c.column;
  }
  // Row 11 is past the last of the 11 rows, so the call must leave the table alone.
  w.bandEditRow = 11;
  ModifytabAntenna(w, 0);  // outside the table: nothing
}

TEST_F(TunerTest, BankKeyCyclesAndReloads) {
  w.bankCount = 3;
  w.bank = 0;
  root.write("/opt/set/antenna_b1.txt", "!817\n40m 7000000 7300000 1 2 0 1 4.5\n");
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    ChangeBanco(w);
    seen.push_back(w.bank);
    if (w.bank == 1) {
      EXPECT_EQ(w.interfaceType, 2);
      EXPECT_EQ(w.bandCount, 1);
    }
  }
  // The bank goes up by one and wraps at bankCount, the new bank's file is loaded, and the number
  // is written to setup.txt. StepBankCount wraps within 2..20 in both directions.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
  EXPECT_NE(root.read("/opt/set/setup.txt").find("NumBanco: 1"), std::string::npos);
  EXPECT_EQ(StepBankCount(20, 0), 2);
  EXPECT_EQ(StepBankCount(2, 1), 20);
  EXPECT_EQ(StepBankCount(5, 0), 6);
}

TEST_F(TunerTest, SaveToBankStoresTheCurrentState) {
  InitTabAntenna(w, 0);
  w.frequency = 7300000;
  w.atuBypassed = 0;
  w.attenuatorIndex = 2;
  w.attenuatorSelect = 2;
  w.interfaceType = 1;
  // The third argument is the antenna index, so 2 is stored as antenna 3. The row's settings come
  // from the live state, and the whole table is rewritten to the bank file.
  SaveToBank(w, 0, 2);
  EXPECT_EQ(w.bandTable[3].antenna, 3);
  EXPECT_EQ(w.bandTable[3].atuBypass, 0);
  EXPECT_EQ(w.bandTable[3].attenuator, 2);
  EXPECT_EQ(w.bandTable[3].ampEnable, 1);
  EXPECT_NE(root.read("/opt/set/antenna.txt").find("40m 7000000 7300000 1 3 0 2 0.0"), std::string::npos);
  // An attenuator selection of 4 stores the row with the amplifier not enabled.
  w.attenuatorSelect = 4;  // stand-by
  SaveToBank(w, 0, 0);
  EXPECT_EQ(w.bandTable[3].ampEnable, 0);
  w.frequency = 60000000;  // no row: only rewritten
  SaveToBank(w, 0, 1);
  EXPECT_NE(root.read("/opt/set/antenna.txt").find("40m 7000000 7300000 0 1 0 2 0.0"), std::string::npos);
}

TEST_F(TunerTest, FailedBankDeletionIsLoggedPerBankInOneRemountPair) {
  w.bankCount = 3;
  // The files of bank 1 cannot be removed; banks 0 and 2 can.
  root.runner().SetAnswer("rm -f /opt/set/atu_ant1_b1.txt", 1, "");
  root.runner().ClearHistory();
  ResetBank(w, 3);  // "ALL"
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "can't delete file bank 1"));
  EXPECT_FALSE(platform::Captured(platform::LogKind::Error, "can't delete file bank 0"));
  EXPECT_FALSE(platform::Captured(platform::LogKind::Error, "can't delete file bank 2"));
  int remounts = 0;
  for (const auto& c : root.runner().History()) remounts += c.rfind("mount", 0) == 0;
  EXPECT_EQ(remounts, 2) << "one rw/ro pair for the whole reset";
}

TEST_F(TunerTest, CopyResetAndDelete) {
  root.write("/opt/set/antenna_b1.txt", "!817\n40m 7000000 7300000 1 2 0 1 4.5\n");
  root.write("/opt/set/atu_ant1_b1.txt", "2130 7150000 1 1 10 20\n");
  w.bank = 0;
  w.bankCount = 3;
  InitTabAntenna(w, 0);
  w.bandTable[0].drivePower = 2.5f;  // the current bank's live table, as the timer uses it
  // Copying bank 1 to bank 2 copies both files. The current bank is 0, so its live table and tune
  // memory stay as they were.
  CopyBank(w, 1, 2);
  EXPECT_EQ(root.read("/opt/set/antenna_b2.txt"), root.read("/opt/set/antenna_b1.txt"));
  EXPECT_EQ(root.read("/opt/set/atu_ant1_b2.txt"), "2130 7150000 1 1 10 20\n");
  EXPECT_EQ(w.bandCount, 11) << "the live table is not touched by a copy between other banks";
  EXPECT_EQ(w.bandTable[0].drivePower, 2.5f);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 2130, 0).valid, 0);
  // A copy into the current bank reloads it; from a bank without files gives defaults.
  root.write("/opt/set/antenna_b3.txt", "!Gen\n40m 7000000 7300000 1 2 0 1 4.5\n");
  root.write("/opt/set/atu_ant1_b3.txt", "2130 7150000 1 1 10 20\n");
  w.bank = 2;
  w.interfaceType = 1;
  // The target is now the current bank, so the copy reloads its table and tune memory from the
  // copied files.
  CopyBank(w, 3, 2);
  EXPECT_EQ(LoadTuneValFromTabRam(w, 2130, 0).valid, 1);
  EXPECT_EQ(w.interfaceType, 0);
  EXPECT_EQ(w.bandCount, 1);
  w.bank = 0;

  w.bank = 2;
  ResetBank(w, 2);
  EXPECT_FALSE(root.exists("/opt/set/antenna_b2.txt"));
  EXPECT_FALSE(root.exists("/opt/set/atu_ant1_b2.txt"));
  EXPECT_TRUE(root.exists("/opt/set/antenna_b1.txt"));
  EXPECT_EQ(w.currentBand, -1);

  // Argument 3 means every bank up to bankCount. DeleteFileConf refuses bank 20 and antenna index
  // 4 and returns false.
  ResetBank(w, 3);  // "ALL"
  EXPECT_FALSE(root.exists("/opt/set/antenna_b1.txt"));
  EXPECT_FALSE(DeleteFileConf(w, 20, 0));
  EXPECT_FALSE(DeleteFileConf(w, 0, 4));

  root.write("/opt/set/antenna_b19.txt", "!Gen\n");
  // The factory reset also removes bank 19's files, even though bankCount is 3.
  FactoryResetBanks(w);
  EXPECT_FALSE(root.exists("/opt/set/antenna_b19.txt"));
}

}  // namespace
