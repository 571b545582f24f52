/*
 * Tests readSetup and writeSetup, which parse the "Key: value" lines of /opt/set/setup.txt into
 * fixed offsets of a SetupRecord and into fields of Works, then write every key back in one fixed
 * order. A table of cases writes a file, reads it, checks the parsed fields, saves, and compares
 * the value written for one key. Other tests cover a missing file, a round trip to identical text,
 * a failed remount, a save cut off before its rename, and numbers wider than their slots.
 */
#include "core/setup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "core/works.h"
#include "platform/atomic_file.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// getline splits on '\n' only, so a last line without a newline still counts and a '\r' stays in
// its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Returns the rest of the first line that starts with key plus ": ". The ": " keeps
// "MaxTemperature" from matching a "MaxTemperature2: " line.
std::string ValueOf(const std::string& text, const std::string& key) {
  for (auto& l : Lines(text))
    if (l.rfind(key + ": ", 0) == 0) return l.substr(key.size() + 2);
  return "<missing>";
}

// One table row: the file text, the checks on what was parsed, and the key whose saved value must
// equal written.
struct SetupCase {
  const char* name;
  std::string file;
  std::function<void(Works&)> check;
  const char* key;       // key whose written value is checked
  std::string written;   // value written back
};

// gtest prints this name for a failing case instead of its raw bytes.
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class SetupEdges : public ::testing::TestWithParam<SetupCase> {};

// Reading the whole saved file also checks that the key is written at all.
TEST_P(SetupEdges, ReadsAndWritesBack) {
  TempRoot root;
  TestWorks w;
  const SetupCase& c = GetParam();
  root.write("/opt/set/setup.txt", c.file);
  readSetup(*w);
  c.check(*w);
  ASSERT_EQ(writeSetup(*w), 0);
  EXPECT_EQ(ValueOf(root.read("/opt/set/setup.txt"), c.key), c.written);
}

