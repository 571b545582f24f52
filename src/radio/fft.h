#pragma once
// Spectrum of one receiver block: Blackman-Harris window, radix-2 decimation-in-
// frequency FFT in double precision, levels as dB bytes with zero frequency in the
// middle, thinned to the display width. The buffers and tables are made once and
// rebuilt only when the transform size changes, so a block allocates nothing.
#include <cstdint>
#include <memory>

namespace fft {

inline constexpr int kNarrowPoints = 854;   // 2048-point transform
inline constexpr int kWidePoints = 1706;    // 4096-point transform
inline constexpr int kNarrowFirstBin = 170;
inline constexpr int kWideFirstBin = 341;
inline constexpr int kMinDb = -192, kMaxDb = 50;

struct FftState {
  int capacity = 0;          // points the buffers hold (floats per block / 2)
  int size = 0;              // transform size the window and twiddles are built for
  int lastWide = -1;         // wide switch at the previous call, -1 before the first
  std::unique_ptr<double[]> re, im, window, co, si;
  std::unique_ptr<uint8_t[]> out, outDec;
};

// Allocates the buffers for `points` complex points (once). Returns nullptr when done,
// else the message naming the buffer that could not be allocated.
const char* Allocate(FftState& st, int points);

// Builds the window (w[0] = 0) and the twiddles (cos(k pi/M), -sin(k pi/M) by the
// rotation recurrence) for an n-point transform.
void BuildTables(FftState& st, int n);

// Spectrum of one block of `floats` interleaved I/Q values (buffers already
// allocated for floats / 2 points): a 4096-point transform of the whole block when
// wide, else a 2048-point one of its first half; the tables are rebuilt first when
// the switch changed since the previous call. Leaves the centre-shifted dB bytes in
// st.out[0..n) and the display points in st.outDec; returns their count (854 or
// 1706), 0 when the block is too small for the transform.
int Spectrum(FftState& st, const float* iq, int floats, bool wide);

// Level byte of one bin: 20 log10(magnitude), truncated toward zero, clamped to
// -192..50, plus 192. A magnitude of 0 (or below the floor) gives 0.
uint8_t LevelByte(double magnitude);

}  // namespace fft
