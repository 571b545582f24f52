#pragma once
// The decoded state of the maker's transceiver (EXT IO link) and the spectrum levels,
// both guarded by works.serMut. The EXT IO thread writes them; the timer loop, the
// status page and the spectrum views read copies through the functions below.
#include <cstdint>

struct Works;

// Signed 32-bit values in the order the link's parameter packet defines them.
struct SerParameters {
  int32_t statusBit6;
  int32_t vfoBActive;    // 1 = VFO B is the operating VFO
  int32_t freqIsVfoB;    // 1 = the packet's frequency belongs to VFO B
  int32_t currentFreq;   // operating frequency, Hz
  int32_t freqRaw;
  int32_t vfoAFreq;
  int32_t vfoBFreq;
  int32_t channelFreq;
  int32_t olderFreq;
  int32_t lastFreq;
  int32_t modeBit6;
  int32_t modeBit5;
  int32_t modeBit4;
  int32_t mode;          // mode of the operating VFO
  int32_t modeRaw;
  int32_t modeA;
  int32_t modeB;
  int32_t volumeTarget;  // what byte 22 carries: 0 main, 1 aux, 2 and 3 side
  int32_t sign3;
  int32_t sign2;
  int32_t sign1;
  int32_t trxTransmit;   // +1 transmitting, -1 receiving
  int32_t squelch;
  int32_t filterSelect;
  int32_t filterWide;
  int32_t filterNarrow;
  int32_t filterShape;
  int32_t filterIndex;
  int32_t nr;
  int32_t nb;
  int32_t b13Bit5;
  int32_t b13Bit4;
  int32_t set1;
  int32_t set2;
  int32_t set3;
  int32_t set4;
  int32_t set5;
  int32_t att;
  int32_t lp;
  int32_t antennaSel;
  int32_t b20Bit0;
  int32_t volume;
  int32_t volumeAux;
  int32_t volumeSide;
  int32_t modeOffsetHz;
  int32_t byte21;
  int32_t freqOffsetHz;
  int32_t b11Bit5;
  int32_t b11Bit4;
  int32_t channelMode;   // 1 = channel (memory) mode
  int32_t statusBits32;
};

inline constexpr int kSpectrumLevels = 854;

// Copies the whole record under serMut. True once a parameter packet has been
// decoded since start-up (before that the copy is all zero).
bool getParameters(SerParameters& dst, Works& works);

// Replaces the spectrum levels under serMut and notes the time. False (nothing
// copied) when the mutex cannot be taken.
bool StoreSpectrumLevels(Works& works, const float* levels, int count);
// Copies up to count levels for drawing. False when no spectrum arrived in the last
// two seconds, so a silent source shows as none instead of a frozen trace.
bool CopySpectrumLevels(Works& works, float* levels, int count);
