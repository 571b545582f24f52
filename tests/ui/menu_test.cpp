/*
 * Tests the parameter menu table built by InitMenuNova and the value text LoadParameterMenu writes
 * for each item. They also cover how the LAN address items pick the editing cursor, how addresses
 * are split into octets and joined back, and two system-info helpers for the supply voltage and
 * the date text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/works_fixture.h"
#include "ui/lan_params.h"
#include "ui/menu.h"
#include "core/config_files.h"
#include "ui/system_info.h"

namespace {
// The buffer starts as "untouched", so a test can tell an item that wrote nothing from one that
// wrote a value.
std::string Value(Works& w, int item, int sub = 0) {
  char b[64] = "untouched";
  LoadParameterMenu(w, b, sizeof b, item, sub);
  return b;
}
}  // namespace

TEST(Menu, TableAndNeighbours) {
  TestWorks w;
  InitMenuNova(*w);
  EXPECT_EQ(w->menuCount, 31);
  EXPECT_STREQ(menuPar[0].subs[0].label, "Max Banks Number");
  EXPECT_STREQ(menuPar[30].subs[0].label, "Turn Off Hardware");
  EXPECT_EQ(menuPar[11].id, 24u);
  // NextMenuItem and PrevMenuItem step through table positions while the ids skip numbers.
  EXPECT_EQ(menuPar[NextMenuItem(10)].id, 24u);  // numbers, not indexes
  EXPECT_EQ(menuPar[NextMenuItem(11)].id, 30u);
  // From the last position, 30, stepping forward wraps to 0, and stepping back from 0 wraps to 30.
  EXPECT_EQ(NextMenuItem(30), 0);
  EXPECT_EQ(PrevMenuItem(0), 30);
  int addresses = 0;
  for (const auto& m : menuPar) {
    EXPECT_EQ(m.subCount, 1);
    EXPECT_EQ(m.subs[0].readOnly, 0);
    addresses += m.subs[0].isAddress;
  }
  // Exactly four items are address items, and position 18 is one of them.
  EXPECT_EQ(addresses, 4);
  EXPECT_EQ(menuPar[18].subs[0].isAddress, 1);
  // Every label shows whole, the longest ones included.
  EXPECT_STREQ(menuPar[28].subs[0].label, "Software Update (UI)");
  EXPECT_STREQ(menuPar[5].group, "PEAK POWER METER");
}

TEST(Menu, ValueTextsOfEveryKind) {
  TestWorks w;
  InitMenuNova(*w);
  w->bankCount = 5;
  w->rxFilterMenu = 1;
  w->remoteMode = 1;
  TIME_LONG_PRESS = 0.5;
  w->saveScreenIdx = 4;
  w->enablePwrPeak = 1;
  TimerPeakSec = 3000;
  w->autoTuneMode = 3;
  w->attenuatorTune = 3;
  w->SWRescAutoTune = 1.5;
  w->autoTuneMaxCicli = 2;
  w->atuInstalled = -1;
  w->powerUnits = 1;
  w->tempMode = 1;
  w->RefLevelPlot = -20;
  w->RefPosPlot = 10;
  w->PointDivPlot = 10;
  w->OffsetPlot = -2.5;
  w->MaxTemperature = 70;
  w->MaxTemperature2 = 80.5;
  w->fanMode = 0;
  w->FreqPeriodTime = 10;
  w->factoryDefaultArmed = 0;
  w->serviceFlags = 0x0A;
  w->powerOffArmed = 0;
  const struct {
    int item;
    const char* text;
  } cases[] = {
      {0, "5"},          {1, "ON"},        {2, "Remote"},   {3, "0.5sec"},     {4, "60min"},
      {5, "ON"},         {6, "3000ms"},    {7, "ON"},       {8, "5dB"},        {9, "1.50"},
      {10, "15sec"},     {11, "No"},       {12, "dBm"},     {13, "Fahrenheit"}, {14, "-20dBm"},
      {15, "10"},        {16, "10"},       {17, "-2.50dBm"}, {22, "70.00\xC2\xB0""C"},
      {23, "80.50\xC2\xB0""C"}, {24, "Hi Perf"}, {25, "10ms"}, {26, "No Default"}, {27, "ON"},
      {28, "ON"},        {29, "OFF"},      {30, "OFF"},
  };
  // Items 18 to 21, the address items, are left to the next test.
  for (auto c : cases) EXPECT_EQ(Value(*w, c.item), c.text) << "item " << c.item;

  // Sub-entry other than 0 leaves the switch items untouched; bad indexes too.
  for (int item : {2, 4, 5, 12, 13, 26, 27, 28, 29}) EXPECT_EQ(Value(*w, item, 1), "untouched") << item;
  // Selector values outside their range (fan mode 7, screen index 9, cycle count -1) write
  // nothing. So do items 31 and -1, which lie outside the 31-entry table.
  w->fanMode = 7;
  EXPECT_EQ(Value(*w, 24), "untouched");
  w->saveScreenIdx = 9;
  EXPECT_EQ(Value(*w, 4), "untouched");
  w->autoTuneMaxCicli = -1;
  EXPECT_EQ(Value(*w, 10), "untouched");
  EXPECT_EQ(Value(*w, 31), "untouched");
  EXPECT_EQ(Value(*w, -1), "untouched");

  // A tiny buffer is never overrun.
  char small[4];
  // A 4-byte buffer gets "Fah" from "Fahrenheit" plus the terminator.
  LoadParameterMenu(*w, small, sizeof small, 13, 0);
  EXPECT_STREQ(small, "Fah");
}

TEST(Menu, AddressItemsFollowTheOctetsAndSelectTheCursor) {
  TestWorks w;
  w->menuItem = 20;
  uint8_t o[4];
  ASSERT_TRUE(SplitAddr("192.168.1.10", o));
  for (int i = 0; i < 4; ++i) Gateway.octets[i] = o[i];
  // Item 20 is the highlighted one. Loading it formats the Gateway octets and sets LAN_sel to 2,
  // whose cursor is CntGateway.
  EXPECT_EQ(Value(*w, 20), "192.168.1.10");
  EXPECT_EQ(LAN_sel, 2);
  EXPECT_EQ(&LanCursorAt(LAN_sel), &CntGateway);
  Gateway.octets[3] = 77;  // the editor changed an octet
  EXPECT_EQ(Value(*w, 20), "192.168.1.77");
  // Loading also rewrites Gateway.text from the current octets.
  EXPECT_EQ(Gateway.text.get(), "192.168.1.77");
  // The strip paints the neighbours too; only the highlighted item selects.
  EXPECT_EQ(Value(*w, 21).substr(0, 2), "0.");
  EXPECT_EQ(Value(*w, 19).substr(0, 2), "0.");
  EXPECT_EQ(LAN_sel, 2);
}

TEST(LanAddress, SplitBothWays) {
  uint8_t o[4] = {9, 9, 9, 9};
  char b[20];
  uint8_t a[4] = {192, 168, 1, 10};
  SplitAddrInv(b, sizeof b, a);
  EXPECT_STREQ(b, "192.168.1.10");
  // Each field is clamped to 0..255: "300" becomes 255 and "-4" becomes 0.
  EXPECT_TRUE(SplitAddr("10.0.300.-4", o));
  EXPECT_EQ(o[0], 10);
  EXPECT_EQ(o[2], 255);
  EXPECT_EQ(o[3], 0);
  EXPECT_TRUE(SplitAddr("7", o));  // missing fields are zero
  EXPECT_EQ(o[0], 7);
  EXPECT_EQ(o[1], 0);
  uint8_t keep[4] = {1, 2, 3, 4};
  // When parsing fails, either from five fields or from a null text, it returns false and leaves
  // the output array as it was.
  EXPECT_FALSE(SplitAddr("1.2.3.4.5", keep));  // five fields refused
  EXPECT_EQ(keep[3], 4);
  EXPECT_FALSE(SplitAddr(nullptr, keep));
}

TEST(SystemInfo, VoltageAndDate) {
  TestWorks w;
  w->ampType = '0';
  EXPECT_NEAR(CalvTensVadcAmp(*w, 255), 3.3 * 118 / 18, 1e-4);
  // Raw 0x1FF gives the same voltage as 255 because only its low byte 0xFF is used.
  EXPECT_NEAR(CalvTensVadcAmp(*w, 0x1FF), 3.3 * 118 / 18, 1e-4);  // only the low byte counts
  w->ampType = '1';
  EXPECT_NEAR(CalvTensVadcAmp(*w, 100), 100 * 3.3 * 348 / 255 / 18, 1e-4);
  // Setting TZ to UTC fixes the zone, so 365 days after the epoch formats as "1971-01-01 00:00:00"
  // on any host.
  setenv("TZ", "UTC", 1);
  tzset();
  char b[32];
  FormatDataOra(86400 * 365, b, sizeof b);
  EXPECT_STREQ(b, "1971-01-01 00:00:00");
  ReadDataOra(*w);
  // The clock text has 19 characters, the same length as the date text FormatDataOra produced
  // above.
  EXPECT_EQ(w->clockText.get().size(), 19u);
}
