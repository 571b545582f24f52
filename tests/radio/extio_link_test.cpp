// The EXT IO link: the packet loop over any byte stream, the commands it sends after
// a packet, and the Serial thread against the emulated transceiver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/ser_parameters.h"
#include "core/setup.h"
#include "platform/log.h"
#include "radio/extio_decode.h"
#include "radio/extio_link.h"
#include "radio/radio_hooks.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "tuner/tuning_controls.h"
#include "xcvr/xcvr_server.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct MemoryReader : ExtIoReader {
  Bytes data;
  size_t at = 0;
  int PollByte(unsigned char* b) override {
    if (at >= data.size()) return -2;
    *b = data[at++];
    return 1;
  }
  int ReadExact(unsigned char* buf, int count) override {
    if (data.size() - at < static_cast<size_t>(count)) return -1;
    memcpy(buf, data.data() + at, static_cast<size_t>(count));
    at += static_cast<size_t>(count);
    return count;
  }
};

void Append(Bytes& out, int type, char sub, const std::string& lengthDigits, const Bytes& payload) {
  out.push_back(static_cast<unsigned char>(type));
  out.push_back(static_cast<unsigned char>(sub));
  out.insert(out.end(), lengthDigits.begin(), lengthDigits.end());
  out.insert(out.end(), payload.begin(), payload.end());
}

Bytes Freq(const char* digits) {
  Bytes p(9, 0);
  for (int i = 0; i < 8; ++i) p[i + 1] = static_cast<unsigned char>(digits[i]);
  return p;
}

TEST(ExtIoStream, NoiseAndBadHeadersAreSkipped) {
  TempRoot root;
  TestWorks w;
  w->setup->set(setuppos::SerialThread, '1');
  MemoryReader in;
  in.data = {0xFF, 0x80, 0x20, 0x0F};                 // noise
  Append(in.data, 1, '1', "Zx00", Freq("00000001"));  // no length: dropped
  Append(in.data, 1, '2', "9000", Freq("00000002"));  // unknown sub-type: not read
  Append(in.data, 7, '1', "9000", Freq("00000003"));  // unknown type: "Error3"
  Append(in.data, 1, '1', "9000", Freq("006<5660"));  // 7100000
  ExtIoPacket scratch;
  int empty = 0;
  while (ExtIoHeaderStep(*w, in, scratch, empty)) {
  }
  SerParameters p;
  ASSERT_TRUE(getParameters(p, *w));
  EXPECT_EQ(p.currentFreq, 7100000);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "Error3"));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "no length"));

  // A truncated packet at the end of the stream decodes nothing and ends cleanly.
  MemoryReader cut;
  Append(cut.data, 1, '1', "?000", Freq("00000004"));
  while (ExtIoHeaderStep(*w, cut, scratch, empty)) {
  }
  ASSERT_TRUE(getParameters(p, *w));
  EXPECT_EQ(p.currentFreq, 7100000);
}

