/*
 * Decodes EXT IO packets: a four-character length field, parameter packets made of hex-style
 * digits and marker-tagged bytes, and spectrum packets of byte levels. DecodeParameterPacket fills
 * SerParameters one field group at a time. A group is applied only when the packet reaches its
 * bytes and its marker bits match, so anything missing keeps its earlier value. storeParameters
 * runs the decoder under works.serMut and zeroes the parameters on the first packet. The spectrum
 * helpers convert payload bytes into levels, derive a start bin from the frequency and mode
 * offsets, and rotate the bins by it.
 */
#include "radio/extio_decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/ser_parameters.h"
#include "core/works.h"
#include "platform/log.h"

using namespace platform;

namespace {

// Start values of the level rule.
constexpr int32_t initSquelch = -1, initNr = -1, initNb = -1, initAtt = -1, initLp = -1, initAn = -1;
// These start values replace a level only when both the received value and the previous one are 0
// (see LevelRule).
constexpr int32_t initVolume = 50, initVolumeAux = 50, initVolumeSide = 5;

// Shorter packets are rejected because the flags and both four-digit frequency halves are
// required.
constexpr int kFrequencyEnd = 9;  // byte 0 flags and eight frequency digits

int Bit(unsigned char b, int n) { return (b >> n) & 1; }
int32_t Signed(unsigned char b, int n) { return Bit(b, n) ? -1 : 1; }
// True when the top two bits are 01. Example: 0x4F matches, while 0x8F and 0xCF do not.
bool Marker01(unsigned char b) { return (b & 0xC0) == 0x40; }

int32_t Digits(const unsigned char* p, int n) {
  int32_t v = 0;
  // Each byte adds one base-16 digit. Example: "12A0" gives ((1*16+2)*16+10)*16+0 = 0x12A0.
  for (int i = 0; i < n; ++i) v = v * 16 + ExtIoDigit(p[i]);
  return v;
}

}  // namespace

int ExtIoDigit(unsigned char b) {
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  // Any other byte keeps its low nibble, so '0'..'9' give 0..9 and ':'..'?' give 10..15.
  return b & 0x0F;
}

bool ParseExtIoLength(const unsigned char* d, int* length) {
  int v = 0;
  // d[3] is the most significant digit and d[0] the least. Example: d = "0100" (d[1] = '1') gives
  // 16. Accepted characters '0'..'?' stand for 0..15.
  for (int i = 3; i >= 0; --i) {
    if (d[i] < '0' || d[i] > '?') return false;
    v = v * 16 + (d[i] - '0');
  }
  if (v >= kExtIoMaxLength + 1) {
    char shown[5] = {static_cast<char>(d[3]), static_cast<char>(d[2]), static_cast<char>(d[1]),
                     static_cast<char>(d[0]), 0};
    Trace("----------> 3SERIAL : ERROR dataLength %d   %s!!!!!!\n", v, shown);
    // Lengths above the maximum are logged with the digits in reading order and cut to
    // kExtIoMaxLength instead of rejected.
    v = kExtIoMaxLength;
  }
  *length = v;
  return true;
}

int32_t LevelRule(int32_t previous, int32_t received, int32_t start) {
  // Positive values are stored as received. A zero keeps the previous level negated, e.g. 7 then 0
  // gives -7, and -7 stays -7. Only a previous 0 falls back to start.
  if (received > 0) return received;
  int32_t v = -std::abs(previous);
  return v == 0 ? start : v;
}