// From the cases: a key needs the blank after its colon, and a bad, out-of-range or refused value
// leaves the default, which is then written. Some values are scaled: OffsetPlot 25 / 10 reads as
// 2.0 and writes as 20. MaxTemperature is kept in tenths, so 900 is clamped to the allowed 75 and
// written as 750, and 100 is raised to 20.0 and written as 200. EnableDebug 2 holds only until the
// next save, which writes 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupEdges,
    ::testing::Values(
        SetupCase{"no_blank_not_recognised", "EnableCAT:1\n",
                  [](Works& w) { EXPECT_EQ(w.setup->at(6), '0'); }, "EnableCAT", "0"},
        SetupCase{"blank_recognised", "EnableCAT: 1\n", [](Works& w) { EXPECT_EQ(w.setup->at(6), '1'); },
                  "EnableCAT", "1"},
        SetupCase{"antenna_digit_to_index", "NumAntenna: 3\n", [](Works& w) { EXPECT_EQ(w.antennaIndex, 2); },
                  "NumAntenna", "3"},
        SetupCase{"offset_integer_division", "OffsetPlot: 25\n",
                  [](Works& w) { EXPECT_DOUBLE_EQ(w.OffsetPlot, 2.0); }, "OffsetPlot", "20"},
        SetupCase{"temperature_clamped_high", "MaxTemperature: 900\nMaxTempAllowed: 75\n",
                  [](Works& w) { EXPECT_DOUBLE_EQ(w.MaxTemperature, 75.0); }, "MaxTemperature", "750"},
        SetupCase{"temperature_clamped_low", "MaxTemperature: 100\n",
                  [](Works& w) { EXPECT_DOUBLE_EQ(w.MaxTemperature, 20.0); }, "MaxTemperature", "200"},
        SetupCase{"debug_two_until_next_write", "EnableDebug: 2\n", [](Works& w) { EXPECT_EQ(w.enableDebug, 2); },
                  "EnableDebug", "0"},
        SetupCase{"windows_line_ends", "NumAntenna: 2\r\nLinPort: /dev/ttyS1\r\n",
                  [](Works& w) {
                    // The trailing '\r' is dropped, so the port reads "/dev/ttyS1" with nothing
                    // after it.
                    EXPECT_EQ(w.antennaIndex, 1);
                    // The slot at offset 126 is 13 wide; the next case shows longer text cut to 12
                    // characters.
                    EXPECT_EQ(w.setup->text(126, 13), "/dev/ttyS1");
                  },
                  "LinPort", "/dev/ttyS1"},
        SetupCase{"text_cut_to_width", "LinPort: /dev/ttyAMA0-far-too-long\n",
                  [](Works& w) { EXPECT_EQ(w.setup->text(126, 13), "/dev/ttyAMA0"); }, "LinPort", "/dev/ttyAMA0"},
        SetupCase{"not_a_number_keeps_initial", "PSpar2: abc\n", [](Works& w) { EXPECT_EQ(w.PSpar2, 1000); },
                  "PSpar2", "1000"},
        SetupCase{"swr_target_survives_save", "SWRescAutoTune: 115\n",
                  [](Works& w) { EXPECT_DOUBLE_EQ(w.SWRescAutoTune, 1.15); }, "SWRescAutoTune", "115"},
        SetupCase{"digit_out_of_range_kept", "NumAntenna: 7\nFANmode: x\n",
                  [](Works& w) {
                    // Digit keys store the value less one: 3 gives index 2, and the kept 0 writes
                    // back as 1.
                    EXPECT_EQ(w.antennaIndex, 0);
                    EXPECT_EQ(w.fanMode, 0);
                  },
                  "NumAntenna", "1"},
        SetupCase{"overlong_line_does_not_spill", std::string("Pitch: ") + std::string(92, 'x') + "EnableCAT: 1\n",
                  [](Works& w) { EXPECT_EQ(w.setup->at(6), '0'); }, "EnableCAT", "0"},
        SetupCase{"later_line_wins_and_port", "TcpPort: 7000\nTcpPort: 99999\nNumBanco: 4\nNumBanco: 2\n",
                  [](Works& w) {
                    // 99999 is past the largest TCP port, 65535, so the first line's 7000 stays;
                    // both NumBanco values are valid, so the later 2 wins.
                    EXPECT_EQ(w.wsPort, 7000);
                    EXPECT_EQ(w.bank, 2);
                  },
                  "TcpPort", "7000"},
        SetupCase{"chunk_time_zero_refused", "ChunkTime: 0\nBufferingTime: 50\n",
                  [](Works& w) {
                    // ChunkTime 0 is refused and the default 10 kept, so BufferingTime 50 gives 50
                    // / 10 = 5 chunks.
                    EXPECT_FLOAT_EQ(w.setup->getFloat(328), 10.0f);
                    EXPECT_EQ(w.chunkCount, 5);
                  },
                  "ChunkTime", "10.000000"},
        // A chunk too short for one block of samples: 0 frames a chunk and a billion
        // chunks of buffering if taken.
        SetupCase{"chunk_time_under_a_millisecond_refused", "ChunkTime: 00.0000001\nBufferingTime: 50\n",
                  [](Works& w) {
                    EXPECT_FLOAT_EQ(w.setup->getFloat(328), 10.0f);
                    // 480 frames is the 10 ms default, at 48 frames a millisecond.
                    EXPECT_EQ(w.chunkSize, 480);
                    EXPECT_EQ(w.chunkCount, 5);
                  },
                  "ChunkTime", "10.000000"},
        SetupCase{"rig_daemon_read_back", "RigHost: shack-pi.lan\nRigPort: 4533\nRigPollMs: 50\nRigTuneKey: 1\n",
                  [](Works& w) {
                    EXPECT_EQ(w.rigHost.get(), "shack-pi.lan");
                    EXPECT_EQ(w.rigPort, 4533);
                    EXPECT_EQ(w.rigPollMs, 50);
                    EXPECT_EQ(w.rigTuneKey, 1);
                  },
                  "RigHost", "shack-pi.lan"},
        // A host that could split a command line, a poll that would hammer the
        // daemon, a key value outside 0..1: each refused, the default kept.
        SetupCase{"rig_values_refused", "RigHost: a b;rm\nRigPollMs: 5\nRigTuneKey: 2\nRigPort: 0\n",
                  [](Works& w) {
                    // RigPort 0 is refused along with the three values the comment names.
                    EXPECT_EQ(w.rigHost.get(), "127.0.0.1");
                    EXPECT_EQ(w.rigPollMs, 200);
                    EXPECT_EQ(w.rigTuneKey, 0);
                    EXPECT_EQ(w.rigPort, 4532);
                  },
                  "RigPollMs", "200"},
        // The web panel's hash is longer than other lines may be; it is read whole.
        SetupCase{"web_panel_read_back",
                  "EnableWebPanel: 1\nWebPanelPort: 8443\nWebPanelAddress: 192.168.1.20\nWebPanelPassword: "
                  "pbkdf2-sha256$100000$" + std::string(32, 'a') + "$" + std::string(64, 'b') + "\n",
                  [](Works& w) {
                    EXPECT_TRUE(w.setup->on(setuppos::EnableWebPanel));
                    EXPECT_EQ(w.webPanelPort, 8443);
                    EXPECT_EQ(w.webPanelAddress.get(), "192.168.1.20");
                    // "pbkdf2-sha256$100000$" is 21 characters, then 32, one "$" and 64, for 118
                    // in all.
                    EXPECT_EQ(w.webPanelPassword.get().size(), 21u + 32 + 1 + 64);
                  },
                  "WebPanelPassword", "pbkdf2-sha256$100000$" + std::string(32, 'a') + "$" + std::string(64, 'b')},
        // A host name is no listening address; a password line of garbage is kept as
        // it is (the panel then refuses log-ins), never turned into "no password".
        SetupCase{"web_panel_values_refused",
                  "WebPanelAddress: 0.0.0.0; rm\nWebPanelPort: 70000\nWebPanelPassword: hunter2\n",
                  [](Works& w) {
                    // No EnableWebPanel line is given, so the switch stays off; 70000 is past
                    // 65535 and leaves 8080.
                    EXPECT_FALSE(w.setup->on(setuppos::EnableWebPanel));
                    EXPECT_EQ(w.webPanelAddress.get(), "127.0.0.1");
                    EXPECT_EQ(w.webPanelPort, 8080);
                    EXPECT_EQ(w.webPanelPassword.get(), "hunter2");
                  },
                  "WebPanelPort", "8080"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no file, readSetup logs "can't open" and writes one line for every key, each holding its
// default, in the fixed order.
TEST(Setup, MissingFileWritesDefaultsInKeyOrder) {
  TempRoot root;
  TestWorks w;
  readSetup(*w);
  ASSERT_TRUE(root.exists("/opt/set/setup.txt"));
  auto lines = Lines(root.read("/opt/set/setup.txt"));
  const std::vector<std::string> expected = {
      "EnableKeyb: 1", "EnableSpi: 0", "EnableTouch: 0", "DelayedTouch: 0", "EnableGPIO: 1", "EnableRead: 0",
      "EnableWrite: 0", "EnableCAT: 0", "EnableLinear: 1", "EnableTime: 1", "WebSocket: 1", "Pitch: 2500",
      "Quality: 100", "AudioIn: hw:1", "InChannels: 1", "AudioCompress: 0", "AudioOut: hw:1", "Server: 127.0.0.1",
      "TcpPort: 6666", "CatPort: /dev/TARQCAT", "SerPort: /dev/TARQSER", "LinPort: /dev/ttyAMA0", "NumAntenna: 1",
      "EnablePwrPeak: 0", "TempMode: 0", "FreqSensIn: 0", "FreqPeriodTime: 10", "Attenuator: 0",
      "AttenuatorTune: 0", "SWRescAutoTune: 0", "ViewTimeStr: 0", "ViewTemp: 0", "MaxTemperature: 700",
      "MaxTemperature2: 800", "AutoTuneMaxCicli: 0", "PowerUnits: 0", "SaveScreenIdx: 0", "AutoTuneMode: 0",
      "EnableFFT: 0", "Divide: 0", "MaxTempAllowed: 75", "MaxTempAllowed2: 85", "PSpar1: 1", "PSpar2: 1000",
      "Isteresi1: 1", "Isteresi2: 1", "PSpar3: 0", "PSpar4: 0", "OffsetPlot: 0", "RefLevelPlot: 0",
      "RefPosPlot: 10", "PointDivPlot: 10", "CatSerialPort: /dev/TARQ817", "TUNEenabled: 0", "NumBanco: 0",
      "GMpar1: 2", "GMpar2: 100", "Peak_media: 2", "Peak_ValDec: 10", "Peak_TimeDec: 1", "Peak_Time: 3000",
      "MAXbank: 3", "BTN_longpress_Time: 5", "EnableDebug: 0", "Enable1600: 1", "EnableLOGTemp: 0",
      "AudioBuffers: 20", "AutoTuneTipo: 0", "CPUTempVentola: 80", "CPUPercVentola: 70", "ChunkTime: 10.000000",
      "BufferingTime: 100.000000", "FANmode: 0", "ViewType: 1", "EnableAmpCtl: 0", "AmpCtlPort: 4531",
      "AmpCtlAddress: 127.0.0.1", "RigHost: 127.0.0.1", "RigPort: 4532", "RigPollMs: 200", "RigTuneKey: 0",
      "EnableWebPanel: 0", "WebPanelPort: 8080", "WebPanelAddress: 127.0.0.1", "WebPanelPassword: "};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "can't open /opt/set/setup.txt"));
}

