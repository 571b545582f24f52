// The emulated amplifier: its wire format agrees with the program's, its status
// layout, and a tuner model in which C, L and the side really move the SWR.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "amp/amp_model.h"
#include "amp/amp_server.h"
#include "amp/amp_wire.h"
#include "amp/link_frame.h"

namespace {

using namespace ampemu;

// Checks the emulated amplifier that the other tests talk to. Its CRC and frame helpers must agree
// with the program's link code. AmpModel answers wire commands through Handle and operator
// commands through Control, and exposes its SWR, power and heat through Now and the ST; reply.
// Word and Cmd build the MT1 tune-word command from C and L bit masks, so the tests can sweep the
// network and compare the model against tunermodel and relaynet results. The last test starts
// AmpServer in a temporary directory and drives it through its control socket.
uint32_t Word(int c, int l, int modeBit) {
  static const int kC[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
  static const int kL[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};
  // Starts from the mode bit alone, so Word(0, 0, 23) is 0x00800000, which Cmd turns into
  // "MT100800000;".
  uint32_t w = 1u << modeBit;
  for (int i = 0; i < 9; ++i) {
    // Bit i of c and bit i of l each set the word bit whose position kC[i] or kL[i] holds.
    if (c & (1 << i)) w |= 1u << kC[i];
    if (l & (1 << i)) w |= 1u << kL[i];
  }
  return w;
}

std::string Cmd(const char* fmt, uint32_t v) {
  char b[32];
  // Every "MT1%08X;" command these tests build is 12 characters, well inside the 32-byte buffer.
  snprintf(b, sizeof b, fmt, v);
  return b;
}

TEST(EmulatorWire, CrcAgreesWithTheProgramAndFramesCarryUpperCase) {
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    // Random lengths from 0 to 39 with arbitrary bytes, embedded zeros included, compare the
    // emulator's Crc8 with the program's Sys_Crc8Calculation.
    std::string s(rng() % 40, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    ASSERT_EQ(Crc8(s), Sys_Crc8Calculation(s));
  }
  // The two hex digits of the check go before the text: upper case by default, lower case with
  // Lower, and a differing check with Wrong.
  EXPECT_EQ(MakeFrame("ST;"), "4DST;");
  EXPECT_EQ(MakeFrame("ST;", CheckStyle::Lower), "4dST;");
  EXPECT_NE(MakeFrame("ST;", CheckStyle::Wrong).substr(0, 2), "4D");
  std::string text;
  // OpenFrame accepts the lower-case check, strips it and leaves the text; a check of 00 is
  // refused.
  EXPECT_TRUE(OpenFrame("4dST;", text));
  EXPECT_EQ(text, "ST;");
  EXPECT_FALSE(OpenFrame("00ST;", text));
}

TEST(EmulatorModel, StatusLayoutAndCommandState) {
  AmpModel m(5);
  std::string st = m.Handle("ST;", 0);
  // 37 characters is the layout StatusText builds: ST, two hex digits, six four-digit fields,
  // three hex digits, a 0, a four-digit peak and the semicolon. So index 2 and 3 are the first two
  // status digits, and 28 and 29 are the low and high digits of the third.
  ASSERT_EQ(st.size(), 37u) << st;
  EXPECT_EQ(st.substr(0, 2), "ST");
  EXPECT_EQ(st.back(), ';');
  EXPECT_EQ(m.Handle("AT11;", 0), "AT11;");
  // C is hex 12, bits 2 and 3 of the first digit, once AT11; has been set.
  EXPECT_EQ(m.Handle("ST;", 0)[2], 'C') << "both pads in the first status digit";
  EXPECT_EQ(m.Handle("FA00007100000;", 0), "FA00007100000;");
  EXPECT_EQ(m.frequencyHz(), 7100000u);
  EXPECT_EQ(m.Handle("MT100808000;", 0), "MT100808000;");
  // MT; without a word reads back the word last set.
  EXPECT_EQ(m.Handle("MT;", 0), "MT100808000;");
  // An unknown command and an out-of-range antenna are both answered with their letters and a
  // question mark.
  EXPECT_EQ(m.Handle("XY1;", 0), "XY?;");
  EXPECT_EQ(m.Handle("SA7;", 0), "SA?;");
  EXPECT_EQ(m.Handle("ER0003;", 0), "ER0003312E303030303030303030;");
  EXPECT_EQ(m.Control("drive x").substr(0, 3), "ERR");
  // The next two ST; requests fail with ST?;, and the third answers normally again.
  EXPECT_EQ(m.Control("reject ST 2"), "OK");
  EXPECT_EQ(m.Handle("ST;", 0), "ST?;");
  EXPECT_EQ(m.Handle("ST;", 0), "ST?;");
  EXPECT_EQ(m.Handle("ST;", 0).size(), 37u);
}

TEST(EmulatorModel, RestartForgetsSettingsAndFlagsItUntilProtectionReset) {
  AmpModel m(5);
  m.Handle("SA3;", 0);
  m.Control("restart");
  // The restart returns the antenna to 1, forgetting the SA3; sent before it.
  EXPECT_EQ(m.antenna(), 1);
  std::string st = m.Handle("ST;", 0);
  // Index 29 is the high digit of the third status field, so '8' is its bit 7; CPFFFF; clears it.
  EXPECT_EQ(st[29], '8') << st;
  m.Handle("CPFFFF;", 0);
  EXPECT_EQ(m.Handle("ST;", 0)[29], '0');
}

TEST(EmulatorModel, TunerMatchesAMismatchedAntennaForPhysicalReasons) {
  AmpModel m(1);
  m.Control("tx on");
  m.Control("drive 2");
  m.Control("freq 14070000");
  // Antenna 3 gets a fixed load, and the reply echoes both values with one decimal each.
  EXPECT_EQ(m.Control("load 3 300 -150"), "OK fixed 300.0 -150.0");
  m.Handle("SA3;", 0);
  // Word 0x00010000, with only bit 16 set, is the word these tests use to take the network out, so
  // the SWR is that of the load itself.
  m.Handle("MT100010000;", 0);
  double bypassSwr = m.Now().swr;
  EXPECT_GT(bypassSwr, 5.0);
  // Search the network: side B (C across the antenna) can bring this high resistance
  // down to 50 ohm; side A (C across the transmitter) can only raise a resistance.
  auto best = [&](int modeBit) {
    double b = 1e9;
    // Only even values are swept, 256 by 256 settings per side, so bit 0 of c and l is never set.
    for (int c = 0; c < 512; c += 2)
      for (int l = 0; l < 512; l += 2) {
        // Each setting goes out as a full MT1 command, and the SWR is read back at once through
        // Now.
        m.Handle(Cmd("MT1%08X;", Word(c, l, modeBit)), 0);
        b = std::min(b, m.Now().swr);
      }
    return b;
  };
  // Mode bit 23 is side B and bit 18 is side A, the same mapping the next test applies to
  // tunermodel's side 1 and its other side.
  EXPECT_LT(best(23), 1.3);
  EXPECT_GT(best(18), 2.0);
  // The dummy load on antenna 1 needs nothing.
  m.Handle("SA1;", 0);
  m.Handle("MT100010000;", 0);
  // Antenna 1 is the dummy load, so with the network bypassed its SWR is 1.
  EXPECT_NEAR(m.Now().swr, 1.0, 1e-6);
}

TEST(EmulatorModel, OperatorLoadsAreSeededConfigurableAndTheBestIsReachable) {
  // The seed picks the wire lengths; the same seed the same antennas.
  EXPECT_EQ(AmpModel(4).Control("load 3 auto"), AmpModel(4).Control("load 3 auto"));
  EXPECT_NE(AmpModel(4).Control("load 3 auto"), AmpModel(5).Control("load 3 auto"));
  // With seed 4, antenna 1 auto reports the dummy, and a lone 35 becomes a fixed load with a
  // second value of 0.0.
  EXPECT_EQ(AmpModel(4).Control("load 1 auto"), "OK dummy 50.0");
  EXPECT_EQ(AmpModel(4).Control("load 2 35"), "OK fixed 35.0 0.0");

  AmpModel m(4);
  m.Control("freq 7150000");
  m.Handle("SA3;", 0);
  // The endfed reply prints its first value with two decimals and its second with one, the same
  // text the state line shows.
  EXPECT_EQ(m.Control("load 3 endfed 27.1 14.1"), "OK endfed 27.10 14.1");
  // Refused here are an unknown kind, a missing value, antenna 4 and a negative value.
  for (const char* bad : {"load 3 coil 4", "load 3 dipole", "load 4 dummy", "load 3 -5 0"})
    EXPECT_EQ(m.Control(bad).substr(0, 3), "ERR") << bad;
  EXPECT_NE(m.StateLine().find("load=endfed 27.10 14.1"), std::string::npos) << "a bad line changes nothing";

  tunermodel::Load load;
  ASSERT_TRUE(tunermodel::ParseLoad("endfed 27.1 14.1", load));
  // tunermodel computes the best match for the same load and frequency, independently of the
  // model's best command.
  const tunermodel::Best want = tunermodel::BestSwr(load, 7150000);
  const std::string best = m.Control("best");
  double swr = 0;
  unsigned word = 0;
  // The %*s and %*d fields are skipped, so sscanf assigns only swr and word, and a full parse
  // returns 2.
  ASSERT_EQ(sscanf(best.c_str(), "OK swr=%lf side=%*s C=%*d L=%*d word=%8X", &swr, &word), 2) << best;
  EXPECT_NEAR(swr, want.swr, 1e-4);
  // Side 1 maps to mode bit 23 and any other side to 18, with tunermodel's C and L as the masks.
  EXPECT_EQ(word, Word(want.C, want.L, want.side == 1 ? 23 : 18));
  m.Handle(Cmd("MT1%08X;", word), 0);
  EXPECT_NEAR(m.Now().swr, want.swr, 1e-6) << "the word of the answer reaches that SWR on the wire";
  m.Handle("MT100010000;", 0);
  // Sending 0x00010000 again shows that this wire needs the network.
  EXPECT_GT(m.Now().swr, 3.0) << "the wire is mismatched without the network";
}

TEST(EmulatorModel, TheRelayBoardReplacesTheNetworkAndOutlivesARestart) {
  AmpModel m(4);
  m.Control("freq 3600000");
  m.Handle("SA2;", 0);
  // A 12, -350 load on antenna 2 at 3.6 MHz gives the relay board something to match.
  ASSERT_EQ(m.Control("load 2 12 -350").substr(0, 2), "OK");
  // Refused here are a bad network number, a non-numeric value, an unknown trailing word, extra
  // arguments to network 1, and no arguments at all.
  for (const char* bad : {"network 3", "network 2 x", "network 2 7 crossed", "network 1 7", "network"})
    EXPECT_EQ(m.Control(bad).substr(0, 3), "ERR") << bad;
  // The best answer of the default network, kept so it can be compared after network 1 brings that
  // network back.
  const std::string first = m.Control("best");
  ASSERT_EQ(m.Control("network 2 7"), "OK");
  const std::string board = m.Control("best");
  EXPECT_NE(board, first) << "another network, another best";
  double swr = 0;
  unsigned word = 0;
  ASSERT_EQ(sscanf(board.c_str(), "OK swr=%lf side=%*s C=%*d L=%*d word=%8X", &swr, &word), 2) << board;
  EXPECT_LT(swr, 1.2);
  m.Handle(Cmd("MT1%08X;", word), 0);
  EXPECT_NEAR(m.Now().swr, swr, 1e-4) << "the wire sees the board";
  // relaynet::Drawn(7, 0.08) builds the board parts separately. Swr with the last three arguments
  // at zero is the value the model must show for the word 0x00010000.
  const relaynet::Parts parts = relaynet::Drawn(7, 0.08);
  const double want = relaynet::Swr(parts, {12, -350}, 3600000, 0, 0, 0);
  m.Handle("MT100010000;", 0);
  EXPECT_NEAR(m.Now().swr, want, 1e-6);
  m.Handle(Cmd("MT1%08X;", word), 0);
  // After the restart the antenna and the word are sent again, at times 1 and 2, yet the board
  // chosen with network 2 7 is still in place.
  m.Control("restart");
  m.Handle("SA2;", 1);
  m.Handle(Cmd("MT1%08X;", word), 2);
  EXPECT_NEAR(m.Now().swr, swr, 1e-4) << "a restart of the microcontroller keeps the board";
  // swapped changes the board, so its best differs; network 1 then returns exactly the first
  // answer.
  EXPECT_EQ(m.Control("network 2 7 swapped"), "OK");
  EXPECT_NE(m.Control("best"), board);
  EXPECT_EQ(m.Control("network 1"), "OK");
  EXPECT_EQ(m.Control("best"), first);
}

TEST(EmulatorModel, MismatchAtFullPowerTripsTheProtections) {
  AmpModel m(1);
  m.Control("tx on");
  m.Control("drive 8");
  m.Control("load 3 300 -150");
  m.Handle("SA3;", 0);
  std::string st = m.Handle("ST;", 0);
  // Index 3 is the second status digit; 7 sets bits 0, 1 and 2, which the message reads as
  // transmitting, high SWR and latched protection.
  EXPECT_EQ(st[3], '7') << "transmitting, high SWR, protection latched: " << st;
  // Index 28 is the low digit of the third status field.
  EXPECT_EQ(st[28], '2') << "REFL";
  EXPECT_LT(m.Now().fwdW, 10.0) << "the stage stands by";
  // CPFFFF; resets the protection and SA1; moves to the dummy load, so full power returns.
  m.Handle("CPFFFF;", 0);
  m.Handle("SA1;", 0);
  st = m.Handle("ST;", 0);
  EXPECT_EQ(st[3], '1') << st;
  EXPECT_GT(m.Now().fwdW, 100.0);
}

TEST(EmulatorModel, HeatRisesWhileTransmittingAndTheFanCoolsIt) {
  AmpModel hot(1), cooled(1);
  for (AmpModel* m : {&hot, &cooled}) {
    m->Control("tx on");
    m->Control("drive 8");
  }
  // FN1100; sets the fan to 100 percent, the FN1 plus three-digit form the command table uses.
  cooled.Handle("FN1100;", 0);
  // Each ST; carries a time from 1 to 600, and the model lets heat build up over those steps.
  for (int i = 1; i <= 600; ++i) {
    hot.Handle("ST;", i);
    cooled.Handle("ST;", i);
  }
  EXPECT_GT(hot.Now().sinkC, 45.0);
  EXPECT_LT(cooled.Now().sinkC, hot.Now().sinkC - 10);
}

TEST(EmulatorServer, PseudoTerminalLinkAndControlSocket) {
  // mkdtemp replaces the six X characters in place and returns the path it created.
  char tmpl[] = "/tmp/paxion-emu-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    // The inner block destroys the server before the directory is removed.
    AmpServer server(dir, 2);
    ASSERT_TRUE(server.Start()) << server.error();
    // Start publishes the link device as a symlink under dir/dev, at the name the program opens.
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/dev/ttyAMA0"));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sim/amp.sock", dir.c_str());
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Four lines should give four replies: OK, OK, an ERR unknown for bogus, and the state line.
    std::string lines = "tx on\ndrive 2\nbogus\nstate\n";
    ASSERT_EQ(write(s, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    std::string got;
    char buf[1024];
    // Reads may split or join replies, so the loop counts newlines until all four have arrived; a
    // closed socket fails the ASSERT instead of spinning.
    while (std::count(got.begin(), got.end(), '\n') < 4) {
      ssize_t n = read(s, buf, sizeof buf);
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<size_t>(n));
    }
    close(s);
    EXPECT_EQ(got.substr(0, 6), "OK\nOK\n");
    EXPECT_NE(got.find("ERR unknown"), std::string::npos);
    // drive 2 shows with three decimals in the state line.
    EXPECT_NE(got.find("tx=1 drive=2.000"), std::string::npos) << got;
    server.Stop();
    // Stop removes the symlink again.
    EXPECT_FALSE(std::filesystem::exists(dir + "/dev/ttyAMA0"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
