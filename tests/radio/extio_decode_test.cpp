// The EXT IO packet decoding: length field, frequency digits, groups and markers,
// the level rule, the signed offset, spectrum levels and the forwarded rotation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ser_parameters.h"
#include "radio/extio_decode.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A full parameter payload (31 bytes) with every group's marker set and all values 0.
Bytes FullPacket(const std::string& freqDigits = "006<5660") {
  // Byte 0 holds the flag bits (VFO and channel selection, status bit 6), and bytes 1 to 8 hold
  // the frequency, most significant digit first.
  Bytes p = {0x00};
  for (char c : freqDigits) p.push_back(static_cast<unsigned char>(c));
  p.push_back(0x80);              // 9 mode
  p.push_back(0x40);              // 10 volume target 0, signs clear, receive
  p.push_back(0x40);              // 11 squelch 0
  p.push_back(0x80);              // 12 filter
  p.push_back(0x40);              // 13
  p.push_back(0x30);              // 14 nr
  p.push_back(0x30);              // 15 nb
  p.insert(p.end(), {0x60, 0x60, 0x30, 0x60});  // 16..19
  p.push_back(0x40);              // 20
  // Byte 21 is decoded as raw minus 211, so 211 decodes to 0 and 255 decodes to 44.
  p.push_back(211);               // 21
  p.push_back(0x00);              // 22 volume
  for (int i = 0; i < 8; ++i) p.push_back('0');  // 23..30 offsets
  return p;
}

TEST(ExtIoLength, DigitsLeastSignificantFirst) {
  struct Case {
    const char* digits;
    bool ok;
    int length;
  } cases[] = {
      {"0040", true, 1024}, {":000", true, 10},  {"?000", true, 15},   {"0000", true, 0},
      {"?>=<", true, 1999},  // 0xCDEF: reported and cut
      {"????", true, 1999},  {"0<70", true, 1984}, {"F000", false, 0}, {"00 0", false, 0},
      {"\xff""000", false, 0},
  };
  TempRoot root;
  for (const auto& c : cases) {
    int len = -7;
    EXPECT_EQ(ParseExtIoLength(reinterpret_cast<const unsigned char*>(c.digits), &len), c.ok) << c.digits;
    if (c.ok) {
      EXPECT_EQ(len, c.length) << c.digits;
    }
  }
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "ERROR dataLength 65535"));
}

TEST(ExtIoParameters, FrequencyDigitsAndVfos) {
  SerParameters p{};
  // 0x6C5660 = 7100000: each digit byte minus '0' is one nibble, most significant first.
  Bytes pk = {0x00, 0x30, 0x30, 0x36, 0x3C, 0x35, 0x36, 0x36, 0x30};
  // The tests pass true for the first packet into a zeroed SerParameters and false afterwards.
  DecodeParameterPacket(p, true, 9, pk.data());
  EXPECT_EQ(p.freqRaw, 7100000);
  EXPECT_EQ(p.vfoAFreq, 7100000);
  EXPECT_EQ(p.currentFreq, 7100000);

  // VFO B's frequency while A operates: stored, the operating frequency stays A's.
  Bytes b = FullPacket("00D8ACC0");  // 14200000 in ASCII hex digits
  b[0] = 0x10;
  b[9] = 0x82;
  DecodeParameterPacket(p, false, static_cast<int>(b.size()), b.data());
  EXPECT_EQ(p.vfoBFreq, 14200000);
  EXPECT_EQ(p.currentFreq, 7100000);
  EXPECT_EQ(p.modeB, 2);
  EXPECT_EQ(p.mode, 0) << "mode of VFO A";
  // Now B operates.
  b[0] = 0x30;
  DecodeParameterPacket(p, false, static_cast<int>(b.size()), b.data());
  EXPECT_EQ(p.currentFreq, 14200000);
  EXPECT_EQ(p.mode, 2);
  // olderFreq and lastFreq keep the previous and the present operating frequency.
  EXPECT_EQ(p.olderFreq, 7100000);
  EXPECT_EQ(p.lastFreq, 14200000);
  // Channel mode: the frequency is the channel's whatever the VFO bits say.
  Bytes c = {0x01, '0', '0', '6', ';', '0', '0', '0', '0'};  // 0x006B0000
  DecodeParameterPacket(p, false, 9, c.data());
  EXPECT_EQ(p.channelMode, 1);
  EXPECT_EQ(p.channelFreq, 0x006B0000);
  EXPECT_EQ(p.currentFreq, 0x006B0000);
  EXPECT_EQ(p.vfoBFreq, 14200000);
}

