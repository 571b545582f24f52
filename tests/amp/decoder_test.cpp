// Reply decoding: settings echoes, pages, the status reply, rejections and bad replies.
#include <gtest/gtest.h>

#include <cmath>

#include "amp/errors.h"
#include "amp/link_state.h"
#include "amp/reply_decoder.h"
#include "amp/temperature.h"
#include "core/link_queue.h"
#include "status_text.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// Each test decodes raw reply strings through DecodeCatCmd against a TestWorks in a TempRoot.
// SetUp sets linearProcessStatus to 2, so a test can see which state the decoder chose next.
class Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    FillErrorDescriptors(*w);
    w->errorsMuted = 0;
    w->ampBypassed = 0;
    linearProcessStatus = 2;
  }
  int Decode(const std::string& p) { return DecodeCatCmd(*w, p, static_cast<int>(p.size()) + 2); }
  // Encodes each byte as two upper-case hex digits, the form in which the ER page replies carry
  // their data: "AB" becomes "4142".
  std::string Hex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
      snprintf(b, sizeof b, "%02X", c);
      out += b;
    }
    return out;
  }
  TempRoot root;
  TestWorks w;
};

TEST_F(Decoder, CharToInt) {
  EXPECT_EQ(charToInt('0'), 0);
  EXPECT_EQ(charToInt('9'), 9);
  EXPECT_EQ(charToInt('A'), 10);
  EXPECT_EQ(charToInt('f'), 15);
  EXPECT_EQ(charToInt('G'), -1);
  EXPECT_EQ(charToInt(';'), -1);
}

TEST_F(Decoder, SettingsRepliesStoreTheirFieldsAndReturnToTheStatusPoll) {
  EXPECT_EQ(Decode("VSM1.04.07;"), 20);
  EXPECT_EQ(w->fwVersion.get(), "1.04.07");
  EXPECT_EQ(linearProcessStatus, 1);
  Decode("SA3;");
  EXPECT_EQ(w->antennaIndex, 2);
  Decode("FM000014074000;");
  EXPECT_EQ(w->amplifierFrequency, 14074000u);
  Decode("FM000000000000;");
  EXPECT_EQ(w->amplifierFrequency, 14074000u) << "a zero reading is not kept";
  // The field has eleven digits: more than 32 bits hold (and a 32-bit long).
  Decode("FM004294967295;");
  EXPECT_EQ(w->amplifierFrequency, 4294967295u);
  Decode("FM000014074000;");
  // 4294967295 is the largest 32-bit unsigned value, so 4294967296 is the first value refused, and
  // 14074000 stays in place.
  for (const char* wide : {"FM004294967296;", "FM099999999999;", "FM021474836480;"}) {
    Decode(wide);
    EXPECT_EQ(w->amplifierFrequency, 14074000u) << wide << " is refused, not cut to 32 bits";
  }
  Decode("AT10;");
  EXPECT_EQ(w->attenuatorActual, 2);
  Decode("AB1;");
  EXPECT_EQ(w->ampBypassed, 1);
  Decode("AN1;");
  EXPECT_EQ(w->rxAntenna, 1);
  w->errorsMuted = 1;
  Decode("CPFFFF;");
  EXPECT_EQ(w->errorsMuted, 0);
  Decode("MR0;");
  EXPECT_EQ(w->microResetFlags, 1);
  Decode("GS0123456789;");
  EXPECT_EQ(w->generalSettings.get(), "0123456789");
  // The shorter reply still overwrites the first three characters, and the decoder traces an error
  // for it.
  Decode("GSabc;");
  EXPECT_EQ(w->generalSettings.get(), "abc3456789") << "a short reply keeps the older tail";
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "ERRORE!! Impostazioni Generali"));
}

