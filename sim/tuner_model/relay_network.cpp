#include "relay_network.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace relaynet {

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

double SwrOf(cplx z) {
  if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return 100.0;
  const double rho = std::abs((z - 50.0) / (z + 50.0));
  if (!(rho < 1.0)) return 100.0;
  return std::min(100.0, (1.0 + rho) / (1.0 - rho));
}

// Both banks at one frequency: each part switched in and out, then the series
// impedance of the coil chain for a setting L and the admittance of the capacitor
// bank for a setting C.
struct Banks {
  cplx coilOn[9], coilOff[9], capOn[9], capOff[9], residual, stray;
  Banks(const Parts& p, double hz) {
    const double w = kTwoPi * hz;
    const double q = std::clamp(p.coilQAt10MHz * std::pow(hz / 10e6, 0.25), 20.0, 400.0);
    const cplx lead(p.contactOhm, w * p.leadNh * 1e-9);  // a closed relay
    const cplx openY(0.0, w * p.openPf * 1e-12);          // an open one
    for (int k = 0; k < 9; ++k) {
      const double xl = w * p.coilUh[k] * 1e-6;
      const cplx winding = cplx(xl / q, xl);
      // Selected: the relay is open, its capacitance and the winding's across the coil.
      const cplx yAcross(0.0, w * p.coilSelfPf[k] * 1e-12);
      coilOn[k] = 1.0 / (1.0 / winding + yAcross + openY);
      // Not selected: the closed contact shorts the coil.
      coilOff[k] = 1.0 / (1.0 / winding + yAcross + 1.0 / lead);
      const cplx zc = lead + cplx(0.0, -1.0 / (w * p.capPf[k] * 1e-12));
      capOn[k] = 1.0 / zc;
      // An open relay in series with the capacitor.
      capOff[k] = 1.0 / (zc + 1.0 / openY);
    }
    const double xr = w * p.residualUh * 1e-6;
    residual = cplx(xr / q, xr);
    stray = cplx(0.0, w * p.strayPf * 1e-12);
  }
  cplx Series(int L) const {
    cplx z = residual;
    for (int k = 0; k < 9; ++k) z += (L >> k) & 1 ? coilOn[k] : coilOff[k];
    return z;
  }
  cplx Shunt(int C) const {
    cplx y = stray;
    for (int k = 0; k < 9; ++k) y += (C >> k) & 1 ? capOn[k] : capOff[k];
    return y;
  }
};

// The capacitor at the antenna end (high loads down to 50 ohm) or at the transmitter end.
cplx Network(cplx zs, cplx ys, cplx load, bool capAtAntenna) {
  if (capAtAntenna) return zs + 1.0 / (ys + 1.0 / load);
  return 1.0 / (ys + 1.0 / (zs + load));
}

bool CapAtAntenna(const Parts& p, int side) { return (side == 1) != p.swappedSides; }

// The share of the power into the network that reaches the load.
double Delivered(cplx zs, cplx ys, cplx load, bool capAtAntenna) {
  if (capAtAntenna) {
    // The current through the series coils; the voltage across the shunt and the load.
    const cplx zp = 1.0 / (ys + 1.0 / load);
    const double in = (zs + zp).real();
    return in > 0 ? std::norm(zp) * (1.0 / load).real() / in : 0.0;
  }
  // The voltage across the shunt; the current through the coils and the load.
  const double in = (ys + 1.0 / (zs + load)).real();
  return in > 0 ? load.real() / std::norm(zs + load) / in : 0.0;
}

}  // namespace

double Delivered(const Parts& p, cplx load, double hz, int C, int L, int side) {
  if (side != 1 && side != 2) return 1.0;
  const Banks b(p, hz);
  return Delivered(b.Series(std::clamp(L, 0, 511)), b.Shunt(std::clamp(C, 0, 511)), load, CapAtAntenna(p, side));
}

Parts Labelled() {
  Parts p;
  for (int k = 0; k < 9; ++k) {
    p.coilUh[k] = kLsbUh * (1 << k);
    // Larger coils have more turns and more capacitance between them.
    p.coilSelfPf[k] = 0.4 + 0.25 * k;
    p.capPf[k] = kLsbPf * (1 << k);
  }
  p.residualUh = 0.12;
  p.strayPf = 18.0;
  p.leadNh = 6.0;
  p.contactOhm = 0.05;
  p.openPf = 1.2;
  p.coilQAt10MHz = 70.0;
  return p;
}

Parts Drawn(uint32_t seed, double tolerance) {
  std::mt19937 rng(seed ^ 0x5eedu);
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  Parts p = Labelled();
  for (int k = 0; k < 9; ++k) {
    p.coilUh[k] *= 1.0 + in(-tolerance, tolerance);
    p.capPf[k] *= 1.0 + in(-tolerance, tolerance);
    p.coilSelfPf[k] *= in(0.7, 1.4);
  }
  p.residualUh = in(0.06, 0.25);
  p.strayPf = in(10.0, 35.0);
  p.leadNh = in(3.0, 10.0);
  p.contactOhm = in(0.02, 0.15);
  p.openPf = in(0.6, 2.0);
  p.coilQAt10MHz = in(55.0, 90.0);
  return p;
}

cplx Input(const Parts& p, cplx load, double hz, int C, int L, int side) {
  if (side != 1 && side != 2) return load;
  const Banks b(p, hz);
  return Network(b.Series(std::clamp(L, 0, 511)), b.Shunt(std::clamp(C, 0, 511)), load, CapAtAntenna(p, side));
}

double Swr(const Parts& p, cplx load, double hz, int C, int L, int side) { return SwrOf(Input(p, load, hz, C, L, side)); }

Match Best(const Parts& p, cplx load, double hz) {
  const Banks b(p, hz);
  std::vector<cplx> series(512), shunt(512);
  for (int s = 0; s < 512; ++s) series[s] = b.Series(s), shunt[s] = b.Shunt(s);
  Match m;
  m.swr = SwrOf(load);
  for (int side = 1; side <= 2; ++side) {
    const bool atAntenna = CapAtAntenna(p, side);
    for (int C = 0; C < 512; ++C)
      for (int L = 0; L < 512; ++L) {
        const double s = SwrOf(Network(series[L], shunt[C], load, atAntenna));
        if (s < m.swr && Delivered(series[L], shunt[C], load, atAntenna) >= kMinDelivered) m = {s, C, L, side};
      }
  }
  return m;
}

}  // namespace relaynet
