/*
 * Checks the RF model the tuner tests run against: SWR computed from an impedance, and the bypass
 * and L-network settings of the best match compared with textbook values. It also covers the
 * impedance of dipoles and verticals as the frequency moves off resonance, parsing and describing
 * loads, and loads built from a seed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tuner_model.h"

using namespace tunermodel;

namespace {

TEST(TunerModel, SwrFromTheReflectionCoefficient) {
  EXPECT_DOUBLE_EQ(SwrOfImpedance({50, 0}), 1.0);
  EXPECT_NEAR(SwrOfImpedance({100, 0}), 2.0, 1e-12);
  EXPECT_NEAR(SwrOfImpedance({25, 0}), 2.0, 1e-12);
  // Gamma = j50 / (100 + j50) has magnitude 0.447, so SWR = 1.447 / 0.553 = 2.618.
  EXPECT_NEAR(SwrOfImpedance({50, 50}), 2.618, 1e-3);
  // A pure reactance has magnitude 1 and an infinite SWR, which comes back as kMaxSwr, as a NaN
  // does.
  EXPECT_DOUBLE_EQ(SwrOfImpedance({0, 100}), kMaxSwr);
  EXPECT_DOUBLE_EQ(SwrOfImpedance({NAN, 0}), kMaxSwr);
}

TEST(TunerModel, BypassPassesTheLoadAndTheNetworkMatchesByTheTextbook) {
  Load r200;
  ASSERT_TRUE(ParseLoad("dummy 200", r200));
  // Mode 3 passes the 200 ohm load straight through, and 200 / 50 gives SWR 4.
  EXPECT_NEAR(Swr(r200, 7e6, 100, 100, 3), 4.0, 1e-9);
  // L network for 200 ohm at 7 MHz: Q = sqrt(3), series 86.6 ohm (1.97 uH),
  // shunt across the load 115.5 ohm (197 pF): L 38.6 and C 31.2 steps on side B.
  Best b = BestSwr(r200, 7e6);
  EXPECT_EQ(b.side, 1);
  EXPECT_NEAR(b.L, 39, 2);
  EXPECT_NEAR(b.C, 31, 2);
  EXPECT_LT(b.swr, 1.1);
  // The SWR that BestSwr reports must be exactly the one Swr gives at the same C, L and side.
  EXPECT_NEAR(Swr(r200, 7e6, b.C, b.L, b.side), b.swr, 1e-12);
  // A low resistance needs the other side.
  Load r12;
  ASSERT_TRUE(ParseLoad("dummy 12.5", r12));
  EXPECT_EQ(BestSwr(r12, 14e6).side, 2);
}

TEST(TunerModel, WireAntennasBehaveLikeWires) {
  Load dip;
  ASSERT_TRUE(ParseLoad("dipole 20.1 1.0", dip));  // cut for 40 m
  auto z = LoadImpedance(dip, 7.09e6);
  EXPECT_NEAR(z.real(), 74, 10);
  EXPECT_LT(std::abs(z.imag()), 30);
  EXPECT_LT(LoadImpedance(dip, 3.6e6).imag(), -500) << "short on 80 m: capacitive";
  EXPECT_GT(LoadImpedance(dip, 14.1e6).real(), 1000) << "a full wave on 20 m: high";
  Load v;
  ASSERT_TRUE(ParseLoad("vertical 3 10", v));
  EXPECT_LT(LoadImpedance(v, 1.9e6).imag(), -2000);
  EXPECT_GT(BestSwr(v, 1.9e6).swr, 3.0) << "the network cannot load a 3 m whip on 160 m";
}

TEST(TunerModel, TextFormAndSeededSets) {
  Load l;
  // An empty string is rejected, and so are an unknown kind, a missing or negative length, a zero
  // resistance, a negative second value and a NaN.
  for (const char* bad : {"", "coil 3", "dipole", "dipole -2", "dummy 0", "endfed 10 -1", "vertical nan"})
    EXPECT_FALSE(ParseLoad(bad, l)) << bad;
  for (const auto& load : MakeLoadSet(3, 4)) {
    Load back;
    ASSERT_TRUE(ParseLoad(DescribeLoad(load), back)) << DescribeLoad(load);
    EXPECT_EQ(DescribeLoad(back), DescribeLoad(load));
  }
  // The same seed gives the same ten loads, and a different seed gives a different second load.
  auto a = MakeLoadSet(11, 3), b = MakeLoadSet(11, 3), c = MakeLoadSet(12, 3);
  ASSERT_EQ(a.size(), 10u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(DescribeLoad(a[i]), DescribeLoad(b[i]));
  EXPECT_NE(DescribeLoad(a[1]), DescribeLoad(c[1]));
}

}  // namespace