TEST(ExtIoCommands, PendingBitsBecomeCommandsInOrder) {
  TempRoot root;
  struct Case {
    uint8_t handshake, txTest, power;
    int milliwatt;
    const char* sent;
    uint8_t handshakeAfter, txTestAfter, powerAfter;
    int holdTicks;
  } cases[] = {
      {kHsSendRx, 0, 0, 0, "RX;", kHsRxSent, 0, 0, 0},
      {kHsSendCarrier | kHsTuneKey, 0, 0, 0, "TU120;TX2;", kHsCarrierOn | kHsTuneKey, 0, 0, 0},
      {kHsSendRx | kHsSendCarrier, 0, 0, 0, "RX;TU120;TX2;", kHsRxSent | kHsCarrierOn, 0, 0, 0},
      {0, 0x01, 0, 0, "RX;", 0, 0, 0, 30},
      {0, 0x03, 0, 0, "TU120;TX2;", 0, 0x02, 0, 0},
      {0, 0x33, 0, 0, "TU120;TX2;", 0, 0x32, 0, 0},
      {0, 0x13, 0, 0, "", 0, 0x12, 0, 0},
      {0, 0, 0x01, 200, "TQ0200;", 0, 0, 0x02, 0},
      {0, 0, 0x01, 9999, "TQ9999;", 0, 0, 0x02, 0},
      {0, 0, 0x02, 500, "", 0, 0, 0x02, 0},
  };
  for (const auto& c : cases) {
    TestWorks w;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    w->handshake = c.handshake;
    w->txTest = c.txTest;
    w->drivePowerFlags = c.power;
    w->drivePowerMilliwatt = c.milliwatt;
    SendPendingCommands(*w, fds[1]);
    close(fds[1]);
    std::string got;
    char b[64];
    ssize_t n;
    while ((n = read(fds[0], b, sizeof b)) > 0) got.append(b, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(got, c.sent);
    EXPECT_EQ(w->handshake, c.handshakeAfter) << c.sent;
    EXPECT_EQ(w->txTest, c.txTestAfter) << c.sent;
    EXPECT_EQ(w->drivePowerFlags, c.powerAfter) << c.sent;
    EXPECT_EQ(w->handshakeHoldTicks, c.holdTicks) << c.sent;
  }
}

// A spectrum packet is shown from the bin of the transceiver's frequency offset,
// moved by the mode offset: down in mode 4, up in mode 6, not at all otherwise.
TEST(ExtIoSpectrum, ShownFromTheBinOfTheOffsets) {
  TempRoot root;
  struct Case {
    int mode;
    const char* modeOffset;  // three digits, Hz
    int firstBin;
  } cases[] = {{1, "5=<", 85}, {4, "5=<", 77}, {6, "5=<", 92}, {4, "000", 85}, {6, "000", 85}};
  static std::vector<unsigned char> shown;
  radioHooks.sendSpectrum = [](Works&, const unsigned char* bins, int len) { shown.assign(bins, bins + len); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TestWorks w;
    w->setup->set(setuppos::SpectrumSwitch, '0');
    w->wsActive = 1;
    // Parameters: 7100000 Hz, the mode, the mode offset (1500 Hz) and no frequency offset.
    Bytes par = Freq("006<5660");
    par.resize(31, 0);
    par[9] = static_cast<unsigned char>(0x80 | c.mode);
    memcpy(&par[23], c.modeOffset, 3);
    memcpy(&par[26], "00000", 5);
    MemoryReader in;
    Append(in.data, kExtIoParameterType, '1', "?100", par);  // 31 bytes
    Bytes spectrum(1194);
    for (size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = static_cast<unsigned char>(i);
    Append(in.data, kExtIoSpectrumType, '0', "::40", spectrum);  // 1194 bytes
    ExtIoPacket scratch;
    int empty = 0;
    shown.clear();
    while (ExtIoHeaderStep(*w, in, scratch, empty)) {
    }
    ASSERT_EQ(shown.size(), 1024u);
    EXPECT_EQ(shown[0], c.firstBin);
    EXPECT_EQ(shown[1023], static_cast<unsigned char>((c.firstBin + 1023) % 1024));
  }
  radioHooks = {};
}

// Silence on the EXT IO link raises "PAX EXTIO warning" only for the maker's
// transceiver, and once per hold however often the silence is counted meanwhile.
TEST(ExtIoSilenceTest, WarningOnlyForInterfaceOneAndOncePerHold) {
  TempRoot root;
  for (int iface : {0, 1, 2}) {
    SCOPED_TRACE(iface);
    TestWorks w;
    FillErrorDescriptors(*w);
    w->errorsMuted = 0;
    w->interfaceType = iface;
    platform::ClearCapture();
    for (int i = 0; i < 3; ++i) ExtIoSilence(*w, 1);
    EXPECT_EQ(ExistError(*w, errcode::ExtIoSilent), iface == 1);
    EXPECT_EQ(platform::CapturedCount(platform::LogKind::Trace, "TIMEOUT EXT IO"), 1u);
    EXPECT_EQ(w->commErrorHold, 2000);  // the hold, in ms
    // The hold over, the next silence counts again.
    DeleteErrore(*w, errcode::ExtIoSilent);
    w->commErrorHold = 0;
    ExtIoSilence(*w, 2);
    EXPECT_EQ(ExistError(*w, errcode::ExtIoSilent), iface == 1);
    EXPECT_EQ(platform::CapturedCount(platform::LogKind::Trace, "TIMEOUT EXT IO"), 2u);
  }
}

class SerialThread : public ::testing::Test {
 protected:
  SerialThread() : emu(root.dir(), 3) {
    w->setup->setText(setuppos::SerPort, setuppos::SerPortWidth, "/dev/TARQSER");
    w->setup->set(setuppos::SerialThread, '1');
    w->interfaceType = 1;
    w->errorsMuted = 0;
    FillErrorDescriptors(*w);
  }
  ~SerialThread() override {
    w->setup->set(setuppos::SerialThread, '0');
    if (t.joinable()) t.join();
    emu.Stop();
    radioHooks = {};
  }
  void StartSerial() {
    t = std::thread([this] {
      Serial(*w);
      ended = true;
    });
  }
  // Its switch dropped, the thread ends at its next check: never, if a wait ignores it.
  bool EndsOnItsSwitch() {
    w->setup->set(setuppos::SerialThread, '0');
    return WaitFor([&] { return ended.load(); }, 10000);
  }
  SerParameters Params() {
    SerParameters p;
    getParameters(p, *w);
    return p;
  }
  std::string Ctl(const std::string& line) {
    std::string r = emu.Control(line);
    EXPECT_EQ(r.substr(0, 2), "OK") << line << ": " << r;
    return r;
  }
  bool Sent(const std::string& cmd) {
    return emu.WithModel([&](xcvremu::XcvrModel& m) {
      for (const auto& c : m.commands())
        if (c == cmd) return true;
      return false;
    });
  }

  TempRoot root;
  TestWorks w;
  xcvremu::XcvrServer emu;
  std::thread t;
  std::atomic<bool> ended{false};
};

TEST_F(SerialThread, FollowsTheTransceiverThroughFaultsAndKeysIt) {
  ASSERT_TRUE(emu.Start()) << emu.error();
  static std::atomic<int> parFrames{0}, specFrames{0}, specLen{0};
  radioHooks.sendSerPar = [](Works&, const unsigned char*, int) { ++parFrames; };
  radioHooks.sendSpectrum = [](Works&, const unsigned char*, int n) {
    ++specFrames;
    specLen = n;
  };
  w->wsActive = 1;
  w->setup->set(setuppos::SpectrumSwitch, '0');
  StartSerial();

  ASSERT_TRUE(WaitFor([&] { return Params().currentFreq == 7100000; }, 10000));
  float levels[kSpectrumLevels];
  ASSERT_TRUE(WaitFor([&] { return CopySpectrumLevels(*w, levels, kSpectrumLevels); }, 5000));
  EXPECT_TRUE(WaitFor([&] { return parFrames > 0 && specFrames > 0; }, 5000));
  EXPECT_EQ(specLen, 854);
  // The 7074 kHz station 26 kHz below: about 139 bins left of the centre bin 512, so
  // level index 512 - 139 - 85.
  float peak = -200;
  int at = -1;
  for (int i = 0; i < kSpectrumLevels; ++i)
    if (levels[i] > peak) peak = levels[i], at = i;
  EXPECT_NEAR(at, 512 - 139 - 85, 2);
  EXPECT_GT(peak, -60);

  // Noise, an unparsable and a wrong length field: the link finds the packets again.
  Ctl("noise 3000");
  Ctl("badlength 3");
  Ctl("wronglength 2");
  Ctl("freq 14074000");
  EXPECT_TRUE(WaitFor([&] { return Params().currentFreq == 14074000; }, 10000));
  Ctl("vfo b");
  Ctl("vfob 21074000");
  EXPECT_TRUE(WaitFor([&] { return Params().currentFreq == 21074000 && Params().vfoAFreq == 14074000; }, 10000));

  // The tune carrier and back to receive, after the next packet.
  w->drivePowerMilliwatt = 300;
  w->drivePowerFlags = 0x01;
  w->handshake = kHsSendCarrier | kHsTuneKey;
  EXPECT_TRUE(WaitFor([&] { return Sent("TU120;") && Sent("TX2;") && Sent("TQ0300;"); }, 5000));
  EXPECT_TRUE(WaitFor([&] { return Params().trxTransmit == 1; }, 5000));
  EXPECT_EQ(w->handshake, kHsCarrierOn | kHsTuneKey);
  static std::atomic<int> resets{0};
  radioHooks.resetPlaybackRing = [](Works&) { ++resets; };
  w->handshake = kHsSendRx;
  EXPECT_TRUE(WaitFor([&] { return Sent("RX;") && Params().trxTransmit == -1; }, 5000));
  EXPECT_TRUE(WaitFor([&] { return resets > 0; }, 5000)) << "receive resets the remote playback";

  // Silence: error 8 once per hold, the thread keeps waiting and still ends at once.
  Ctl("silence on");
  EXPECT_TRUE(WaitFor([&] { return ExistError(*w, 8) != 0; }, 10000));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "TIMEOUT EXT IO 1"));
  EXPECT_TRUE(WaitFor([&] { return !CopySpectrumLevels(*w, levels, kSpectrumLevels); }, 5000))
      << "a silent link shows no spectrum";
  EXPECT_TRUE(EndsOnItsSwitch()) << "the silent link ignored its switch";
  EXPECT_EQ(w->serFD, 0);
}

// A packet that stops in the middle: the thread waits in the payload read, and still
// ends as soon as its switch drops.
TEST_F(SerialThread, EndsInsideAStalledPacket) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  int keep = open(slave.c_str(), O_RDWR | O_NOCTTY);
  termios tio;
  tcgetattr(keep, &tio);
  cfmakeraw(&tio);
  tcsetattr(keep, TCSANOW, &tio);
  std::filesystem::create_directories(root.path("/dev"));
  ASSERT_EQ(symlink(slave.c_str(), root.path("/dev/TARQSER").c_str()), 0);
  StartSerial();
  ASSERT_TRUE(WaitFor([&] { return w->serFD > 0; }, 5000));
  const unsigned char head[] = {0, '0', '0', '0', '4', '0', 1, 2, 3};  // 1024 announced, 3 sent
  ASSERT_EQ(write(master, head, sizeof head), static_cast<ssize_t>(sizeof head));
  // Past one silence period inside the payload read.
  EXPECT_TRUE(WaitFor([] { return platform::Captured(platform::LogKind::Trace, "TIMEOUT EXT IO 3"); }, 10000));
  EXPECT_TRUE(EndsOnItsSwitch()) << "the payload read ignored the switch";
  close(keep);
  close(master);
}

}  // namespace
