/*
 * Computes antenna load impedances over frequency, passes them through a binary-weighted L network
 * and turns the result into SWR against 50 ohm. It also searches every setting exhaustively, reads
 * and writes the text form of loads, and draws seeded load sets. Data flows LoadImpedance, then
 * Through with a Network, then SwrOfImpedance. The one-network overloads share a single
 * function-local nominal Network. BestSwr precomputes each part's impedance before its pair loops.
 */
#include "tuner_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

namespace tunermodel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 299792458.0;
using cd = std::complex<double>;

// Dipole radiation resistance at the current maximum against x = k * half-length.
double DipoleRadiation(double x) {
  // At x = pi/2 the polynomial gives 20 * 2.467 * 1.469, about 72.5 ohm, close to the 73.1 where
  // the table starts, so the two pieces meet nearly continuously.
  if (x <= kPi / 2) return 20.0 * x * x * (1.0 + 0.19 * x * x);  // 73 ohm at a half wave
  struct P {
    double x, r;
  };
  static const P pts[] = {{kPi / 2, 73.1}, {kPi, 199.0}, {1.5 * kPi, 105.0}, {2 * kPi, 259.0}, {2.5 * kPi, 140.0}};
  // Linear interpolation between neighbouring points, for example x = 0.75 pi gives t = 0.5 and
  // 73.1 + 0.5 * 125.9 = 136 ohm; past 2.5 pi a flat 150 ohm is returned.
  for (size_t i = 0; i + 1 < sizeof pts / sizeof pts[0]; ++i)
    if (x <= pts[i + 1].x) {
      double t = (x - pts[i].x) / (pts[i + 1].x - pts[i].x);
      return pts[i].r + t * (pts[i + 1].r - pts[i].r);
    }
  return 150.0;
}

// x: electrical length of the half dipole or of the monopole; z0: its line impedance.
cd WireImpedance(double x, double rRad, double z0, double loss) {
  double s = std::sin(x);
  // The floor caps the resistance at 50 times rRad near a full wave, for example 199 / 0.02 = 9950
  // ohm, instead of letting it diverge where sin x reaches zero.
  double s2 = std::max(s * s, 0.02);
  // The cotangent is positive below a quarter wave, so the reactance is capacitive there and
  // crosses zero at x = pi/2.
  double cot = std::cos(x) / (std::fabs(s) < 1e-9 ? 1e-9 : s);
  return {rRad / s2 + loss, -z0 * cot};
}

cd Parallel(cd a, cd b) { return a * b / (a + b); }

const char* KindName(LoadKind k) {
  switch (k) {
    case LoadKind::Dummy: return "dummy";
    case LoadKind::Dipole: return "dipole";
    case LoadKind::EndFed: return "endfed";
    case LoadKind::Vertical: return "vertical";
    case LoadKind::Fixed: return "fixed";
  }
  return "dummy";
}

}  // namespace

cd LoadImpedance(const Load& load, double f) {
  const double k = 2 * kPi * f / kC;
  // The radius is floored at 0.01 mm and converted to metres, which keeps log(2h/a) finite.
  const double a = std::max(load.radiusMm, 0.01) / 1000.0;
  switch (load.kind) {
    case LoadKind::Dummy:
      return {load.resistanceOhm, 0.0};
    case LoadKind::Fixed:
      return {load.resistanceOhm, load.reactanceOhm};
    case LoadKind::Dipole: {
      // A real wire resonates a few percent shorter than its free-space half wave.
      double h = load.lengthM / 2 / 0.95;
      double z0 = 120.0 * (std::log(2 * h / a) - 1.0);
      return WireImpedance(k * h, DipoleRadiation(k * h), z0, load.lossOhm + 1.0);
    }
    case LoadKind::EndFed:
    case LoadKind::Vertical: {
      double l = load.lengthM / 0.95;
      // A monopole takes its whole length as x, half the dipole's line impedance factor and half
      // its radiation resistance, with no extra 1 ohm loss.
      double z0 = 60.0 * (std::log(2 * l / a) - 1.0);
      return WireImpedance(k * l, DipoleRadiation(k * l) / 2, z0, load.lossOhm);
    }
  }
  // Reached only by a kind outside the enum, and gives 50 ohm.
  return {kZ0, 0};
}

namespace {

// The coil's series loss is its reactance over qL. Side 2 puts the capacitor across the input,
// ahead of coil plus load; side 1 puts the coil ahead of the capacitor-and-load parallel. C = 0
// still keeps cStrayPf, so w * cf is nonzero while the stray capacitance is.
cd Through(cd zl, double f, int C, int L, int side, const Network& net) {
  if (side != 1 && side != 2) return zl;
  const double w = 2 * kPi * f;
  const double lh = net.InductanceUh(L) * 1e-6;
  const double cf = net.CapacitancePf(C) * 1e-12;
  const cd zL(w * lh / net.qL, w * lh);
  const cd zC(0.0, -1.0 / (w * cf));
  if (side == 2) return Parallel(zC, zL + zl);
  return zL + Parallel(zC, zl);
}

const Network& Nominal() {
  static const Network n;
  return n;
}

}  // namespace