TEST(ExtIoParameters, NineBytesUpdateOnlyFlagsAndFrequency) {
  SerParameters p{};
  Bytes full = FullPacket();
  full[11] = 0x45;  // squelch 5
  full[20] = 0x40 | 0x04;  // antenna 2
  DecodeParameterPacket(p, true, static_cast<int>(full.size()), full.data());
  ASSERT_EQ(p.squelch, 5);
  SerParameters before = p;
  Bytes nine(full.begin(), full.begin() + 9);
  nine[0] = 0x40;  // status bit 6
  nine[8] = '1';
  DecodeParameterPacket(p, false, 9, nine.data());
  EXPECT_EQ(p.statusBit6, 1);
  EXPECT_EQ(p.freqRaw, 7100001);
  SerParameters expect = before;
  expect.statusBit6 = 1;
  expect.freqRaw = expect.vfoAFreq = expect.currentFreq = expect.lastFreq = 7100001;
  expect.olderFreq = 7100000;
  // Comparing the whole struct byte for byte proves that a 9-byte packet changes only the status
  // flag and the frequency fields.
  EXPECT_EQ(memcmp(&p, &expect, sizeof p), 0) << "a 9-byte packet touched another field";
  // Shorter than the frequency: ignored.
  TestWorks w;
  // Eight bytes cannot hold the frequency, so storeParameters refuses them and Works keeps its
  // zero frequency.
  EXPECT_FALSE(storeParameters(*w, 8, nine.data()));
  EXPECT_EQ(w.serPar.currentFreq, 0);
}

// Each byte's high bits must match its group's fixed pattern, for example 01 for squelch (0x40)
// and 0011 for nr (0x30). A mismatch in one byte of the 16 to 19 group drops set1 even though byte
// 16 itself is intact.
TEST(ExtIoParameters, MarkersGateEachGroup) {
  SerParameters p{};
  Bytes pk = FullPacket();
  pk[11] = 0x85;  // squelch without its 01 marker
  pk[14] = 0x23;  // nr without 0011
  pk[17] = 0x42;  // breaks the receiver settings group
  pk[20] = 0x96;  // att/lp/antenna without its marker
  DecodeParameterPacket(p, true, static_cast<int>(pk.size()), pk.data());
  EXPECT_EQ(p.squelch, 0);
  EXPECT_EQ(p.nr, 0);
  EXPECT_EQ(p.set1, 0);
  EXPECT_EQ(p.antennaSel, 0);
  // nb is read while the other groups are dropped; with a received 0 and no earlier value, the
  // level rule gives its start value -1.
  EXPECT_EQ(p.nb, -1) << "nb's own marker is intact: level rule start value";
  EXPECT_EQ(p.byte21, 0);
}