TEST_F(Decoder, IdentificationPages) {
  std::string serial = "SN-0042";
  // The serial is padded with NULs to the 32-byte page width, and the stored serial ends at the
  // first NUL.
  serial.resize(32, '\0');
  Decode("ER0000" + Hex(serial) + ";");
  EXPECT_EQ(w->eeSerial.get(), "SN-0042");
  // Page 2 begins with the market-type and amp-type characters, followed by the hardware version
  // text.
  Decode("ER0002" + Hex(std::string("11") + "HW 2.1    ") + ";");
  EXPECT_EQ(w->marketType, '1');
  EXPECT_EQ(w->ampType, '1');
  EXPECT_EQ(w->hwVersion.get(), "HW 2.1    ");
  EXPECT_EQ(w->number_ofStep_meter_FWD, 120);
  // Each identification text holds its page's full width.
  const std::string fullSerial = "SN1E-0000000000000000000000000032";
  Decode("ER0000" + Hex(fullSerial.substr(0, 32)) + ";");
  EXPECT_EQ(w->eeSerial.get(), fullSerial.substr(0, 32));
  Decode("ER0001" + Hex(std::string(32, 'T')) + ";");
  EXPECT_EQ(w->eeText1.get(), std::string(32, 'T'));
  // Page 3 carries the power multiplier as decimal text.
  Decode("ER0003" + Hex("1.000000000") + ";");
  EXPECT_DOUBLE_EQ(w->powerMultiplier, 1.0);
  Decode("ER0003" + Hex("0.950000000") + ";");
  EXPECT_DOUBLE_EQ(w->powerMultiplier, 0.95);
  Decode("ER0003" + Hex("2.500000000") + ";");
  EXPECT_DOUBLE_EQ(w->powerMultiplier, 0.95) << "outside (0, 2) is ignored";
  // A page cut short or with bad digits stops where the data stops.
  Decode("ER0000" + Hex("AB") + "Z9;");
  EXPECT_EQ(w->eeSerial.get(), "AB");
}

TEST_F(Decoder, RejectedUnknownAndShortRepliesGoToRetryHandling) {
  // Every bad reply below must leave linearProcessStatus at 9, the number passed here, and
  // retryCount at 1.
  LastCmdSent(*w, 'F', 'A', 9);
  // Each status text starts from default fields and is then broken: a non-hex character at 29, a
  // blank at 9, or the text cut to 30 characters plus ';'.
  std::string badHex = StatusText({}), badDigit = StatusText({}), cut = StatusText({});
  badHex[29] = 'G';
  badDigit[9] = ' ';
  cut = cut.substr(0, 30) + ";";
  for (std::string bad : {"FA?;", "FA!;", "FA&;", "ZZ123;", ";", "S;", "ST;", "ST00;"}) {
    // retryCount is reset for each reply, so each one is shown to add exactly one retry.
    w->retryCount = 0;
    linearProcessStatus = 3;
    Decode(bad);
    EXPECT_EQ(linearProcessStatus, 9) << bad;
    EXPECT_EQ(w->retryCount, 1) << bad;
  }
  for (const std::string& bad : {badHex, badDigit, cut}) {
    w->retryCount = 0;
    Decode(bad);
    EXPECT_EQ(linearProcessStatus, 9) << bad;
    EXPECT_EQ(w->retryCount, 1) << bad;
  }
  // Rejections and unrecognised commands are traced with the reply text appended.
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "CMD Errato:FA?;"));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "cmd non riconosciuto:ZZ123;"));
}