Network::Network() {
  for (int k = 0; k < 9; ++k) {
    lBitUh[k] = kLStepUh * (1 << k);
    cBitPf[k] = kCStepPf * (1 << k);
  }
}

// Each set bit k adds lBitUh[k] and bits above 8 are ignored; nominally L = 5 gives 0.04 + 0.05 +
// 0.2 = 0.29 uH.
double Network::InductanceUh(int L) const {
  double v = lResidualUh;
  for (int k = 0; k < 9; ++k)
    if (L & (1 << k)) v += lBitUh[k];
  return v;
}

double Network::CapacitancePf(int C) const {
  double v = cStrayPf;
  for (int k = 0; k < 9; ++k)
    if (C & (1 << k)) v += cBitPf[k];
  return v;
}

Network Perturbed(uint32_t seed, double tolerance) {
  // The same seed and tolerance always give the same tuner, because the draws run L then C for
  // each bit, then stray, then Q.
  std::mt19937 rng(seed);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  Network n;
  for (int k = 0; k < 9; ++k) {
    n.lBitUh[k] *= 1 + uni(-tolerance, tolerance);
    n.cBitPf[k] *= 1 + uni(-tolerance, tolerance);
  }
  n.cStrayPf = uni(5.0, 20.0);
  n.qL = uni(50.0, 150.0);
  return n;
}

cd InputImpedance(const Load& load, double f, int C, int L, int side) {
  return Through(LoadImpedance(load, f), f, C, L, side, Nominal());
}

double SwrOfImpedance(cd z) {
  if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return kMaxSwr;
  // For g = 0.5 the SWR is 1.5 / 0.5 = 3. A non-finite input or g >= 1, as from a negative
  // resistance, yields kMaxSwr.
  double g = std::abs((z - kZ0) / (z + kZ0));
  if (!(g < 1.0)) return kMaxSwr;
  return std::min((1 + g) / (1 - g), kMaxSwr);
}

double Swr(const Load& load, double f, int C, int L, int side) {
  return SwrOfImpedance(InputImpedance(load, f, C, L, side));
}

double Swr(const Load& load, double f, int C, int L, int side, const Network& net) {
  return SwrOfImpedance(Through(LoadImpedance(load, f), f, C, L, side, net));
}

Best BestSwr(const Load& load, double f) { return BestSwr(load, f, Nominal()); }

Best BestSwr(const Load& load, double f, const Network& net) {
  const cd zl = LoadImpedance(load, f);
  const double w = 2 * kPi * f;
  // The parts' impedances once per setting, not once per pair.
  std::vector<cd> zL(512), zC(512);
  for (int k = 0; k < 512; ++k) {
    const double lh = net.InductanceUh(k) * 1e-6;
    zL[k] = cd(w * lh / net.qL, w * lh);
    zC[k] = cd(0.0, -1.0 / (w * net.CapacitancePf(k) * 1e-12));
  }
  Best best;
  // Starting from the bypass SWR means a network setting must beat it strictly. Ties keep the
  // first one found: lower C, then lower L, and side 1 before side 2.
  best.swr = SwrOfImpedance(zl);
  for (int C = 0; C < 512; ++C) {
    // For side 1 the capacitor-load parallel depends only on C, so it is hoisted out of the L
    // loop.
    const cd shunt = Parallel(zC[C], zl);
    for (int L = 0; L < 512; ++L) {
      double s = SwrOfImpedance(zL[L] + shunt);
      if (s < best.swr) best = {s, C, L, 1};
    }
  }
  for (int C = 0; C < 512; ++C)
    for (int L = 0; L < 512; ++L) {
      double s = SwrOfImpedance(Parallel(zC[C], zL[L] + zl));
      if (s < best.swr) best = {s, C, L, 2};
    }
  return best;
}