TEST(ExtIoParameters, GroupsDecodeTheirBits) {
  SerParameters p{};
  Bytes pk = FullPacket();
  pk[9] = 0x80 | 0x40 | 0x06;
  pk[10] = 0x40 | 0x20 | 0x08 | 0x01;  // volume target 2 (side), sign3, transmit
  pk[12] = 0x80 | (3 << 3) | 0x04 | 0x02;  // shape 3, select, narrow 2
  pk[13] = 0x40 | 0x20 | 0x07;             // bit 5, wide 7
  // Each set field is decoded as its bits plus 1: 4 gives 5, 9 gives 10 and 2 gives 3. Byte 19
  // holds two fields, 5 giving set4 6 and 3 giving set5 4.
  pk[16] = 0x60 | 4;
  pk[17] = 0x60 | 9;
  pk[18] = 0x30 | 2;
  pk[19] = 0x60 | (5 << 2) | 3;
  // Bits 0x06 shifted right by one give antenna 3. Earlier, 0x04 gave antenna 2.
  pk[20] = 0x40 | 0x10 | 0x08 | 0x06 | 0x01;
  pk[21] = 255;
  // Volume target 2 sends byte 22's low bits (33) to volumeSide, and volume keeps its 0.
  pk[22] = 0x80 | 33;
  pk[23] = '5';
  pk[24] = ':';
  // The three mode offset digits read most significant first: 0x5AC = 1452 Hz.
  pk[25] = '<';  // 0x5AC
  EXPECT_FALSE(DecodeParameterPacket(p, true, static_cast<int>(pk.size()), pk.data())) << "transmitting";
  EXPECT_EQ(p.modeBit6, 1);
  EXPECT_EQ(p.mode, 6);
  EXPECT_EQ(p.volumeTarget, 2);
  EXPECT_EQ(p.sign3, -1);
  EXPECT_EQ(p.sign2, 1);
  EXPECT_EQ(p.trxTransmit, 1);
  EXPECT_EQ(p.filterSelect, 1);
  EXPECT_EQ(p.filterShape, 3);
  EXPECT_EQ(p.filterNarrow, 2);
  EXPECT_EQ(p.filterWide, 7);
  EXPECT_EQ(p.filterIndex, 12);
  EXPECT_EQ(p.b13Bit5, 1);
  EXPECT_EQ(p.set1, 5);
  EXPECT_EQ(p.set2, 10);
  EXPECT_EQ(p.set3, 3);
  EXPECT_EQ(p.set4, 6);
  EXPECT_EQ(p.set5, 4);
  EXPECT_EQ(p.att, 1);
  EXPECT_EQ(p.lp, 1);
  EXPECT_EQ(p.antennaSel, 3);
  EXPECT_EQ(p.b20Bit0, 1);
  EXPECT_EQ(p.byte21, 44);
  EXPECT_EQ(p.volumeSide, 33);
  EXPECT_EQ(p.volume, 0);
  EXPECT_EQ(p.modeOffsetHz, 0x5AC);
}

