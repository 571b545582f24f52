#pragma once
// A second RF model of a relay-switched L network, built from the parts of a real
// board rather than from ideal steps: nine coils in series, each shorted by a relay
// when it is not wanted, and nine capacitors, each switched across by a relay. It
// shares nothing with the other network model but the load impedances (the antennas),
// so a tuning search that does well on both does not owe it to one model's shape.
//
// What the parts do:
//  - coil k (label lsbUh * 2^k) has a winding capacitance of its own and a Q that
//    grows slowly with frequency (its fourth root); a shorted coil still leaves the contact
//    resistance and the relay's lead inductance in the chain, and an open contact has
//    a little capacitance across the coil;
//  - capacitor k (label lsbPf * 2^k) sits behind its relay's contact resistance and
//    lead inductance, so the large ones near the top of the bank come near their own
//    series resonance on the high bands; an open relay leaves a picofarad in series
//    with it;
//  - a residual inductance (wiring) in series with the coil bank, a stray capacitance
//    across the capacitor bank.
// Sides as the controller's word names them: 1 = the capacitor across the antenna end,
// the coils in series from the transmitter; 2 = the capacitor across the transmitter
// end; any other = bypass. A board wired the other way round (swappedSides) puts the
// capacitor at the other end for each side.
#include <complex>
#include <cstdint>

namespace relaynet {

struct Parts {
  double coilUh[9];      // coil k as built
  double coilSelfPf[9];  // its winding capacitance
  double capPf[9];       // capacitor k as built
  double residualUh;     // wiring in series with the coil bank
  double strayPf;        // board and relays across the capacitor bank
  double leadNh;         // each relay's lead, in series with its part or its short
  double contactOhm;     // one closed relay contact
  double openPf;         // across one open contact
  double coilQAt10MHz;   // the coils' Q at 10 MHz
  bool swappedSides = false;
};

inline constexpr double kLsbUh = 0.055;  // coil labels 0.055 .. 14.08 uH
inline constexpr double kLsbPf = 6.8;    // capacitor labels 6.8 .. 1741 pF

// The parts at their labels, with the board's typical strays.
Parts Labelled();
// One board: every coil and capacitor off its label by up to +-tolerance, the strays,
// the coils' Q and the contacts drawn within their usual spread, all from seed.
Parts Drawn(uint32_t seed, double tolerance);

// Impedance the transmitter sees with settings C, L (0..511) on side.
std::complex<double> Input(const Parts& p, std::complex<double> load, double hz, int C, int L, int side);
double Swr(const Parts& p, std::complex<double> load, double hz, int C, int L, int side);

// The share of the power into the network that reaches the load (1 in bypass).
double Delivered(const Parts& p, std::complex<double> load, double hz, int C, int L, int side);

struct Match {
  double swr = 100.0;
  int C = 0, L = 0, side = 0;  // side 0: bypass was best
};
// A setting that sends less than this share of the power to the load is no match,
// however low its SWR: on the highest bands, where the large coils are past their
// self-resonance, the coils' losses alone can look like 50 ohm.
inline constexpr double kMinDelivered = 0.5;
// Every setting on both sides and bypass, among those that deliver kMinDelivered.
Match Best(const Parts& p, std::complex<double> load, double hz);

}  // namespace relaynet
