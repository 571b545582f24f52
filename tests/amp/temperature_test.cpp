// Thermistor conversion, fan curve with hysteresis, alarm and warning, processor temperatures.
#include <gtest/gtest.h>

#include "amp/errors.h"
#include "amp/temperature.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// Drain empties cmdRing into a vector so each test can see which link states were queued. The
// tests cover the thermistor conversion and Fahrenheit, and searchPercentVentola's fan curve with
// hysteresis plus the processor fan. They also cover GestTemperatureFunction's warning, alarm and
// end codes, and reading processor temperatures through a helper.
std::vector<int> Drain(Works& w) {
  std::vector<int> out;
  int32_t s;
  while (w.cmdRing.pop(s)) out.push_back(s);
  return out;
}

TEST(CalcolaTemp, Table) {
  struct Case {
    uint16_t raw;
    float t;
  } cases[] = {{2048, 24.99f}, {4000, -10.0f}, {4095, -10.0f}, {0, 80.0f}, {1, 80.0f}, {300, 80.0f}, {600, 71.21f}};
  for (const auto& c : cases) EXPECT_NEAR(CalcolaTemp(c.raw), c.t, 0.01) << c.raw;
  // F = C * 9 / 5 + 32, so 100 gives 212 and -40 is the same on both scales.
  EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(100), 212);
  EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(-40), -40);
}

class Fans : public ::testing::Test {
 protected:
  void SetUp() override {
    w->initDone = 1;
    // Curve 0 runs 30 percent at 40 degrees and 60 percent at 50, and 30 counts as already sent.
    w->fanCurves[0] = {{40, 30}, {50, 60}};
    w->fanPercentSent = 30;
  }
  void At(double t) {
    w->temp1 = t;
    // temp2 is kept 5 degrees below temp1.
    w->temp2 = t - 5;
    w->fanSendPending = 0;  // as if the link had sent the last one
    searchPercentVentola(*w);
  }
  TempRoot root;
  TestWorks w;
};

TEST_F(Fans, CurveWithHysteresis) {
  struct Step {
    double t;
    int sent;      // fanPercentSent after the evaluation
    bool queued;
  } steps[] = {{51, 60, true}, {49, 60, false}, {48.9, 30, true}, {45, 30, false}, {30, 30, false}};
  for (const auto& s : steps) {
    At(s.t);
    EXPECT_EQ(w->fanPercentSent, s.sent) << s.t;
    auto q = Drain(*w);
    EXPECT_EQ(!q.empty() && q[0] == 23, s.queued) << s.t;
  }
}

TEST_F(Fans, NothingWhilePendingOrBeforeStartupEnds) {
  w->temp1 = 55;
  w->fanSendPending = 1;
  // A pending send blocks the evaluation, and so does initDone at 0.
  searchPercentVentola(*w);
  w->fanSendPending = 0;
  w->initDone = 0;
  searchPercentVentola(*w);
  EXPECT_TRUE(Drain(*w).empty());
}

TEST_F(Fans, ProcessorFanWhenTheHeatSinkFanIsOff) {
  // The heat-sink curve gives 0 at 30 degrees, so only the processor fan is judged.
  w->fanCurves[0] = {{0, 0}, {50, 60}};
  w->fanPercentSent = 0;
  w->cpuFanPercentSent = 0;
  w->cpuTemp = 81;
  At(30);
  // At 81 degrees state 41 is queued with 70 percent.
  EXPECT_EQ(Drain(*w), std::vector<int>{41});
  EXPECT_EQ(w->cpuFanPercent, 70);
  w->cpuTemp = 79.5;  // not below 80 - 1
  At(30);
  EXPECT_TRUE(Drain(*w).empty());
  w->cpuTemp = 78;
  At(30);
  // At 78 state 41 is queued again, and cpuFanPercentSent reads 0 afterwards.
  EXPECT_EQ(Drain(*w), std::vector<int>{41});
  EXPECT_EQ(w->cpuFanPercentSent, 0);
}

TEST(TempAlarm, WarningAlarmAndEnd) {
  TempRoot root;
  TestWorks w;
  FillErrorDescriptors(*w);
  w->errorsMuted = 0;
  // The arguments are alarm code 2, end code 0, warning code 23, the temperature and the limit 70;
  // 69.5, just under the limit, sets only the warning.
  GestTemperatureFunction(*w, 2, 0, 23, 69.5f, 70);
  EXPECT_EQ(ExistError(*w, 23), 1);
  EXPECT_TRUE(Drain(*w).empty());
  // Over 70 the alarm replaces the warning and queues states 18, 16 and 19.
  GestTemperatureFunction(*w, 2, 0, 23, 70.1f, 70);
  EXPECT_EQ(ExistError(*w, 2), 1);
  EXPECT_EQ(ExistError(*w, 23), 0);
  EXPECT_EQ(Drain(*w), (std::vector<int>{18, 16, 19})) << "protection on, attenuator 3, AB0";
  GestTemperatureFunction(*w, 2, 0, 23, 70.5f, 70);
  EXPECT_TRUE(Drain(*w).empty()) << "already in alarm";
  GestTemperatureFunction(*w, 2, 0, 23, 69.5f, 70);
  EXPECT_EQ(ExistError(*w, 2), 1) << "inside the hysteresis the alarm stays";
  // 68.9 ends the alarm: code 2 goes, code 0 is added and state 20 is queued.
  GestTemperatureFunction(*w, 2, 0, 23, 68.9f, 70);
  EXPECT_EQ(ExistError(*w, 2), 0);
  EXPECT_EQ(ExistError(*w, 0), 1);
  EXPECT_EQ(Drain(*w), std::vector<int>{20});
  // Muted: nothing judged.
  w->errorsMuted = 1;
  GestTemperatureFunction(*w, 22, 21, 24, 90, 80);
  EXPECT_EQ(ExistError(*w, 22), 0);
}

TEST(CpuTemp, ParsesHelperOutputAndSurvivesAMissingHelper) {
  TempRoot root;
  TestWorks w;
  float a = 0, b = 0;
  // The first line is a plain number and the second a temp= value ending in 'C; each fills one
  // output.
  EXPECT_TRUE(ParseCpuTempOutput("47.2\ntemp=51.0'C\n", a, b));
  EXPECT_FLOAT_EQ(a, 47.2f);
  EXPECT_FLOAT_EQ(b, 51.0f);
  EXPECT_FALSE(ParseCpuTempOutput("", a, b));
  EXPECT_FALSE(ParseCpuTempOutput("abc\n", a, b));
  EXPECT_FALSE(ParseCpuTempOutput("40\nx\n", a, b));

  // The runner answers the my_temp helper with exit status 0 and this text.
  root.runner().SetAnswer("my_temp", 0, "44.5\ntemp=48.5'C\n");
  EXPECT_TRUE(ReadCPUTemp(*w));
  EXPECT_DOUBLE_EQ(w->cpuTemp, 44.5);
  root.runner().SetAnswer("my_temp", -1, "");
  root.runner().ClearAnswers();  // nothing answers: the helper is not installed
  // With no answer, ReadCPUTemp fails and leaves both temperatures as they were.
  EXPECT_FALSE(ReadCPUTemp(*w));
  EXPECT_DOUBLE_EQ(w->cpuTemp, 44.5) << "last values kept";
  EXPECT_DOUBLE_EQ(w->cpuTemp2, 48.5);
}

}  // namespace
