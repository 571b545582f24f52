#pragma once
// RF model of the amplifier's antenna tuner and of the antennas behind it, for the
// amplifier emulator and the tuning benchmark. Self-contained: it knows only C and L
// settings (0..511) and the network side, never the controller's tune word.
//
// The network is an L network of a switched inductor and a switched capacitor, each
// a binary-weighted bank of 9 relays:
//   L = kLResidualUh + L * kLStepUh      (0.04 .. 25.59 uH, inductor Q = kQL)
//   C = kCStrayPf   + C * kCStepPf      (10 .. 3076 pF, lossless)
// Sides: 1 = side B, inductor in series from the transmitter and the capacitor across
// the antenna side (lowers a high load resistance to 50 ohm); 2 = side A, capacitor
// across the transmitter side, then the inductor in series to the antenna (raises a low
// one); anything else = bypass (the load straight through).
//
// Loads are complex impedances over frequency:
//   dummy     a resistor (50 ohm by default)
//   dipole    centre-fed wire dipole of a given total length (resonant on one band,
//             used on all of them)
//   endfed    end-fed wire against a counterpoise, with a loss resistance
//   vertical  short vertical monopole over ground, with a ground-loss resistance
//   fixed     a fixed complex impedance R + jX at every frequency (test loads)
// The wire antennas use the transmission-line approximation
//   Z = R(x) / sin^2(x) - j Z0 cot(x),  x = electrical length of the (half) radiator,
// with the radiation resistance R at the current maximum interpolated through its
// known values (73 ohm at a half wave, about 200 ohm at a full wave for a dipole; half
// of that for a monopole) and sin^2 floored so the full-wave resistance stays near
// 10 kilo-ohm, as measured on real wires.
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tunermodel {

inline constexpr double kLStepUh = 0.05;
inline constexpr double kLResidualUh = 0.04;
inline constexpr double kCStepPf = 6.0;
inline constexpr double kCStrayPf = 10.0;
inline constexpr double kQL = 100.0;
inline constexpr double kZ0 = 50.0;
inline constexpr double kMaxSwr = 100.0;

enum class LoadKind { Dummy, Dipole, EndFed, Vertical, Fixed };

struct Load {
  LoadKind kind = LoadKind::Dummy;
  double resistanceOhm = 50.0;  // dummy, fixed
  double reactanceOhm = 0.0;    // fixed
  double lengthM = 0.0;         // dipole: total length; endfed / vertical: radiator
  double radiusMm = 1.0;        // wire radius
  double lossOhm = 0.0;         // series loss (conductor, ground, counterpoise)
};

// The parts of one tuner. The defaults are the nominal network above; a real tuner's
// relays switch parts that differ from it (see Perturbed).
struct Network {
  double lBitUh[9], cBitPf[9];  // value switched in by each relay, bit 0 first
  double lResidualUh = kLResidualUh, cStrayPf = kCStrayPf, qL = kQL;
  Network();
  double InductanceUh(int L) const;
  double CapacitancePf(int C) const;
};
// A tuner whose every relay part is off by up to +-tolerance (0.10 = 10 %), with a
// stray capacitance of 5..20 pF and a coil Q of 50..150, drawn from seed.
Network Perturbed(uint32_t seed, double tolerance);

std::complex<double> LoadImpedance(const Load& load, double freqHz);
// Impedance the transmitter sees through the network.
std::complex<double> InputImpedance(const Load& load, double freqHz, int C, int L, int side);
// SWR of an impedance against 50 ohm, from the reflection coefficient; limited to 100.
double SwrOfImpedance(std::complex<double> z);
double Swr(const Load& load, double freqHz, int C, int L, int side);
double Swr(const Load& load, double freqHz, int C, int L, int side, const Network& net);

struct Best {
  double swr = kMaxSwr;
  int C = 0, L = 0, side = 0;  // side 0 = bypass was best
};
// Exhaustive search over C, L (0..511), both sides and bypass.
Best BestSwr(const Load& load, double freqHz);
Best BestSwr(const Load& load, double freqHz, const Network& net);

// Text form, for the simulator's settings and for reports:
//   "dummy [R]", "dipole LENGTH_M [RADIUS_MM]", "endfed LENGTH_M [LOSS_OHM]",
//   "vertical LENGTH_M [LOSS_OHM]", "fixed R X". Returns false (load unchanged) on bad
//   text.
bool ParseLoad(const std::string& text, Load& load);
std::string DescribeLoad(const Load& load);

// Seeded loads an operator meets: a dummy load, dipoles cut for a random band,
// end-fed wires of random length, short verticals. perKind of each (one dummy).
std::vector<Load> MakeLoadSet(uint32_t seed, int perKind);

// Seeded electrically short loads, the large reactances of the low bands: verticals of
// 0.08 .. 0.17 wavelength on 160 and 80 m, inverted L's (taken as a monopole of their
// whole wire, a little short of a quarter wave) on 160 and 80 m, and mobile whips of
// 1.2 .. 2.7 m against a car body. perKind of each of the five.
std::vector<Load> MakeShortLoadSet(uint32_t seed, int perKind);
// True where a monopole load is shorter than a quarter wave at freqHz (its reactance
// is capacitive there); false for other kinds.
bool ElectricallyShort(const Load& load, double freqHz);

}  // namespace tunermodel