bool DecodeParameterPacket(SerParameters& p, bool first, int len, const unsigned char* b) {
  if (len < kFrequencyEnd) return false;
  // On the first packet every field starts at 0, so the first zero level takes its start value.
  if (first) memset(&p, 0, sizeof p);

  // 1. Flags and frequency.
  p.statusBit6 = Bit(b[0], 6);
  p.vfoBActive = Bit(b[0], 5);
  p.freqIsVfoB = Bit(b[0], 4);
  p.statusBits32 = (b[0] >> 2) & 3;
  p.channelMode = Bit(b[0], 0);
  // Two groups of four digits make the high and low 16 bits. Example: "0012" and "3456" give
  // 0x00123456.
  p.freqRaw = static_cast<int32_t>(static_cast<uint32_t>(Digits(b + 1, 4)) << 16 | static_cast<uint32_t>(Digits(b + 5, 4)));
  if (p.channelMode == 0) {
    (p.freqIsVfoB ? p.vfoBFreq : p.vfoAFreq) = p.freqRaw;
    p.currentFreq = p.vfoBActive ? p.vfoBFreq : p.vfoAFreq;
  } else {
    p.channelFreq = p.currentFreq = p.freqRaw;
  }
  // Keeps the last two current frequencies, so olderFreq is the value from the packet before this
  // one.
  p.olderFreq = p.lastFreq;
  p.lastFreq = p.currentFreq;

  // 2. Mode.
  if (len > 9 && (b[9] & 0x80)) {
    p.modeBit6 = Bit(b[9], 6);
    p.modeBit5 = Bit(b[9], 5);
    p.modeBit4 = Bit(b[9], 4);
    p.modeRaw = b[9] & 0x0F;
    (p.freqIsVfoB ? p.modeB : p.modeA) = p.modeRaw;
    p.mode = p.vfoBActive ? p.modeB : p.modeA;
  }
  // 3. Volume target, signs, transmit.
  bool receiving = false;
  // receiving is true only when byte 10 is present, carries its marker, and has bit 0 clear.
  // Otherwise the function returns false.
  if (len > 10 && Marker01(b[10])) {
    p.volumeTarget = (b[10] >> 4) & 3;
    p.sign3 = Signed(b[10], 3);
    p.sign2 = Signed(b[10], 2);
    p.sign1 = Signed(b[10], 1);
    p.trxTransmit = Bit(b[10], 0) ? 1 : -1;
    receiving = p.trxTransmit == -1;
  }
  // 4. Squelch.
  if (len > 11 && Marker01(b[11])) {
    p.squelch = LevelRule(p.squelch, b[11] & 0x0F, initSquelch);
    p.b11Bit5 = Bit(b[11], 5);
    p.b11Bit4 = Bit(b[11], 4);
  }
  // 5. Filter.
  if (len > 13 && (b[12] & 0x80) && Marker01(b[13])) {
    const int wide = b[13] & 0x0F, narrow = b[12] & 0x03, shape = (b[12] >> 3) & 0x0F;
    p.filterSelect = Bit(b[12], 2);
    p.filterWide = LevelRule(p.filterWide, wide, 0);
    p.filterNarrow = LevelRule(p.filterNarrow, narrow, 0);
    p.filterShape = LevelRule(p.filterShape, shape, 0);
    // The index uses this packet's raw fields, not the LevelRule results. Example: select 1 with
    // wide 3 gives 8; select 0 with shape 2 gives 3.
    p.filterIndex = p.filterSelect == 1 ? wide + 5 : shape + 1;
    p.b13Bit5 = Bit(b[13], 5);
    p.b13Bit4 = Bit(b[13], 4);
  }
  // 6. Noise reduction and blanker.
  if (len > 14 && (b[14] & 0xF0) == 0x30) p.nr = LevelRule(p.nr, b[14] & 0x0F, initNr);
  if (len > 15 && (b[15] & 0xF0) == 0x30) p.nb = LevelRule(p.nb, b[15] & 0x0F, initNb);
  // 7. Receiver settings.
  if (len > 19 && (b[16] & 0xE0) == 0x60 && (b[17] & 0xE0) == 0x60 && (b[19] & 0xE0) == 0x60 &&
      (b[18] & 0xF0) == 0x30) {
    // Each setting is stored one above the field value, so a zero field reads as 1.
    p.set1 = (b[16] & 0x1F) + 1;
    p.set2 = (b[17] & 0x1F) + 1;
    p.set3 = (b[18] & 0x0F) + 1;
    p.set4 = ((b[19] >> 2) & 0x07) + 1;
    p.set5 = (b[19] & 0x03) + 1;
  }
  // 8. Attenuator, low pass, antenna.
  if (len > 20 && Marker01(b[20])) {
    p.att = LevelRule(p.att, Bit(b[20], 4), initAtt);
    p.lp = LevelRule(p.lp, Bit(b[20], 3), initLp);
    p.antennaSel = LevelRule(p.antennaSel, (b[20] >> 1) & 0x03, initAn);
    p.b20Bit0 = Bit(b[20], 0) ? 1 : -1;
  }
  // 9. Byte 21 and the volume named by the target.
  if (len > 21) p.byte21 = static_cast<int32_t>(b[21]) - 211;
  if (len > 22) {
    const int32_t v = b[22] & 0x7F;
    // volumeTarget may come from an earlier packet when this one lacks a valid byte 10. Targets 2
    // and 3 both select volumeSide.
    switch (p.volumeTarget) {
      case 0: p.volume = LevelRule(p.volume, v, initVolume); break;
      case 1: p.volumeAux = LevelRule(p.volumeAux, v, initVolumeAux); break;
      default: p.volumeSide = LevelRule(p.volumeSide, v, initVolumeSide); break;
    }
  }
  // 10. Offsets.
  if (len > 25) p.modeOffsetHz = Digits(b + 23, 3);
  if (len > 30) {
    int32_t v = Digits(b + 26, 5);
    // Five digits hold 20 bits, read as two's complement. Example: 0xFFFFF gives -1 and 0x80000
    // gives -524288.
    if (v >= 0x80000) v -= 0x100000;  // the first digit is signed
    p.freqOffsetHz = v;
  }
  return receiving;
}

