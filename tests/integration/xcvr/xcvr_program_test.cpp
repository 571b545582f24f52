// The real program with the maker's transceiver (interface 1) and with an FT-817
// (interface 2), both emulated, against the emulated amplifier.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "amp/amp_server.h"
#include "remote/ws_test_client.h"
#include "support/process.h"
#include "support/state_field.h"
#include "support/temp_root.h"
#include "xcvr/xcvr_server.h"
#include "panel_server.h"

namespace {

std::string Field(const std::string& state, const std::string& key) { return StateField(state, key); }

class WithTransceiver : public ::testing::Test {
 protected:
  WithTransceiver() : amp(root.dir(), 5), xcvr(root.dir(), 7) {}
  ~WithTransceiver() override {
    xcvr.Stop();
    amp.Stop();
  }

  // A prepared root whose bank 0 follows the given interface ("Pax" or "817").
  void Prepare(const std::string& iface) {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
    std::string table = ReadAll(std::string(PAXION_SAMPLE_DIR) + "/antenna.txt");
    table = std::regex_replace(table, std::regex("!Gen"), "!" + iface);
    root.write("/opt/set/antenna.txt", table);
    root.write("/opt/set/setup.txt", "AutoTuneMode: 1\n");
    ASSERT_TRUE(amp.Start()) << amp.error();
    ASSERT_TRUE(xcvr.Start()) << xcvr.error();
    ASSERT_TRUE(panel.Start()) << panel.error();
  }
  void StartProgram() {
    program = std::make_unique<ChildProcess>(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
  }
  void Stop() {
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(30000), 0) << ReadAll(err);
    EXPECT_NE(ReadAll(err).find("Closed!"), std::string::npos);
  }
  std::string AmpState() { return amp.Control("state"); }
  bool AmpAt(const std::string& fa, const std::string& ant, const std::string& att) {
    std::string s = AmpState();
    return Field(s, "fa") == fa && Field(s, "ant") == ant && Field(s, "att") == att;
  }
  std::vector<std::string> XcvrCommands() {
    return xcvr.WithModel([](xcvremu::XcvrModel& m) { return m.commands(); });
  }
  size_t Count(const std::string& cmd) {
    auto c = XcvrCommands();
    return static_cast<size_t>(std::count(c.begin(), c.end(), cmd));
  }

  TempRoot root;
  ampemu::AmpServer amp;
  xcvremu::XcvrServer xcvr;
  panelemu::PanelServer panel{root.dir()};
  std::string err = root.dir() + "/stderr.txt";
  std::unique_ptr<ChildProcess> program;
};

TEST_F(WithTransceiver, FrequencyFromTheRadioAndATuneKeyedThroughIt) {
  Prepare("Pax");
  StartProgram();
  // The radio's 7100000 Hz: the 40 m row on the amplifier wire.
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7100000", "1", "0"); }, 60000)) << AmpState() << ReadAll(err);
  // Tuned to 30 m at the radio: the 30 m row (antenna 2, 2 dB attenuator).
  ASSERT_EQ(xcvr.Control("freq 10120000"), "OK");
  EXPECT_TRUE(WaitFor([&] { return AmpAt("10120000", "2", "1"); }, 10000)) << AmpState();
  ASSERT_EQ(xcvr.Control("freq 7150000"), "OK");
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7150000", "1", "0"); }, 10000)) << AmpState();

  // The tune key: the radio is asked for its carrier, the amplifier is keyed by it,
  // the tune steps go out, and the radio returns to receive.
  amp.ClearFrames();
  // TUNE on the main screen opens the tuner screen; TUNE C there starts the tune.
  ASSERT_EQ(panel.Control("hold 4 100"), "OK");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(panel.Control("hold 3 100"), "OK");
  EXPECT_TRUE(WaitFor([&] { return Count("TU120;") > 0 && Count("TX2;") > 0; }, 10000)) << ReadAll(err);
  EXPECT_TRUE(WaitFor([&] { return Field(AmpState(), "tx") == "1"; }, 5000)) << AmpState();
  EXPECT_TRUE(WaitFor([&] { return Count("RX;") > 0; }, 90000)) << ReadAll(err);
  EXPECT_TRUE(WaitFor([&] { return Field(AmpState(), "tx") == "0"; }, 5000));
  auto frames = amp.Frames();
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& f) { return f.find("MT1") == 2; }))
      << "tune words on the amplifier wire";
  // The order on the radio's port: the carrier first, receive at the end.
  auto cmds = XcvrCommands();
  auto tx = std::find(cmds.begin(), cmds.end(), "TX2;");
  auto rx = std::find(tx, cmds.end(), "RX;");
  EXPECT_NE(rx, cmds.end());
  Stop();
  EXPECT_NE(ReadAll(err).find("Communicator joined Serial end"), std::string::npos);
}

