// The real program following a radio through Debian's rig-control daemon (the
// dummy radio), against the emulated amplifier: what reaches the amplifier wire.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include "amp/amp_server.h"
#include "panel_server.h"
#include "rig_peer.h"
#include "support/process.h"
#include "support/state_field.h"
#include "support/temp_root.h"

namespace {

std::string Field(const std::string& state, const std::string& key) { return StateField(state, key); }

class WithRigDaemon : public ::testing::Test {
 protected:
  WithRigDaemon() : amp(root.dir(), 5) {}
  ~WithRigDaemon() override { amp.Stop(); }

  // A prepared root whose bank 0 follows the network rig at the daemon's port.
  void Prepare(const std::string& extraSetup = "") {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
    std::string table = ReadAll(std::string(PAXION_SAMPLE_DIR) + "/antenna.txt");
    table = std::regex_replace(table, std::regex("!Gen"), "!Net");
    root.write("/opt/set/antenna.txt", table);
    root.write("/opt/set/setup.txt", "AutoTuneMode: 1\nRigHost: 127.0.0.1\nRigPort: " +
                                         std::to_string(rig.port()) + "\nRigPollMs: 100\n" + extraSetup);
    ASSERT_TRUE(amp.Start()) << amp.error();
    ASSERT_TRUE(panel.Start()) << panel.error();
  }
  void StartProgram() {
    program = std::make_unique<ChildProcess>(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
  }
  void Stop() {
    const auto t0 = std::chrono::steady_clock::now();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(30000), 0) << ReadAll(err);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << "shutdown under 3 s";
    EXPECT_NE(ReadAll(err).find("Closed!"), std::string::npos);
  }
  std::string AmpState() { return amp.Control("state"); }
  bool AmpAt(const std::string& fa, const std::string& ant, const std::string& att) {
    std::string s = AmpState();
    return Field(s, "fa") == fa && Field(s, "ant") == ant && Field(s, "att") == att;
  }
  // Error 28 added to or deleted from the list, in the trace after `from`.
  bool Raised(size_t from) { return std::regex_search(Tail(from), std::regex(R"(Add: N: \d+ err:28\b)")); }
  bool Deleted(size_t from) {
    return std::regex_search(Tail(from), std::regex(R"((Del ERROR: N: \d+ err:|Del temp err: )28\b)"));
  }
  std::string Tail(size_t from) {
    std::string t = ReadAll(err);
    return from < t.size() ? t.substr(from) : "";
  }
  size_t Mark() { return ReadAll(err).size(); }

