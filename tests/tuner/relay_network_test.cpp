// The relay board model: textbook matches at its labels, the strays that make it
// unlike an ideal network, its wiring of the sides, and seeded boards.
#include <gtest/gtest.h>

#include <cmath>

#include "relay_network.h"
#include "tuner_model.h"

namespace {

using relaynet::Parts;

TEST(RelayNetwork, MatchesAResistorLikeTheTextbookAndTheOtherSideWhenWiredTheOtherWay) {
  // 200 ohm at 7 MHz: series 86.6 ohm (1.97 uH), shunt 115.5 ohm (197 pF) across the
  // load. The residual coil and the stray capacitance take a few steps off each.
  Parts p = relaynet::Labelled();
  const std::complex<double> r200(200, 0);
  EXPECT_DOUBLE_EQ(relaynet::Swr(p, r200, 7e6, 100, 100, 0), 4.0) << "bypass";
  relaynet::Match m = relaynet::Best(p, r200, 7e6);
  EXPECT_EQ(m.side, 1);
  EXPECT_NEAR(m.L, (1.97 - 0.12) / relaynet::kLsbUh, 4);
  EXPECT_NEAR(m.C, (197 - 18) / relaynet::kLsbPf, 4);
  EXPECT_LT(m.swr, 1.1);
  EXPECT_DOUBLE_EQ(relaynet::Swr(p, r200, 7e6, m.C, m.L, m.side), m.swr);
  p.swappedSides = true;
  relaynet::Match s = relaynet::Best(p, r200, 7e6);
  EXPECT_EQ(s.side, 2);
  EXPECT_EQ(s.C, m.C);
  EXPECT_EQ(s.L, m.L);
  // A low load wants the capacitor at the transmitter's end.
  EXPECT_EQ(relaynet::Best(relaynet::Labelled(), {12.5, 0}, 14e6).side, 2);
}

TEST(RelayNetwork, LeadsAndLossesMakeTheBanksUnlikeTheirLabels) {
  const Parts p = relaynet::Labelled();
  const double full = 511 * relaynet::kLsbPf + p.strayPf;
  // Side 2 into an open load: the transmitter sees the capacitor bank alone.
  auto capacitancePf = [&](double hz) {
    const auto z = relaynet::Input(p, {1e12, 0}, hz, 511, 0, 2);
    return -1e12 / (2 * M_PI * hz * z.imag());
  };
  EXPECT_NEAR(capacitancePf(1.8e6), full, 0.05 * full);
  EXPECT_GT(capacitancePf(28e6), 1.2 * full) << "the largest capacitors near their series resonance";
  // The coils' loss: a matched 50 ohm load behind the whole coil bank on 3.6 MHz (about
  // j640 ohm with Q near 55 there) gains ohms of resistance, not milliohms.
  const auto z = relaynet::Input(p, {50, 0}, 3.6e6, 0, 511, 1);
  EXPECT_GT(z.real(), 55.0);
  EXPECT_LT(z.real(), 75.0);
}

TEST(RelayNetwork, ASettingThatBurnsThePowerInTheNetworkIsNoMatch) {
  // A half-wave end-fed wire on 6 m: the large coils above their self-resonance, in
  // series with the antenna's high impedance, and their loss alone looks near 50 ohm
  // to the transmitter.
  const Parts p = relaynet::Labelled();
  const std::complex<double> z(3767, -7155);
  EXPECT_LT(relaynet::Swr(p, z, 52e6, 7, 174, 1), 1.4);
  EXPECT_LT(relaynet::Delivered(p, z, 52e6, 7, 174, 1), 0.01);
  const relaynet::Match m = relaynet::Best(p, z, 52e6);
  EXPECT_GT(m.swr, 3.0);
  EXPECT_GE(relaynet::Delivered(p, z, 52e6, m.C, m.L, m.side), relaynet::kMinDelivered);
  // Matched into a resistor on 40 m nearly all of it reaches the load.
  const relaynet::Match r = relaynet::Best(p, {200, 0}, 7e6);
  EXPECT_GT(relaynet::Delivered(p, {200, 0}, 7e6, r.C, r.L, r.side), 0.9);
  EXPECT_EQ(relaynet::Delivered(p, z, 52e6, 7, 174, 0), 1.0) << "bypass";
}

TEST(RelayNetwork, SeededBoardsStayWithinTheirTolerance) {
  const Parts a = relaynet::Drawn(7, 0.08), b = relaynet::Drawn(7, 0.08), c = relaynet::Drawn(8, 0.08);
  const Parts n = relaynet::Labelled();
  bool differs = false;
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(a.coilUh[k], b.coilUh[k]);
    EXPECT_EQ(a.capPf[k], b.capPf[k]);
    EXPECT_LE(std::fabs(a.coilUh[k] / n.coilUh[k] - 1), 0.08);
    EXPECT_LE(std::fabs(a.capPf[k] / n.capPf[k] - 1), 0.08);
    differs = differs || a.coilUh[k] != c.coilUh[k];
  }
  EXPECT_TRUE(differs);
  EXPECT_NE(a.strayPf, n.strayPf);
  // The match of a drawn board is not where the labels put it, and its own best is good.
  const std::complex<double> r400(400, 0);
  const relaynet::Match atLabels = relaynet::Best(n, r400, 14e6);
  EXPECT_GT(relaynet::Swr(a, r400, 14e6, atLabels.C, atLabels.L, atLabels.side), atLabels.swr);
  EXPECT_LT(relaynet::Best(a, r400, 14e6).swr, 1.2);
}

TEST(ShortLoads, CapacitiveAndShortWhereTheyAreUsed) {
  const auto set = tunermodel::MakeShortLoadSet(5, 2);
  ASSERT_EQ(set.size(), 10u);
  for (const auto& l : set) {
    SCOPED_TRACE(tunermodel::DescribeLoad(l));
    EXPECT_TRUE(tunermodel::ElectricallyShort(l, 1.85e6));
    EXPECT_LT(tunermodel::LoadImpedance(l, 1.85e6).imag(), -20.0);
  }
  EXPECT_EQ(tunermodel::DescribeLoad(tunermodel::MakeShortLoadSet(5, 2)[3]), tunermodel::DescribeLoad(set[3]));
  tunermodel::Load dipole;
  ASSERT_TRUE(tunermodel::ParseLoad("dipole 40", dipole));
  EXPECT_FALSE(tunermodel::ElectricallyShort(dipole, 1.85e6));
  tunermodel::Load whip;
  ASSERT_TRUE(tunermodel::ParseLoad("vertical 2.4 5", whip));
  EXPECT_TRUE(tunermodel::ElectricallyShort(whip, 28.5e6));
  EXPECT_FALSE(tunermodel::ElectricallyShort(whip, 50e6));
}

}  // namespace