TEST(ExtIoParameters, LevelRule) {
  struct Case {
    // A received 0 means off. A positive previous level is negated (5 becomes -5), a negative one
    // is kept, and a previous 0 takes the start value. Any nonzero received value simply replaces
    // the previous one.
    int32_t previous, received, start, expect;
  } cases[] = {
      {5, 0, -1, -5},  {0, 0, -1, -1}, {0, 0, 50, 50}, {-5, 0, -1, -5}, {-5, 3, -1, 3}, {0, 0, 0, 0}, {7, 0, 0, -7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LevelRule(c.previous, c.received, c.start), c.expect) << c.previous << " " << c.received;

  // Through the packets: squelch 5, then 0; the first volume ever is 0.
  SerParameters p{};
  Bytes pk = FullPacket();
  pk[11] = 0x45;
  DecodeParameterPacket(p, true, static_cast<int>(pk.size()), pk.data());
  EXPECT_EQ(p.squelch, 5);
  EXPECT_EQ(p.volume, 50);
  pk[11] = 0x40;
  DecodeParameterPacket(p, false, static_cast<int>(pk.size()), pk.data());
  EXPECT_EQ(p.squelch, -5);
  SerParameters q{};
  DecodeParameterPacket(q, true, static_cast<int>(pk.size()), pk.data());
  EXPECT_EQ(q.squelch, -1);
  pk[10] = 0x40 | 0x10;  // aux volume
  DecodeParameterPacket(q, false, static_cast<int>(pk.size()), pk.data());
  EXPECT_EQ(q.volumeAux, 50);
  pk[10] = 0x40 | 0x30;  // side volume
  DecodeParameterPacket(q, false, static_cast<int>(pk.size()), pk.data());
  EXPECT_EQ(q.volumeSide, 5);
}

TEST(ExtIoParameters, SignedFrequencyOffset) {
  struct Case {
    const char* digits;
    // Five digits form a 20-bit two's complement value: "80000" is -524288, "7FFFF" is 524287, and
    // both '?' and 'F' count as 15. "0001:" is 0x1A = 26.
    int32_t hz;
  } cases[] = {
      {"FFFFF", -1}, {"?????", -1}, {"80000", -524288}, {"7FFFF", 524287}, {"7????", 524287}, {"00000", 0},
      {"0001:", 26},
  };
  for (const auto& c : cases) {
    SerParameters p{};
    Bytes pk = FullPacket();
    for (int i = 0; i < 5; ++i) pk[26 + i] = static_cast<unsigned char>(c.digits[i]);
    DecodeParameterPacket(p, true, static_cast<int>(pk.size()), pk.data());
    EXPECT_EQ(p.freqOffsetHz, c.hz) << c.digits;
  }
}

TEST(ExtIoSpectrum, StartBinAndRotation) {
  struct Case {
    float value;
    int bin;
  } cases[] = {{-10.4f, 1013}, {85.0f, 85}, {0.0f, 0}, {1023.9f, 1023}, {1024.0f, 0}, {5000.0f, 0}, {-2000.0f, 0}};
  for (const auto& c : cases) EXPECT_EQ(SpectrumStartBin(c.value), c.bin) << c.value;

  EXPECT_NEAR(SpectrumStartValue(0, 0, 1), 85.0f, 1e-4);
  // 18000 Hz moves the start by about 96 bins, roughly 187.5 Hz a bin. That is why 1500 Hz of mode
  // offset shifts it by 8 bins: down in mode 4, up in mode 6.
  EXPECT_NEAR(SpectrumStartValue(-18000, 0, 1), 85.0f - 95.994f, 1e-2);
  EXPECT_NEAR(SpectrumStartValue(0, 1500, 4), 85.0f - 8.0f, 1e-2);
  EXPECT_NEAR(SpectrumStartValue(0, 1500, 6), 85.0f + 8.0f, 1e-2);

  Bytes payload(1024);
  for (int i = 0; i < 1024; ++i) payload[i] = static_cast<unsigned char>(i & 0xFF);
  unsigned char out[1024];
  // out[i] is payload[(start + i) % 1024]. Starting at 1013, out[10] is bin 1023 and out[11] wraps
  // to bin 0.
  RotateSpectrum(payload.data(), 1024, 1013, out);
  EXPECT_EQ(out[0], 1013 & 0xFF);
  EXPECT_EQ(out[10], 1023 & 0xFF);
  EXPECT_EQ(out[11], 0);
  EXPECT_EQ(out[1023], 1012 & 0xFF);
  // A short payload: the missing bins are 0, never read past the payload.
  RotateSpectrum(payload.data(), 100, 50, out);
  EXPECT_EQ(out[0], 50);
  EXPECT_EQ(out[49], 99);
  EXPECT_EQ(out[50], 0);
  // With 100 bytes starting at 50, out[0] to out[49] are bins 50 to 99 and the missing bins are 0.
  // The wrap reaches bin 0 at out[974] and bin 1 at out[975].
  EXPECT_EQ(out[1023 - 49], 0);
  EXPECT_EQ(out[1023 - 49 + 1], 1);
}

TEST(ExtIoSpectrum, LevelsFromBinsFrom85) {
  TestWorks w;
  Bytes payload(1024, 72);
  payload[85] = 192;
  payload[85 + 853] = 200;
  payload[84] = 255;
  // Levels start at bin 85, so payload[84] is never used. Each level is the byte minus 192: 192
  // gives 0, 72 gives -120 and 200 gives 8.
  storeFFT(*w, 1024, payload.data());
  float levels[kSpectrumLevels];
  ASSERT_TRUE(CopySpectrumLevels(*w, levels, kSpectrumLevels));
  EXPECT_FLOAT_EQ(levels[0], 0.0f);
  EXPECT_FLOAT_EQ(levels[1], -120.0f);
  EXPECT_FLOAT_EQ(levels[853], 8.0f);
  // A short packet leaves the levels beyond it at 0.
  storeFFT(*w, 90, payload.data());
  ASSERT_TRUE(CopySpectrumLevels(*w, levels, kSpectrumLevels));
  EXPECT_FLOAT_EQ(levels[4], -120.0f);
  EXPECT_FLOAT_EQ(levels[5], 0.0f);
  EXPECT_FLOAT_EQ(levels[853], 0.0f);
}

}  // namespace