// TUNEenabled -1 shows that negative values are kept. The second read and save start from a fresh
// Works, so identical text proves that saving what was read changes nothing.
TEST(Setup, WrittenFileReadsBackToTheSameFile) {
  TempRoot root;
  TestWorks w;
  root.write("/opt/set/setup.txt",
             "EnableFFT: 1\nTUNEenabled: -1\nSWRescAutoTune: 150\nPeak_ValDec: 25\nServer: 10.1.2.3\n");
  readSetup(*w);
  EXPECT_EQ(w->setup->at(47), '1');
  EXPECT_EQ(w->atuInstalled, -1);
  EXPECT_EQ(w->setup->text(84, 16), "10.1.2.3");
  ASSERT_EQ(writeSetup(*w), 0);
  std::string first = root.read("/opt/set/setup.txt");
  TestWorks again;
  readSetup(*again);
  writeSetup(*again);
  EXPECT_EQ(root.read("/opt/set/setup.txt"), first);
}

// The remount fails, so writeSetup returns nonzero and the file keeps its old text even though
// antennaIndex changed.
TEST(Setup, RemountFailureWritesNothing) {
  TempRoot root;
  TestWorks w;
  root.write("/opt/set/setup.txt", "NumAntenna: 2\n");
  readSetup(*w);
  root.runner().FailRemountRw(true);
  w->antennaIndex = 0;
  EXPECT_NE(writeSetup(*w), 0);
  EXPECT_EQ(root.read("/opt/set/setup.txt"), "NumAntenna: 2\n");
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "can't mount rw /opt/set/ error"));
}

