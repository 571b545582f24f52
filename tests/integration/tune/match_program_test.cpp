// The real program against the emulated amplifier, with the match search selected in
// setup.txt: two hard antennas are tuned at the tune key, each result is stored, and
// a return to the first frequency recalls it without a new search.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "amp/amp_server.h"
#include "panel_server.h"
#include "support/process.h"
#include "support/state_field.h"
#include "support/temp_root.h"

namespace {

std::string Field(const std::string& state, const std::string& key) { return StateField(state, key); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class MatchOnTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
    // 20 m on antenna 1, 40 m on antenna 2, the ATU in line on both.
    root.write("/opt/set/antenna.txt",
               "!Gen\n40m 7000000 7300000 1 2 0 0 2.0\n20m 14000000 14350000 1 1 0 0 2.0\n");
    root.write("/opt/set/setup.txt", "AutoTuneMode: 1\nAutoTuneTipo: M\n");
    ASSERT_TRUE(panel.Start()) << panel.error();
  }

  std::string State() { return emu.Control("state"); }
  double SwrOnAir() { return atof(Field(State(), "swr").c_str()); }
  std::string Trace() { return ReadAll(err); }

  // What an operator does: transmitter off, the new frequency (the program follows
  // what the amplifier measures and applies the band row), the carrier back on.
  bool GoTo(uint32_t hz, int antenna) {
    emu.Control("tx off");
    emu.Control("freq " + std::to_string(hz));
    if (!WaitFor([&] { return Field(State(), "ant") == std::to_string(antenna); }, 20000)) return false;
    emu.Control("tx on");
    return true;
  }

  // The tune key; true when the tune ended.
  bool TuneKey() {
    const size_t ends = Count(Trace(), "------- Esc AutoTune");
    // TUNE on the main screen opens the tuner screen; TUNE C starts the tune; BACK
    // returns to the main screen once it has ended.
    if (panel.Control("hold 4 100") != "OK") return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (panel.Control("hold 3 100") != "OK") return false;
    bool ended = WaitFor([&] { return Count(Trace(), "------- Esc AutoTune") > ends; }, 60000);
    // BACK leaves the tuner screen only once the tune has let go of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    panel.Control("hold 1 100");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return ended;
  }

  TempRoot root;
  ampemu::AmpServer emu{root.dir(), 21};
  panelemu::PanelServer panel{root.dir()};
  std::string err = root.dir() + "/stderr.txt";
};

TEST_F(MatchOnTheProgram, TunesTwoHardAntennasAndRecallsTheStoredTune) {
  ASSERT_TRUE(emu.Start()) << emu.error();
  // Antenna 1: an end-fed wire near a full wave on 20 m (about 6 + j8 kilo-ohm);
  // antenna 2: a 3 m vertical on 40 m (about 21 - j900 ohm).
  ASSERT_EQ(emu.Control("load 1 endfed 20.0 15").substr(0, 2), "OK");
  ASSERT_EQ(emu.Control("load 2 vertical 3.0 10").substr(0, 2), "OK");
  emu.Control("drive 0.2");  // a tune carrier: about 4 W out
  emu.Control("freq 14070000");
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());

  ASSERT_TRUE(WaitFor([&] { return Field(State(), "ant") == "1"; }, 30000)) << State();
  // The buttons act on the main screen once the start-up countdown is over.
  ASSERT_TRUE(WaitFor([&] { return Trace().find("keyb open..") != std::string::npos; }, 30000)) << Trace();
  emu.Control("tx on");
  ASSERT_GT(SwrOnAir(), 3.0) << "mismatched before the tune";
  ASSERT_TRUE(TuneKey()) << Trace();
  EXPECT_NE(Trace().find("TIPO: M"), std::string::npos);
  EXPECT_LE(SwrOnAir(), 1.5) << State();
  const std::string word20 = Field(State(), "tune");
  // Slot 3117 (14.070 MHz) in antenna 1's memory of bank 0.
  ASSERT_TRUE(WaitFor([&] { return root.read("/opt/set/atu_ant1.txt").rfind("3117 14070000 1 ", 0) == 0; }, 5000))
      << root.read("/opt/set/atu_ant1.txt");

  ASSERT_TRUE(GoTo(7100000, 2)) << State();
  ASSERT_GT(SwrOnAir(), 3.0);
  ASSERT_TRUE(TuneKey()) << Trace();
  EXPECT_LE(SwrOnAir(), 1.5) << State();
  ASSERT_TRUE(WaitFor([&] { return root.read("/opt/set/atu_ant2.txt").rfind("2120 7100000 1 ", 0) == 0; }, 5000))
      << root.read("/opt/set/atu_ant2.txt");

  // Back on 20 m: the stored word goes out, no tune starts.
  const size_t starts = Count(Trace(), "START AUTO TUNE");
  ASSERT_TRUE(GoTo(14070000, 1)) << State();
  EXPECT_TRUE(WaitFor([&] { return Field(State(), "tune") == word20; }, 10000)) << State() << " want " << word20;
  EXPECT_LE(SwrOnAir(), 1.5);
  EXPECT_EQ(Count(Trace(), "START AUTO TUNE"), starts);
  EXPECT_NE(Trace().find("MEMTUNE: load a Tune for 14070000 idx:3117"), std::string::npos);

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(15000), 0);
}

// The two low-band loads that need settings near the top of the banks, on the relay
// board of the second tuner model (its parts drawn off their labels): a short vertical
// on 80 m and an inverted L on 160 m.
TEST_F(MatchOnTheProgram, LowBandReactiveLoadsOnTheRelayBoard) {
  root.write("/opt/set/antenna.txt",
             "!Gen\n160m 1800000 2000000 1 1 0 0 2.0\n80m 3500000 4000000 1 2 0 0 2.0\n");
  ASSERT_TRUE(emu.Start()) << emu.error();
  ASSERT_EQ(emu.Control("network 2 29"), "OK");
  ASSERT_EQ(emu.Control("load 1 25 -120").substr(0, 2), "OK");
  ASSERT_EQ(emu.Control("load 2 12 -350").substr(0, 2), "OK");
  emu.Control("drive 0.2");
  emu.Control("freq 1850000");
  ChildProcess p({PAXION_BIN, "--root", root.dir()}, err, root.dir());
  ASSERT_TRUE(WaitFor([&] { return Field(State(), "ant") == "1"; }, 30000)) << State();
  ASSERT_TRUE(WaitFor([&] { return Trace().find("keyb open..") != std::string::npos; }, 30000)) << Trace();

  struct Want {
    uint32_t hz;
    int antenna;
  };
  for (const Want& c : {Want{1850000, 1}, Want{3600000, 2}}) {
    SCOPED_TRACE(c.hz);
    if (c.antenna != 1) {
      ASSERT_TRUE(GoTo(c.hz, c.antenna)) << State();
    }
    emu.Control("tx on");
    const double start = SwrOnAir();
    const double best = atof(Field(emu.Control("best"), "swr").c_str());
    ASSERT_LT(best, 1.5) << "the board can match it";
    const size_t before = Count(Trace(), ") Err ");
    ASSERT_TRUE(TuneKey()) << Trace();
    const size_t steps = Count(Trace(), ") Err ") - before;
    EXPECT_LE(SwrOnAir(), 1.5) << State();
    EXPECT_LE(SwrOnAir(), start);
    EXPECT_LE(steps, 120u);
    printf("%.3f MHz: start %.2f, reachable %.2f, ends at %.2f after %zu measured steps\n", c.hz / 1e6, start, best,
           SwrOnAir(), steps);
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(15000), 0);
}

}  // namespace