bool storeParameters(Works& w, int length, const unsigned char* payload) {
  if (!w.serMut || !w.serParams) return false;
  if (length < kFrequencyEnd) {
    LogError("EXT IO parameter packet of %d bytes ignored", length);
    return false;
  }
  std::lock_guard l(*w.serMut);
  // serParamsValid is still false before the first stored packet, which makes the decoder zero the
  // parameters once.
  const bool receiving = DecodeParameterPacket(*w.serParams, !w.serParamsValid, length, payload);
  w.serParamsValid = true;
  return receiving;
}

void SpectrumPacketLevels(int length, const unsigned char* payload, float* levels) {
  for (int i = 0; i < kSpectrumLevels; ++i)
    levels[i] = kExtIoFirstShownBin + i < length ? static_cast<float>(payload[kExtIoFirstShownBin + i]) - 192.0f : 0.0f;
}

void storeFFT(Works& w, int length, const unsigned char* payload) {
  float levels[kSpectrumLevels];
  SpectrumPacketLevels(length, payload, levels);
  StoreSpectrumLevels(w, levels, kSpectrumLevels);
}

float SpectrumStartValue(int32_t freqOffsetHz, int32_t modeOffsetHz, int32_t mode) {
  float shift = 0.0f;
  if (mode == 4) shift = static_cast<float>(-modeOffsetHz) * kExtIoBinsPerHz;
  else if (mode == 6) shift = static_cast<float>(modeOffsetHz) * kExtIoBinsPerHz;
  return static_cast<float>(kExtIoFirstShownBin) + static_cast<float>(freqOffsetHz) * kExtIoBinsPerHz + shift;
}

int SpectrumStartBin(float value) {
  if (value < 0) value += kExtIoSpectrumBins;
  // A negative start wraps once by adding the bin count. A value still out of range, or NaN (which
  // fails the >= test), gives 0.
  if (!(value >= 0.0f) || value >= kExtIoSpectrumBins) return 0;
  return static_cast<int>(value);
}

void RotateSpectrum(const unsigned char* payload, int length, int start, unsigned char* out) {
  if (start < 0 || start >= kExtIoSpectrumBins) start = 0;
  const int have = std::clamp(length, 0, kExtIoSpectrumBins);
  for (int i = 0; i < kExtIoSpectrumBins; ++i) {
    const int src = (start + i) % kExtIoSpectrumBins;
    // out[i] takes bin (start + i) modulo the bin count. Example: start 3 puts payload[3] first,
    // and payload[0] lands at the count minus 3. Bins the packet did not carry read as 0.
    out[i] = src < have ? payload[src] : 0;
  }
}
