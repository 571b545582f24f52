/*
 * Allocate sizes the buffers once; Spectrum then windows one I/Q block, runs an in-place radix-2
 * transform, reorders it by bit reversal and turns each bin into a dB byte. BuildTables runs from
 * Spectrum whenever n or the wide switch differs from the previous call, so the window and
 * twiddles match n. All scratch lives in FftState, so a block allocates nothing once Allocate has
 * succeeded.
 */
#include "radio/fft.h"

#include <cmath>
#include <new>

namespace fft {

namespace {

// An existing buffer is kept as is; a new one is zero-filled, and nothrow turns a failed
// allocation into a null pointer rather than an exception.
template <typename T>
bool Make(std::unique_ptr<T[]>& p, int n) {
  if (p) return true;
  p.reset(new (std::nothrow) T[n]());
  return p != nullptr;
}

// Smallest b with 2^b >= n, e.g. 11 for 2048; Spectrum only passes powers of two, so this is the
// stage count.
int Log2(int n) {
  int b = 0;
  while ((1 << b) < n) ++b;
  return b;
}

}  // namespace

const char* Allocate(FftState& st, int points) {
  if (st.capacity >= points) return nullptr;
  // Made once for the largest transform; a later call never grows them.
  if (!Make(st.re, points)) return "error allocating fftr buffer";
  if (!Make(st.im, points)) return "error allocating ffti buffer";
  if (!Make(st.out, points)) return "error allocating fftout buffer";
  if (!Make(st.outDec, points)) return "error allocating fftoutdec buffer";
  if (!Make(st.co, points / 2)) return "error allocating co buffer";
  if (!Make(st.si, points / 2)) return "error allocating si buffer";
  if (!Make(st.window, points)) return "error allocating coeff buffer";
  st.capacity = points;
  return nullptr;
}

void BuildTables(FftState& st, int n) {
  const int m = n / 2;
  st.window[0] = 0.0;
  for (int i = 1; i < n; ++i) {
    const double x = 2.0 * M_PI * i / (n - 1);
    // Four-term Blackman-Harris over n-1 intervals; at i = 0 it would give about 0.00006, which is
    // set to 0 above.
    st.window[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  const double theta = M_PI / m;
  const double ct = std::cos(theta), stt = std::sin(theta);
  st.co[0] = 1.0;
  st.si[0] = 0.0;
  for (int k = 1; k < m; ++k) {
    // Each entry rotates the previous pair by theta, so no cos or sin call is made per entry.
    st.co[k] = st.co[k - 1] * ct + st.si[k - 1] * stt;
    st.si[k] = st.si[k - 1] * ct - st.co[k - 1] * stt;
  }
  st.size = n;
}

uint8_t LevelByte(double magnitude) {
  // Below 10^(-192/20) the clamp decides anyway; log10(0) is not a number to truncate.
  if (!(magnitude > 1e-10)) return 0;
  double db = 20.0 * std::log10(magnitude);
  int d;
  if (db >= kMaxDb)
    d = kMaxDb;
  else if (db <= kMinDb)
    d = kMinDb;
  else
    d = static_cast<int>(db);  // toward zero
  // Example: magnitude 0.5 gives -6.02 dB, truncated to -6, byte 186; magnitude 1 gives byte 192.
  return static_cast<uint8_t>(d - kMinDb);
}

int Spectrum(FftState& st, const float* iq, int floats, bool wide) {
  const int n = wide ? floats / 2 : floats / 4;
  // An 8192-float block gives n = 2048 when narrow (its first half) and 4096 when wide; n must be
  // a power of two within the buffers.
  if (n < 4 || (n & (n - 1)) != 0 || n > st.capacity) return 0;
  const int first = wide ? kWideFirstBin : kNarrowFirstBin;
  const int points = wide ? kWidePoints : kNarrowPoints;
  // The last display bin must lie inside the transform: narrow 170 + 2*853 = 1876 < 2048.
  if (first + 2 * (points - 1) >= n) return 0;
  const int w = wide ? 1 : 0;
  if (w != st.lastWide || st.size != n) {
    BuildTables(st, n);
    st.lastWide = w;
  }
  const int m = n / 2;
  double* re = st.re.get();
  double* im = st.im.get();
  const double* win = st.window.get();
  const double* co = st.co.get();
  const double* si = st.si.get();

  for (int j = 0; j < n; ++j) {
    re[j] = iq[2 * j] * win[j];
    im[j] = iq[2 * j + 1] * win[j];
  }

  // Decimation in frequency: stage s has 2^s groups of span e = M / 2^s.
  const int stages = Log2(n);
  for (int s = 0, e = m, groups = 1; s < stages; ++s, e >>= 1, groups <<= 1) {
    for (int g = 0; g < n; g += 2 * e) {
      for (int l = 0; l < e; ++l) {
        const int a = g + l, b = a + e;
        const double ar = re[a], ai = im[a], br = re[b], bi = im[b];
        re[a] = ar + br;
        im[a] = ai + bi;
        const double dr = ar - br, di = ai - bi;
        // l*groups stays below m, because at stage s, l < m/2^s and groups = 2^s.
        const double c = co[l * groups], sn = si[l * groups];
        re[b] = dr * c - di * sn;
        im[b] = dr * sn + di * c;
      }
    }
  }

  // Bit reversal.
  for (int j = 1, r = 0; j < n; ++j) {
    int bit = n >> 1;
    for (; r & bit; bit >>= 1) r ^= bit;
    r |= bit;
    // Swapping only when j < r exchanges each pair once.
    if (j < r) {
      std::swap(re[j], re[r]);
      std::swap(im[j], im[r]);
    }
  }

  uint8_t* out = st.out.get();
  const double scale = 1.0 / m;
  for (int j = 0; j < n; ++j) {
    const double x = re[j] * scale, y = im[j] * scale;
    // Masking with n-1 rotates by half: with n = 2048, bin 0 lands at 1024 and bin 1500 at 476.
    out[(j + m) & (n - 1)] = LevelByte(std::sqrt(x * x + y * y));
  }
  uint8_t* dec = st.outDec.get();
  // Every second bin from first: narrow takes bins 170, 172 up to 1876.
  for (int c = 0; c < points; ++c) dec[c] = out[first + 2 * c];
  return points;
}

}  // namespace fft
