// The receiver's spectrum against a direct DFT of the same windowed block.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "radio/fft.h"

namespace {

struct Tone {
  int bin;       // signed bin of the transform size used
  double amp;    // amplitude of the complex exponential
};

// A block of 4096 I/Q pairs holding the tones (bins of an n-point transform).
std::vector<float> Block(const std::vector<Tone>& tones, int n) {
  std::vector<float> iq(8192, 0.0f);
  for (int j = 0; j < 4096; ++j) {
    std::complex<double> v = 0;
    for (const Tone& t : tones) v += std::polar(t.amp, 2 * M_PI * t.bin * j / n);
    iq[2 * j] = static_cast<float>(v.real());
    iq[2 * j + 1] = static_cast<float>(v.imag());
  }
  return iq;
}

// The level bytes by the book: window, direct DFT, / M, dB truncated, clamped, shifted.
std::vector<uint8_t> DirectLevels(const std::vector<float>& iq, int n) {
  const int m = n / 2;
  std::vector<std::complex<double>> x(n);
  for (int j = 0; j < n; ++j) {
    double w = j == 0 ? 0.0
                      : 0.35875 - 0.48829 * std::cos(2 * M_PI * j / (n - 1)) +
                            0.14128 * std::cos(4 * M_PI * j / (n - 1)) - 0.01168 * std::cos(6 * M_PI * j / (n - 1));
    x[j] = std::complex<double>(iq[2 * j], iq[2 * j + 1]) * w;
  }
  std::vector<uint8_t> out(n);
  for (int k = 0; k < n; ++k) {
    std::complex<double> s = 0;
    for (int j = 0; j < n; ++j) s += x[j] * std::polar(1.0, -2 * M_PI * (static_cast<long>(j) * k % n) / n);
    double mag = std::abs(s) / m;
    int d = mag > 0 ? static_cast<int>(20 * std::log10(mag)) : -192;
    d = std::clamp(d, -192, 50);
    out[(k + m) % n] = static_cast<uint8_t>(d + 192);
  }
  return out;
}

TEST(Fft, MatchesDirectDftAndPutsTonesAtTheirColumns) {
  struct Case {
    bool wide;
    int n, first, points;
  } cases[] = {{false, 2048, 170, 854}, {true, 4096, 341, 1706}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wide ? "wide" : "narrow");
    // Tones on even offsets from the first display bin, so each lands on a column.
    const std::vector<Tone> tones = {{c.n / 8 + (c.wide ? 1 : 0), 0.5}, {-c.n / 4 + (c.wide ? 1 : 0), 0.01},
                                     {c.n / 3 + (c.wide ? 1 : 0) - (c.n / 3) % 2, 1e-4}};
    std::vector<float> iq = Block(tones, c.n);
    fft::FftState st;
    ASSERT_EQ(fft::Allocate(st, 4096), nullptr);
    ASSERT_EQ(fft::Spectrum(st, iq.data(), 8192, c.wide), c.points);
    std::vector<uint8_t> want = DirectLevels(iq, c.n);
    int off = 0;
    for (int k = 0; k < c.n; ++k) {
      EXPECT_NEAR(st.out[k], want[k], 1) << "bin position " << k;
      off += st.out[k] != want[k];
    }
    EXPECT_LT(off, c.n / 100);  // only dB values right at an integer may truncate apart
    for (const Tone& t : tones) {
      const int pos = (t.bin + c.n / 2) % c.n;
      const int col = (pos - c.first) / 2;
      ASSERT_EQ((pos - c.first) % 2, 0);
      // Peak level: amplitude x window sum / M.
      const double level = 20 * std::log10(t.amp * 0.35875 * c.n / (c.n / 2));
      EXPECT_NEAR(st.outDec[col], static_cast<int>(level) + 192, 1) << "tone at bin " << t.bin;
      EXPECT_GT(st.outDec[col], st.outDec[col - 6]);
      EXPECT_GT(st.outDec[col], st.outDec[col + 6]);
    }
  }
}

TEST(Fft, LevelBytesClampAndZero) {
  EXPECT_EQ(fft::LevelByte(0.0), 0);
  EXPECT_EQ(fft::LevelByte(1e-12), 0);
  EXPECT_EQ(fft::LevelByte(1.0), 192);
  EXPECT_EQ(fft::LevelByte(0.5), 192 - 6);    // -6.02 truncated toward zero
  EXPECT_EQ(fft::LevelByte(1e6), 242);
  EXPECT_EQ(fft::LevelByte(std::nan("")), 0);

  fft::FftState st;
  ASSERT_EQ(fft::Allocate(st, 4096), nullptr);
  std::vector<float> zeros(8192, 0.0f);
  ASSERT_EQ(fft::Spectrum(st, zeros.data(), 8192, false), 854);
  for (int c = 0; c < 854; ++c) ASSERT_EQ(st.outDec[c], 0);
}

TEST(Fft, SwitchingWidthRebuildsBeforeTheNextBlock) {
  std::vector<float> iq = Block({{300, 0.3}, {-77, 0.02}}, 4096);
  fft::FftState running;
  ASSERT_EQ(fft::Allocate(running, 4096), nullptr);
  for (bool wide : {false, true, false, true}) {
    fft::FftState fresh;
    ASSERT_EQ(fft::Allocate(fresh, 4096), nullptr);
    int n = fft::Spectrum(running, iq.data(), 8192, wide);
    ASSERT_EQ(fft::Spectrum(fresh, iq.data(), 8192, wide), n);
    EXPECT_EQ(running.size, wide ? 4096 : 2048);
    EXPECT_EQ(0, memcmp(running.outDec.get(), fresh.outDec.get(), n)) << (wide ? "wide" : "narrow");
  }
}

}  // namespace
