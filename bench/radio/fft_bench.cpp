// The receiver's spectrum: our radix-2 transform (window, FFT, dB bytes, centre
// shift, thinning) against FFTW doing the same transform with the same steps around
// it, for both display widths; and the processor time of one received block (sample
// conversion plus spectrum) against the block period of the receiver (4096 complex
// samples at 192 kHz = 21.33 ms).
//   build/release/bench/radio/fft_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "radio/fft.h"
#include "radio/usb_receiver.h"

namespace {

constexpr double kBlockPeriodUs = 4096.0 / 192000.0 * 1e6;

std::vector<float> Block() {
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0, 1e-5);
  std::vector<float> iq(8192);
  for (int j = 0; j < 4096; ++j) {
    iq[2 * j] = static_cast<float>(0.1 * std::cos(2 * M_PI * 0.078 * j) + n(rng));
    iq[2 * j + 1] = static_cast<float>(0.1 * std::sin(2 * M_PI * 0.078 * j) + n(rng));
  }
  return iq;
}

void Ours(benchmark::State& state) {
  const bool wide = state.range(0) == 1;
  std::vector<float> iq = Block();
  fft::FftState st;
  fft::Allocate(st, 4096);
  for (auto _ : state) benchmark::DoNotOptimize(fft::Spectrum(st, iq.data(), 8192, wide));
  state.SetLabel(wide ? "4096 points -> 1706" : "2048 points -> 854");
}

void Fftw(benchmark::State& state) {
  const bool wide = state.range(0) == 1;
  const int n = wide ? 4096 : 2048, m = n / 2;
  const int first = wide ? 341 : 170, points = wide ? 1706 : 854;
  std::vector<float> iq = Block();
  fftw_complex* buf = fftw_alloc_complex(n);
  fftw_plan plan = fftw_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
  std::vector<double> w(n);
  for (int i = 1; i < n; ++i) {
    double x = 2 * M_PI * i / (n - 1);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  std::vector<uint8_t> out(n), dec(points);
  for (auto _ : state) {
    for (int j = 0; j < n; ++j) {
      buf[j][0] = iq[2 * j] * w[j];
      buf[j][1] = iq[2 * j + 1] * w[j];
    }
    fftw_execute(plan);
    for (int j = 0; j < n; ++j) {
      double x = buf[j][0] / m, y = buf[j][1] / m;
      out[(j + m) & (n - 1)] = fft::LevelByte(std::sqrt(x * x + y * y));
    }
    for (int c = 0; c < points; ++c) dec[c] = out[first + 2 * c];
    benchmark::DoNotOptimize(dec.data());
  }
  fftw_destroy_plan(plan);
  fftw_free(buf);
  state.SetLabel(wide ? "4096 points -> 1706" : "2048 points -> 854");
}

// One received block as cb_in handles it: 8192 samples scaled to floats, then the
// spectrum (divider 1, the worst case).
void ReceivedBlock(benchmark::State& state) {
  const bool wide = state.range(0) == 1;
  std::vector<int32_t> raw(8192);
  std::mt19937 rng(5);
  for (auto& v : raw) v = static_cast<int32_t>(rng());
  std::vector<float> floats(8192);
  fft::FftState st;
  fft::Allocate(st, 4096);
  const float scale = static_cast<float>(usbrx::ScaleFactor(0, 0, false));
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < 8192; ++i) floats[i] = static_cast<float>(raw[i]) * scale;
    benchmark::DoNotOptimize(fft::Spectrum(st, floats.data(), 8192, wide));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["block_period_us"] = kBlockPeriodUs;
  // Per cent of the time between two received blocks, as a plain number: the library
  // would print an inverted rate as a time and a small fraction with a milli prefix.
  state.counters["percent_of_period"] =
      state.iterations() ? 100.0 * seconds / (static_cast<double>(state.iterations()) * kBlockPeriodUs / 1e6) : 0.0;
}

}  // namespace

BENCHMARK(Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Fftw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReceivedBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
