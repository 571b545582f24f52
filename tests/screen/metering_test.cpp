#include <gtest/gtest.h>

#include <cmath>

#include "screen/grid.h"
#include "screen/metering.h"

TEST(CalcolaSWR, FollowsTheScaleTable) {
  const struct {
    float swr, pos;
  } cases[] = {{0.9f, 0},  {1.0f, 0},  {1.25f, 5.5f}, {2.5f, 25},  {10, 50},
               {55, 55},   {100, 60},  {150, 60},     {1e9f, 60},  {-3, 0}};
  for (auto c : cases) EXPECT_NEAR(CalcolaSWR(c.swr), c.pos, 1e-4) << c.swr;
  EXPECT_EQ(CalcolaSWR(NAN), 0);
}

TEST(Needle, TipsAtBothEndsAndMidScale) {
  // Zero and full scale lie mirrored about the pivot; mid scale points straight up.
  NeedleTip zero = NeedleTipFor(kLeftPivotX, NeedleAngle(0, 60));
  NeedleTip half = NeedleTipFor(kLeftPivotX, NeedleAngle(30, 60));
  NeedleTip full = NeedleTipFor(kLeftPivotX, NeedleAngle(60, 60));
  EXPECT_EQ(zero.x, 62);
  EXPECT_EQ(zero.y, 125);
  EXPECT_EQ(half.x, 209);  // the 15-pixel offset leans a hair to the left; truncated
  EXPECT_EQ(half.y, 74);
  EXPECT_EQ(full.x, 357);
  EXPECT_EQ(full.y, 125);
  // The 120 W scale puts 60 W where the 60 W scale puts 30 W.
  EXPECT_FLOAT_EQ(NeedleAngle(60, 120), NeedleAngle(30, 60));
  NeedleTip right = NeedleTipFor(kRightPivotX, NeedleAngle(0, 60));
  EXPECT_EQ(right.x - zero.x, kRightPivotX - kLeftPivotX);
}

TEST(Peak, HoldsDecaysThenAverages) {
  PeakSettings s;  // defaults: average 2, decrement 1.0 every second tick, hold 3000 ms
  PeakRecord p;
  FeedPeak(p, 50, s);
  EXPECT_EQ(p.value, 50);
  EXPECT_EQ(p.holdMs, 3000);
  // 40 ms ticks: a lower reading does not pull the peak while it holds, the decay does.
  float before = p.value;
  int ticks = 0;
  while (p.holdMs > 0) {
    FeedPeak(p, 10, s);
    AgePeak(p, 40, s);
    ++ticks;
  }
  EXPECT_EQ(ticks, 75);  // 3000 ms / 40 ms
  EXPECT_NEAR(before - p.value, 37, 1e-4);  // 1.0 every second tick
  // Hold over: weighted 2:1 average towards the live value, no more decay.
  float v = p.value;
  FeedPeak(p, 10, s);
  EXPECT_NEAR(p.value, (2 * v + 10) / 3, 1e-4);
  float w = p.value;
  AgePeak(p, 1000, s);
  EXPECT_EQ(p.value, w);
  // A higher value restarts the hold.
  FeedPeak(p, 40, s);
  EXPECT_EQ(p.value, 40);
  EXPECT_EQ(p.holdMs, 3000);
}

TEST(Peak, DecayStopsAtZeroAndLongTicksEndTheHold) {
  PeakSettings s;
  s.decrement = 5;
  s.decrementTicks = 0;  // every tick
  PeakRecord p;
  FeedPeak(p, 7, s);
  AgePeak(p, 10, s);
  EXPECT_EQ(p.value, 2);
  AgePeak(p, 10, s);
  EXPECT_EQ(p.value, 0);
  AgePeak(p, 100000, s);
  EXPECT_EQ(p.holdMs, 0);
  s.average = -1;  // a bad setting must not divide by zero
  FeedPeak(p, 0, s);
  EXPECT_TRUE(std::isfinite(p.value));
}

TEST(PowerText, WattsAndDbm) {
  EXPECT_EQ(PowerText(70, false), "70.0W");
  EXPECT_EQ(PowerText(0, false), "0.0W");
  EXPECT_EQ(PowerText(1, true), "30.0dBm");
  EXPECT_EQ(PowerText(0.0005, true), "---dBm");
  EXPECT_EQ(PowerText(0, true), "---dBm");
  EXPECT_EQ(PowerText(100, true), "50.0dBm");
  EXPECT_NEAR(ConvertW_to_dBm(0.001), 0, 1e-9);
}

TEST(FreqCaption, Ranges) {
  EXPECT_EQ(FreqCaptionText(7150000), "7.150MHz");
  EXPECT_EQ(FreqCaptionText(999999), "999.999kHz");
  EXPECT_EQ(FreqCaptionText(1000), "1.000kHz");
  EXPECT_EQ(FreqCaptionText(999), "999Hz");
  EXPECT_EQ(FreqCaptionText(0), "");
  EXPECT_EQ(FreqCaptionText(-5), "");
  EXPECT_EQ(FreqCaptionText(1000000), "1.000MHz");
}

TEST(Grid, GeometryAndPoints) {
  InitGrid();
  GridGeometry g = CurrentGrid();
  EXPECT_EQ(g.r_x, 43);
  EXPECT_EQ(g.r_y, 17);
  EXPECT_EQ(g.bound_right, 758);
  EXPECT_EQ(g.b_bottom, 230);
  PlotPoint lo = CalculatePoint(g, -100, 0, 0, -200);
  EXPECT_FLOAT_EQ(lo.x, 70);
  EXPECT_FLOAT_EQ(lo.y, 230);
  PlotPoint hi = CalculatePoint(g, -100, 0, 854, 50);
  EXPECT_FLOAT_EQ(hi.x, 70 + 688);
  EXPECT_FLOAT_EQ(hi.y, 60);
  PlotPoint mid = CalculatePoint(g, -100, 0, 427, -50);
  EXPECT_FLOAT_EQ(mid.y, 145);
  // Zero dB per division: no division by zero, the trace lies on the floor.
  EXPECT_FLOAT_EQ(CalculatePoint(g, -50, -50, 10, -20).y, 230);
  SetGridSpan(5);
  g = CurrentGrid();
  EXPECT_EQ(g.r_x, 86);
  EXPECT_EQ(g.xRangeEnd, 427);
  SetGridSpan(4);
  EXPECT_EQ(CurrentGrid().xRangeEnd, 854);
}