TEST_F(WithTransceiver, Ft817FrequencyReachesTheCaption) {
  Prepare("817");
  ASSERT_EQ(xcvr.Control("ft817 freq 7100000"), "OK");
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7100000", "1", "0"); }, 60000)) << AmpState() << ReadAll(err);
  // The frequency read on the wire: four zero bytes, then the command.
  EXPECT_EQ(Field(xcvr.Control("state"), "ft817req"), "0000000003");
  // The caption band above the meters, before and after.
  auto caption = [&] {
    std::string s = root.read("/dev/fb0");
    std::string band;
    for (int y = 28; y < 60 && s.size() >= 3200u * 60; ++y) band += s.substr(y * 3200 + 300 * 4, 200 * 4);
    return band;
  };
  const std::string before = caption();
  ASSERT_EQ(xcvr.Control("ft817 freq 10120000"), "OK");
  EXPECT_TRUE(WaitFor([&] { return AmpAt("10120000", "2", "1"); }, 10000)) << AmpState();
  EXPECT_TRUE(WaitFor([&] { return caption() != before; }, 5000)) << "the caption shows the new frequency";
  // A reply with a non-BCD frequency is ignored: the frequency stays.
  ASSERT_EQ(xcvr.Control("ft817 badbcd on"), "OK");
  ASSERT_EQ(xcvr.Control("ft817 freq 14074000"), "OK");
  EXPECT_TRUE(WaitFor([&] { return ReadAll(err).find("CAT FT817 freq not decoded") != std::string::npos; }, 10000));
  EXPECT_EQ(Field(AmpState(), "fa"), "10120000");
  Stop();
  EXPECT_NE(ReadAll(err).find("Communicator joined CatSerial end"), std::string::npos);
}

// The USB receiver's "SP" levels follow the transceiver's low-pass: with it on, each
// level carries the receiver's LP offset (2 dB in the emulated receiver's calibration).
TEST_F(WithTransceiver, ReceiverLevelsFollowTheTransceiversLowPass) {
  Prepare("Pax");
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  root.write("/opt/set/setup.txt", "AutoTuneMode: 1\nTcpPort: " + std::to_string(port) + "\nEnableFFT: 1\nDivide: 2\n");
  ChildProcess usbrx({PAXION_USBRX_EMU, "--root", root.dir()}, root.dir() + "/usbrx.txt");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(root.dir() + "/sim/usbrx-ctl.sock"); }, 10000));
  StartProgram();
  ASSERT_TRUE(WaitFor([&] { return AmpAt("7100000", "1", "0"); }, 60000)) << AmpState() << ReadAll(err);

  int fd = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (fd >= 0) close(fd);
        fd = wstest::Connect(port);
        return fd >= 0 && wstest::SendAll(fd, wstest::Request("dGhlIHNhbXBsZSBub25jZQ==")) &&
               wstest::ReadResponse(fd, 5000).rfind("HTTP/1.1 101", 0) == 0;
      },
      30000));
  ASSERT_TRUE(wstest::SendAll(fd, wstest::TextFrame("quenderolima")));
  // The strongest level of the spectra (the -20 dBFS tone): each "SP" frame carries
  // 512 levels from an offset; the median per offset over a few spectra, the highest.
  auto peak = [&] {
    std::map<uint32_t, std::vector<int>> byOffset;
    std::string pl;
    for (int frames = 0; frames < 24 && wstest::ReadFrame(fd, &pl, 10000);)
      if (pl.compare(0, 2, "SP") == 0 && pl.size() > 10) {
        const auto* b = reinterpret_cast<const uint8_t*>(pl.data());
        const uint32_t offset = b[6] << 24 | b[7] << 16 | b[8] << 8 | b[9];
        byOffset[offset].push_back(*std::max_element(b + 10, b + pl.size()));
        ++frames;
      }
    int best = -1;
    for (auto& [offset, peaks] : byOffset) {
      std::sort(peaks.begin(), peaks.end());
      if (peaks.size() >= 3) best = std::max(best, peaks[peaks.size() / 2]);
    }
    return best;
  };
  const int off = peak();
  ASSERT_GT(off, 0) << ReadAll(err);
  ASSERT_EQ(xcvr.Control("rx lp 1"), "OK");
  // The new packet reaches the program within a few of its reports.
  int on = -1;
  EXPECT_TRUE(WaitFor([&] { return (on = peak()) == off + 2; }, 20000)) << "off " << off << ", on " << on;
  ASSERT_EQ(xcvr.Control("rx lp 0"), "OK");
  EXPECT_TRUE(WaitFor([&] { return peak() == off; }, 20000));
  close(fd);
  Stop();
}

}  // namespace