TEST_F(Decoder, StatusPowersSwrAndNextState) {
  StatusFields f;
  f.fwd = 1393;  // 5.1565789e-6 x 1393^2 = 10.006 W
  f.in = 300;
  f.cur = 2048;
  Decode(StatusText(f));
  EXPECT_NEAR(w->forwardPower, 10.006, 0.001);
  EXPECT_NEAR(w->inPower, 5.5078103e-6 * 300 * 300, 1e-6);
  EXPECT_EQ(w->currentRaw, 2048);
  EXPECT_EQ(w->swr, 1.0) << "nothing reflected";
  EXPECT_NEAR(w->temp1, 24.99, 0.01);
  EXPECT_EQ(linearProcessStatus, 8) << "empty ring: FM next";

  // Forward 10 W, reflected 0.4 W: r = 0.2, SWR 1.5.
  double kRefl = 3.3262754e-6, fwd = 5.1565789e-6 * 1393.0 * 1393.0;
  // The raw reflected reading is chosen so that kRefl times its square equals 0.4 W scaled by
  // fwd/10, plus 0.7% of forward power. Rounding it to an integer is why SWR is checked only to
  // 0.01.
  f.refl = static_cast<int>(std::lround(std::sqrt((0.4 * fwd / 10.0 + 0.007 * fwd) / kRefl)));
  // Queues command 17, which the next status reply sends in place of the FM poll.
  IncPNTIn_CMDLinear(17, *w);
  Decode(StatusText(f));
  EXPECT_NEAR(w->swr, 1.5, 0.01);
  EXPECT_EQ(linearProcessStatus, 17) << "one queued command in place of FM";

  // No forward power, 0.6 W reflected: SWR 100.
  f.fwd = 0;
  // With no forward power the 0.7% term is zero, so the raw reading carries only the 0.6 W.
  f.refl = static_cast<int>(std::lround(std::sqrt(0.6 / kRefl)));
  Decode(StatusText(f));
  EXPECT_EQ(w->swr, 100.0);

  // Tune states choose the next command.
  w->tuneState = 2;
  // Tune state 2 picks command 13 and steps down to 1, and state 1 then picks 11.
  Decode(StatusText(f));
  EXPECT_EQ(linearProcessStatus, 13);
  EXPECT_EQ(w->tuneState, 1);
  Decode(StatusText(f));
  EXPECT_EQ(linearProcessStatus, 11);
}

TEST_F(Decoder, StatusBitsRaiseAndClearErrors) {
  StatusFields f;
  f.s2 = 2;  // high SWR
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 1), 1);
  f.s2 = 0;
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 1), 0);

  // s3 0x09 raises error 15, while 0x41 raises 19 with 15 clear, so the shared bit 0 alone does
  // not choose between them.
  f.s3 = 0x09;
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 15), 1);
  EXPECT_EQ(ErrorDescriptorOf(*w, 15).line2, "SENS PW");
  f.s3 = 0;
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 15), 0);

  f.s3 = 0x41;
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 19), 1);
  EXPECT_EQ(ExistError(*w, 15), 0);

  // Restart bit: error 16 only after the "MR0;" acknowledgement, and only once.
  DeleteErrore(*w, 19);
  f.s3 = 0x80;
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 16), 0);
  // Setting microResetFlags to 1, as the "MR0;" reply does in the settings test, lets the next
  // status reply raise error 16.
  w->microResetFlags = 1;
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 16), 1);
  DeleteErrore(*w, 16);
  Decode(StatusText(f));
  EXPECT_EQ(ExistError(*w, 16), 0);

  // Bypass follows the second status digit; the attenuator follows the pads.
  f.s3 = 0;
  f.s2 = 8;
  f.s1 = 0x8;
  Decode(StatusText(f));
  EXPECT_EQ(w->ampBypassed, 1);
  EXPECT_EQ(w->attenuatorIndex, 2);
  EXPECT_EQ(w->attenuatorSelect, 2);
}

TEST_F(Decoder, TemperatureSmoothingAndPeak) {
  StatusFields f;
  // A raw reading of 2048 is about 24.99 °C, the same value the status test expects.
  f.t1 = 2048;
  f.t2 = 2048;
  Decode(StatusText(f));
  EXPECT_NEAR(w->temp2, 24.99, 0.01) << "the first reading is taken as it is";
  f.t2 = 1000;  // hotter
  Decode(StatusText(f));
  // Later readings are blended 90% old and 10% new, so temp2 moves a tenth of the way toward the
  // reading for 1000.
  EXPECT_NEAR(w->temp2, 0.9 * CalcolaTemp(2048) + 0.1 * CalcolaTemp(1000), 1e-4);
  // Peak power is checked here with enablePwrPeak set and ampType '0', where a raw peak of 9999
  // must come out as exactly 70 W.
  w->enablePwrPeak = 1;
  w->ampType = '0';
  f.peak = 9999;
  Decode(StatusText(f));
  EXPECT_EQ(w->peakPower, 70.0);
}

}  // namespace