bool ParseLoad(const std::string& text, Load& out) {
  std::istringstream in(text);
  std::string kind;
  if (!(in >> kind)) return false;
  Load l;
  double a = 0, b = 0;
  // The second number is read only if the first parsed; any trailing text is ignored.
  bool hasA = static_cast<bool>(in >> a);
  bool hasB = hasA && static_cast<bool>(in >> b);
  if (kind == "dummy") {
    l.kind = LoadKind::Dummy;
    if (hasA) l.resistanceOhm = a;
    if (!(l.resistanceOhm > 0 && l.resistanceOhm < 1e5)) return false;
  } else if (kind == "fixed") {
    l.kind = LoadKind::Fixed;
    if (!hasB || !(a > 0 && a < 1e5) || !(std::fabs(b) < 1e5)) return false;
    l.resistanceOhm = a;
    l.reactanceOhm = b;
  } else if (kind == "dipole" || kind == "endfed" || kind == "vertical") {
    l.kind = kind == "dipole" ? LoadKind::Dipole : kind == "endfed" ? LoadKind::EndFed : LoadKind::Vertical;
    if (!hasA || !(a > 0.1 && a < 1000)) return false;
    l.lengthM = a;
    if (l.kind == LoadKind::Dipole) {
      if (hasB) l.radiusMm = b;
      if (!(l.radiusMm > 0.01 && l.radiusMm < 100)) return false;
    } else {
      // A missing loss defaults to 15 ohm for endfed and 10 ohm for vertical; dummy and dipole
      // defaults come from Load's initialisers.
      l.lossOhm = hasB ? b : (l.kind == LoadKind::EndFed ? 15.0 : 10.0);
      if (!(l.lossOhm >= 0 && l.lossOhm < 1000)) return false;
    }
  } else {
    return false;
  }
  // out is assigned only after every check passes, so a rejected text leaves it unchanged.
  out = l;
  return true;
}

std::string DescribeLoad(const Load& l) {
  char buf[96];
  switch (l.kind) {
    case LoadKind::Dummy:
      snprintf(buf, sizeof buf, "dummy %.1f", l.resistanceOhm);
      break;
    case LoadKind::Dipole:
      snprintf(buf, sizeof buf, "dipole %.2f %.2f", l.lengthM, l.radiusMm);
      break;
    case LoadKind::Fixed:
      snprintf(buf, sizeof buf, "fixed %.1f %.1f", l.resistanceOhm, l.reactanceOhm);
      break;
    default:
      snprintf(buf, sizeof buf, "%s %.2f %.1f", KindName(l.kind), l.lengthM, l.lossOhm);
      break;
  }
  return buf;
}

std::vector<Load> MakeLoadSet(uint32_t seed, int perKind) {
  std::mt19937 rng(seed);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  static const double kBandCentresHz[] = {1.9e6, 3.7e6, 7.1e6, 10.12e6, 14.2e6, 18.1e6, 21.2e6, 24.9e6, 28.5e6};
  std::vector<Load> out;
  // The set holds 1 + 3 * perKind loads: the dummy first, then a dipole, an end-fed wire and a
  // vertical on each pass.
  out.push_back(Load{});  // the 50-ohm dummy load
  for (int i = 0; i < perKind; ++i) {
    Load d;
    d.kind = LoadKind::Dipole;
    double f0 = kBandCentresHz[std::uniform_int_distribution<int>(0, 8)(rng)];
    // A 0.95 shortened half wave, spread by plus or minus 3 %: at 14.2 MHz, 0.95 * 10.56 m = 10.03
    // m before the spread.
    d.lengthM = 0.95 * kC / (2 * f0) * uni(0.97, 1.03);
    d.radiusMm = uni(0.5, 2.0);
    out.push_back(d);

    Load e;
    e.kind = LoadKind::EndFed;
    e.lengthM = uni(8.0, 42.0);
    e.lossOhm = uni(5.0, 30.0);
    out.push_back(e);

    Load v;
    v.kind = LoadKind::Vertical;
    v.lengthM = uni(2.0, 7.0);
    v.lossOhm = uni(5.0, 25.0);
    out.push_back(v);
  }
  return out;
}

std::vector<Load> MakeShortLoadSet(uint32_t seed, int perKind) {
  // The seed is remapped so the same seed draws a different sequence than MakeLoadSet.
  std::mt19937 rng(seed * 31u + 7u);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto monopole = [](double lengthM, double lossOhm) {
    Load l;
    l.kind = LoadKind::Vertical;
    l.lengthM = lengthM;
    l.lossOhm = lossOhm;
    return l;
  };
  std::vector<Load> out;
  for (int i = 0; i < perKind; ++i) {
    for (double f : {1.85e6, 3.65e6}) {
      const double wave = kC / f;
      // At 1.85 MHz a wave is 162 m, so a short vertical spans about 13 to 27.5 m.
      out.push_back(monopole(wave * uni(0.08, 0.17), uni(5.0, 25.0)));   // short vertical
      out.push_back(monopole(wave * uni(0.16, 0.22), uni(8.0, 20.0)));  // inverted L
    }
    out.push_back(monopole(uni(1.2, 2.7), uni(2.0, 10.0)));  // mobile whip
  }
  return out;
}

bool ElectricallyShort(const Load& load, double f) {
  if (load.kind != LoadKind::Vertical && load.kind != LoadKind::EndFed) return false;
  // The same 0.95 correction as LoadImpedance applies. A 20 m vertical at 3.65 MHz gives 21.05 m
  // against 0.25 * 82.1 = 20.5 m, so it is not short.
  return load.lengthM / 0.95 < 0.25 * kC / f;
}

}  // namespace tunermodel