// The child's hook exits with 7 after the new text is written but before the rename; status 7
// proves it died there, and the old file is intact.
TEST(Setup, SaveInterruptedBeforeRenameLeavesOldFile) {
  TempRoot root;
  TestWorks w;
  root.write("/opt/set/setup.txt", "NumAntenna: 2\n");
  readSetup(*w);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The writer dies (power cut) after writing the new text, before the rename.
    platform::SetBeforeRenameHook([] { _exit(7); });
    w->antennaIndex = 2;
    writeSetup(*w);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(root.read("/opt/set/setup.txt"), "NumAntenna: 2\n");
  // And a save that completes replaces it whole.
  w->antennaIndex = 2;
  ASSERT_EQ(writeSetup(*w), 0);
  EXPECT_EQ(ValueOf(root.read("/opt/set/setup.txt"), "NumAntenna"), "3");
}

}  // namespace

// A number written must read back as the same number, however wide: the editors
// can reach values wider than a key's slot in the record (a period of 10000, a
// divider of 100).
TEST(Setup, WideNumbersSurviveSaveAndReread) {
  // OffsetPlot is read divided by ten, so only a multiple of ten survives: -1234560 reads as
  // -123456.0 and writes back unchanged.
  const std::vector<std::pair<std::string, std::string>> wide = {
      {"AudioCompress", "510000"}, {"FreqPeriodTime", "10000"}, {"SWRescAutoTune", "999"},
      {"MaxTempAllowed", "150"},   {"MaxTempAllowed2", "150"},  {"MaxTemperature", "1500"},
      {"MaxTemperature2", "1500"}, {"Divide", "100"},           {"PSpar1", "1234567"},
      {"PSpar2", "1234567"},       {"PSpar3", "1234567"},       {"PSpar4", "1234567"},
      {"OffsetPlot", "-1234560"},  {"RefLevelPlot", "-1234567"}, {"RefPosPlot", "1234567"},
      {"PointDivPlot", "1234567"}, {"TUNEenabled", "-128"},     {"NumBanco", "19"},
      {"GMpar1", "1234567"},       {"GMpar2", "1234567"},       {"Peak_media", "1234567"},
      {"Peak_ValDec", "1234567"},  {"Peak_TimeDec", "1234567"}, {"Peak_Time", "1234567"},
      {"MAXbank", "20"},           {"BTN_longpress_Time", "1234567"}, {"AudioBuffers", "1234567"},
      {"CPUTempVentola", "1234567"}, {"CPUPercVentola", "1234567"}};
  std::string file;
  for (auto& [k, v] : wide) file += k + ": " + v + "\n";
  // One TempRoot spans both Works, so the restart reads the file the first one saved.
  TempRoot root;
  {
    TestWorks w;
    root.write("/opt/set/setup.txt", file);
    readSetup(*w);
    EXPECT_EQ(w->FreqPeriodTime, 10000);
    EXPECT_EQ(w->divide, 100);
    ASSERT_EQ(writeSetup(*w), 0);
  }
  TestWorks again;  // a restart
  readSetup(*again);
  ASSERT_EQ(writeSetup(*again), 0);
  std::string text = root.read("/opt/set/setup.txt");
  // Each value must come through two read-and-save cycles unchanged.
  for (auto& [k, v] : wide) EXPECT_EQ(ValueOf(text, k), v) << k;
}
