/*
 * Checks the text formatters behind the status screen boxes and the fixed-width status line by
 * comparing exact strings, so any change in spacing, padding, rounding or clamping shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "screen/status_texts.h"

TEST(StatusBoxes, BandBox) {
  // The rows overlap: 7.15 MHz lies in both the 40m row and the 7MHz row, and the CB row covers a
  // range that gets its own text whatever the table says.
  std::vector<BandSpan> rows = {{"40m", 7000000, 7300000}, {"CB", 26000000, 28000000},
                                {"7MHz", 7100000, 7200000}};
  EXPECT_EQ(BandBoxText(27000000, rows), "NOPA");      // even with a row covering it
  EXPECT_EQ(BandBoxText(7150000, rows), "Band:7MHz");  // the last matching row
  EXPECT_EQ(BandBoxText(7050000, rows), "Band:40m");
  EXPECT_EQ(BandBoxText(14000000, rows), "Band:---");
  EXPECT_EQ(BandBoxText(26000000, {}), "NOPA");
  EXPECT_EQ(BandBoxText(28000001, {}), "Band:---");
}

TEST(StatusBoxes, SmallBoxes) {
  EXPECT_EQ(AttBoxText(true, 2), "Att StdBy");
  EXPECT_EQ(AttBoxText(false, 3), "Att 5dB");
  EXPECT_EQ(AttBoxText(false, 9), "Att ?dB");
  EXPECT_EQ(CoaxBoxText(true), "Coax:RX+TX");
  EXPECT_EQ(CoaxBoxText(false), "  Coax:RTX");
  EXPECT_EQ(AntBoxText(0), "Ant 1");
  EXPECT_EQ(AtuBoxText(true), "Atu: ByP");
}

TEST(StatusBoxes, NoticePriority) {
  EXPECT_EQ(NoticeText(0), "");
  EXPECT_EQ(NoticeText(0x22), "ATU ByPass not saved!");  // bits 1 and 5
  // The notices have an order: bit 0 here wins over bit 6, and bit 5 together with bit 6 gives a
  // different notice from bit 6 alone.
  EXPECT_EQ(NoticeText(0x41), "Entering second function...");
  EXPECT_EQ(NoticeText(0x60), "TUNE not Enabled.");
  EXPECT_EQ(NoticeText(0x40), "ByPass active.");
  EXPECT_EQ(NoticeText(0x10), "Locked operation.");
  EXPECT_EQ(NoticeText(0x8C), "");  // bits without a notice
}

TEST(StatusBoxes, VoltageRuleAndTemperatures) {
  // The same 26.5 V reading is dashed out unless the third argument is set, while 13.8 V is shown
  // either way; the current always has two integer digits.
  EXPECT_EQ(VoltageLineText(26.5, 3.0, false), "PA Voltage: -----       Current: 03.0A");
  EXPECT_EQ(VoltageLineText(26.5, 3.0, true), "PA Voltage: 26.5V       Current: 03.0A");
  EXPECT_EQ(VoltageLineText(13.8, 0.0, false), "PA Voltage: 13.8V       Current: 00.0A");
  EXPECT_EQ(TemperatureLineText(35, 40.25, 50, false),
            "PA1:35.0\xC2\xB0""C   P2:40.2\xC2\xB0""C    CPU:50.0\xC2\xB0""C");
  // The Fahrenheit cases follow F = C × 9/5 + 32: 100 gives 212.0, 0 gives 32.0 and 37 gives 98.6.
  EXPECT_EQ(TemperatureLineText(100, 0, 37, true),
            "PA1:212.0\xC2\xB0""F   P2:32.0\xC2\xB0""F    CPU:98.6\xC2\xB0""F");
  EXPECT_NEAR(CurrentAmps(4096), 14.05, 1e-9);
}

TEST(StatusText, FiftyEightCharactersByField) {
  StatusSnapshot s;
  s.bandName = "40m";
  s.interfaceType = 1;
  s.attenuatorIndex = 2;
  s.antennaIndex = 1;
  s.ampBypassed = false;
  s.atuBypassed = true;
  s.tuning = true;
  s.swr = 1.5;
  s.forward = 55.25;
  s.input = 2.5;
  s.temp1 = 31.2;
  s.temp2 = 42.6;
  s.volts = 26.4;
  s.amps = 7.25;
  s.bank = 3;
  s.newestError = 14;
  s.swVersion = "01.004";
  s.fwVersion = "001.002";
  char out[kStatusTextLen + 1];
  // Filling the buffer with 'x' first lets strlen prove that the formatter writes its own
  // terminator right after character 57.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(FormatStatusText(s, out), 58);
  std::string t(out, 58);
  EXPECT_EQ(strlen(out), 58u);
  EXPECT_EQ(t.substr(0, 4), "40m ");
  EXPECT_EQ(t.substr(4, 6), "1210B1");
  EXPECT_EQ(t.substr(10, 6), "001.50");
  EXPECT_EQ(t.substr(16, 6), "055.25");
  EXPECT_EQ(t.substr(22, 6), "002.50");
  // Offset 28 carries 42.6, the temp2 value, not temp1's 31.2; the later amps of 7.25 show as
  // 07.2.
  EXPECT_EQ(t.substr(28, 4), "42.6");
  EXPECT_EQ(t.substr(32, 4), "26.4");
  EXPECT_EQ(t.substr(36, 4), "07.2");
  EXPECT_EQ(t.substr(40, 2), "03");
  // Error 14 is expected here as the raw byte 15, while no error gives the digit '0' in the same
  // place.
  EXPECT_EQ(t[42], char(15));
  EXPECT_EQ(t.substr(43, 14), "01.004 001.002");
  EXPECT_EQ(t[57], ';');
  for (int iface : {2, 3}) {  // the FT-817 and the network rig by their own numbers
    s.interfaceType = iface;
    FormatStatusText(s, out);
    EXPECT_EQ(out[4], '0' + iface);
  }

  // No band, generic interface, no tuner, no errors; wild readings keep their widths.
  StatusSnapshot z;
  z.bandName = "160m-long";
  z.tunerAbsent = true;
  z.atuBypassed = true;
  // Out-of-range readings are clamped to fit their fields: SWR 12345 becomes 999.99, a forward
  // power of -3 becomes 000.00, NaN current becomes 00.0, bank 123 becomes 99, and the long band
  // name is cut to four characters.
  z.swr = 12345;
  z.forward = -3;
  z.temp1 = 150;
  z.amps = NAN;
  z.bank = 123;
  FormatStatusText(z, out);
  t.assign(out, 58);
  EXPECT_EQ(strlen(out), 58u);
  EXPECT_EQ(t.substr(0, 4), "160m");
  EXPECT_EQ(t[8], 'N');
  EXPECT_EQ(t.substr(10, 6), "999.99");
  EXPECT_EQ(t.substr(16, 6), "000.00");
  EXPECT_EQ(t.substr(28, 4), "99.9");
  EXPECT_EQ(t.substr(36, 4), "00.0");
  EXPECT_EQ(t.substr(40, 2), "99");
  EXPECT_EQ(t[42], '0');
  EXPECT_EQ(t[57], ';');
  z.bandName.clear();
  FormatStatusText(z, out);
  EXPECT_EQ(std::string(out, 4), "----");
}