  TempRoot root;
  RigDaemon rig{root.dir() + "/rigctld.txt"};
  ampemu::AmpServer amp;
  panelemu::PanelServer panel{root.dir()};
  std::string err = root.dir() + "/stderr.txt";
  std::unique_ptr<ChildProcess> program;
};

TEST_F(WithRigDaemon, BandFollowsTheRadioWhileReceivingAndHoldsWhileItTransmits) {
  ASSERT_TRUE(rig.Start()) << ReadAll(root.dir() + "/rigctld.txt");
  Prepare();
  ASSERT_EQ(rig.Rigctl({"F", "7150000"}), 0);
  StartProgram();
  // The radio's 7150000 Hz: the 40 m row on the amplifier wire.
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7150000", "1", "0"); }, 60000)) << AmpState() << ReadAll(err);
  ASSERT_EQ(rig.Rigctl({"F", "10120000"}), 0);
  EXPECT_TRUE(WaitFor([&] { return AmpAt("10120000", "2", "1"); }, 10000)) << AmpState();

  // The radio transmits: a frequency change is held until it is back on receive.
  ASSERT_EQ(rig.Rigctl({"T", "1"}), 0);
  ASSERT_EQ(rig.Ask("t"), "1");
  ASSERT_EQ(rig.Rigctl({"F", "14074000"}), 0);
  // Fifteen polls (RigPollMs 100) with the new frequency and PTT on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(AmpAt("10120000", "2", "1")) << "held while the radio transmits: " << AmpState();
  ASSERT_EQ(rig.Rigctl({"T", "0"}), 0);
  EXPECT_TRUE(WaitFor([&] { return AmpAt("14074000", "2", "0"); }, 10000)) << AmpState();
  Stop();
}

TEST_F(WithRigDaemon, DaemonGoneRaisesTheErrorAndItsReturnClearsIt) {
  ASSERT_TRUE(rig.Start()) << ReadAll(root.dir() + "/rigctld.txt");
  Prepare();
  ASSERT_EQ(rig.Rigctl({"F", "7150000"}), 0);
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7150000", "1", "0"); }, 60000)) << AmpState() << ReadAll(err);
  size_t mark = Mark();
  const int port = rig.port();
  rig.Kill();
  EXPECT_TRUE(WaitFor([&] { return Raised(mark); }, 10000)) << Tail(mark);
  // The amplifier keeps its band meanwhile.
  EXPECT_TRUE(AmpAt("7150000", "1", "0")) << AmpState();
  mark = Mark();
  ASSERT_TRUE(rig.Start(port)) << ReadAll(root.dir() + "/rigctld.txt");
  EXPECT_TRUE(WaitFor([&] { return Deleted(mark); }, 10000)) << Tail(mark);
  // The new daemon's dummy radio starts at 145 MHz, outside every row; it is followed.
  ASSERT_EQ(rig.Rigctl({"F", "21200000"}), 0);
  EXPECT_TRUE(WaitFor([&] { return AmpAt("21200000", "3", "0"); }, 10000)) << AmpState();
  // Stopped while the daemon is away: still under 3 s.
  rig.Kill();
  EXPECT_TRUE(WaitFor([&] { return Raised(mark); }, 10000)) << Tail(mark);
  Stop();
}

TEST_F(WithRigDaemon, TuneKeysTheRadioAndPutsItBack) {
  ASSERT_TRUE(rig.Start()) << ReadAll(root.dir() + "/rigctld.txt");
  Prepare("RigTuneKey: 1\n");
  ASSERT_EQ(rig.Rigctl({"F", "7150000"}), 0);
  ASSERT_EQ(rig.Rigctl({"L", "RFPOWER", "0.75"}), 0);
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7150000", "1", "0"); }, 60000)) << AmpState() << ReadAll(err);
  // TUNE on the main screen opens the tuner screen; TUNE C there starts the tune,
  // which keys the radio at the tune level.
  ASSERT_EQ(panel.Control("hold 4 100"), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(panel.Control("hold 3 100"), "OK");
  EXPECT_TRUE(WaitFor([&] { return rig.Ask("t") == "1"; }, 10000)) << ReadAll(err);
  EXPECT_TRUE(WaitFor([&] { return rig.Ask("l RFPOWER") == "0.100000"; }, 5000)) << rig.Ask("l RFPOWER");
  // TUNE C again ends the tune: unkeyed, the radio's own power back.
  ASSERT_EQ(panel.Control("hold 3 100"), "OK");
  EXPECT_TRUE(WaitFor([&] { return rig.Ask("t") == "0"; }, 10000)) << ReadAll(err);
  EXPECT_TRUE(WaitFor([&] { return rig.Ask("l RFPOWER") == "0.750000"; }, 5000)) << rig.Ask("l RFPOWER");
  Stop();
}

// The daemon stops answering while a tune has the radio keyed: the tune ends, and once
// the daemon answers again the radio is unkeyed, its power put back, and its PTT read
// afresh (the band follows it again).
TEST_F(WithRigDaemon, LinkLostWhileKeyedEndsTheTuneAndTheReturnUnkeys) {
  ASSERT_TRUE(rig.Start()) << ReadAll(root.dir() + "/rigctld.txt");
  Prepare("RigTuneKey: 1\n");
  ASSERT_EQ(rig.Rigctl({"F", "7150000"}), 0);
  ASSERT_EQ(rig.Rigctl({"L", "RFPOWER", "0.75"}), 0);
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7150000", "1", "0"); }, 60000)) << AmpState() << ReadAll(err);
  ASSERT_EQ(panel.Control("hold 4 100"), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(panel.Control("hold 3 100"), "OK");
  ASSERT_TRUE(WaitFor([&] { return rig.Ask("t") == "1"; }, 10000)) << ReadAll(err);
  ASSERT_TRUE(WaitFor([&] { return rig.Ask("l RFPOWER") == "0.100000"; }, 5000)) << rig.Ask("l RFPOWER");

  size_t mark = Mark();
  rig.Pause(true);
  EXPECT_TRUE(WaitFor([&] { return Raised(mark) && Tail(mark).find("link lost while keyed, tune ended") != std::string::npos; },
                      10000))
      << Tail(mark);
  // Held away for longer than one reconnect: each try finds it silent.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(rig.Ask("t", 200), "") << "the daemon is stopped";
  mark = Mark();
  rig.Pause(false);
  EXPECT_TRUE(WaitFor([&] { return rig.Ask("t") == "0"; }, 10000)) << Tail(mark);
  EXPECT_TRUE(WaitFor([&] { return rig.Ask("l RFPOWER") == "0.750000"; }, 5000)) << rig.Ask("l RFPOWER");
  EXPECT_TRUE(WaitFor([&] { return Deleted(mark); }, 10000)) << Tail(mark);
  ASSERT_EQ(rig.Rigctl({"F", "10120000"}), 0);
  EXPECT_TRUE(WaitFor([&] { return AmpAt("10120000", "2", "1"); }, 10000)) << AmpState();
  Stop();
}

}  // namespace
