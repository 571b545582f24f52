#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "amp/command_table.h"
#include "platform/clock.h"
#include "platform/log.h"

#include "core/setup.h"
#include "tuner/autotune.h"
#include "tuner/band_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_word.h"
#include "tuner/tuning_controls.h"
#include "tuner_fixture.h"

namespace {

using V = std::vector<int>;

class ControlsTest : public TunerTest {
 protected:
  ControlsTest() {
    InitTabAntenna(w, 0);
    BandRow& r = w.bandTable[3];  // 40m
    r.ampEnable = 1;
    r.antenna = 2;
    r.atuBypass = 0;
    r.attenuator = 2;
    r.drivePower = 4.5f;
    w.frequency = 7100000;
    w.antennaIndex = 0;
    w.attenuatorIndex = 0;
    w.ampBypassed = 1;
  }
};

TEST_F(ControlsTest, BandEntryAppliesTheRow) {
  GestioneAntennaAutomatica(w);
  EXPECT_EQ(w.currentBand, 3);
  EXPECT_EQ(w.antennaIndex, 1);
  // antenna, cleared word (no tune stored), leave bypass, attenuator
  EXPECT_EQ(Queued(), (V{7, 40, 19, 14}));
  EXPECT_EQ(w.attenuatorIndex, 2);
  EXPECT_EQ(w.attenuatorSelect, 2);
  EXPECT_EQ(w.drivePowerMilliwatt, 4500);
  EXPECT_EQ(w.drivePowerFlags & 1, 1);

  // Same row again with a stored tune: recall only, nothing else changes.
  SaveTuneValsuTabRam(w, TuneMemEntry{1, 1, 5, 5}, AtuIdxSearch(7100000), 1);
  w.ampBypassed = 0;
  w.drivePowerFlags = 0;
  GestioneAntennaAutomatica(w);
  EXPECT_EQ(Queued(), (V{27}));
  EXPECT_EQ(w.drivePowerFlags, 0);

  // ATU bypassed on the band, amplifier not enabled.
  w.bandTable[3].atuBypass = 1;
  w.bandTable[3].ampEnable = 0;
  GestioneAntennaAutomatica(w);
  EXPECT_EQ(Queued(), (V{39, 20}));

  // Drive power below a tenth: nothing to send.
  w.bandTable[3].ampEnable = 1;
  w.bandTable[3].drivePower = 0.05f;
  w.drivePowerMilliwatt = 0;
  GestioneAntennaAutomatica(w);
  EXPECT_EQ(w.drivePowerMilliwatt, 0);

  w.frequency = 60000000;
  Queued();
  GestioneAntennaAutomatica(w);
  EXPECT_EQ(w.currentBand, 100);
  EXPECT_TRUE(Queued().empty());
}

TEST_F(ControlsTest, LoadTuneValWaitsForTheTuneAndChoosesBypassOrClear) {
  GestioneLoadTuneVal(w, 0);
  GestioneLoadTuneVal(w, 1);
  w.tuneState = 1;
  GestioneLoadTuneVal(w, 1);
  EXPECT_EQ(Queued(), (V{39, 40}));
}

TEST_F(ControlsTest, ThresholdsFollowTheConfigurationRow) {
  auto row = [](uint32_t start) {
    ConfigRow r;
    r.start = start;
    r.kIn = 1e-4f;
    r.kFwd = 1e-4f;
    r.kRefl = 1e-4f;
    r.thPwIn = 100;     // sqrt(1e6) = 1000
    r.thFwd = 1e6f;     // limited to 4095
    r.thRefl = 1;       // 100
    r.thCurrent = 7.025f;  // 2048
    return r;
  };
  // No rows: defaults, once.
  w.thresholdBand = -1;
  SearchCambioSoglie_TS(w);
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(Queued(), (V{22}));
  EXPECT_EQ(w.thresholds[kThInput], 4095);
  EXPECT_EQ(w.thresholds[kThForward], 4095);
  EXPECT_EQ(w.thresholds[kThReflected], 1500);
  EXPECT_EQ(w.thresholds[kThCurrent], 3700);

  w.configRows = {row(7000000), row(10000000), row(14000000)};
  w.thresholdBand = -1;
  w.frequency = 7100000;
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(w.thresholds[kThInput], 1000);
  EXPECT_EQ(w.thresholds[kThForward], 4095);
  EXPECT_EQ(w.thresholds[kThReflected], 100);
  EXPECT_EQ(w.thresholds[kThCurrent], 2048);
  w.frequency = 7200000;  // same row: nothing re-sent
  SearchCambioSoglie_TS(w);
  w.frequency = 10100000;
  SearchCambioSoglie_TS(w);
  w.frequency = 14100000;  // the last row only closes the range
  SearchCambioSoglie_TS(w);
  EXPECT_EQ(Queued(), (V{22, 22}));
  EXPECT_EQ(w.thresholdBand, 1);
}

// The band search stores a new threshold set while the link thread builds "TS" from
// it: every command must carry one whole set, never some values of each.
TEST_F(ControlsTest, ThresholdCommandNeverMixesTwoSets) {
  auto row = [](uint32_t start, float scale) {
    ConfigRow r;
    r.start = start;
    r.kIn = r.kFwd = r.kRefl = 1e-4f;
    r.thPwIn = r.thFwd = r.thRefl = scale * scale;  // 100 * scale
    r.thCurrent = scale * scale * 14.05f / 4096.0f * 100.0f;  // about 100 * scale * scale
    return r;
  };
  w.configRows = {row(7000000, 1), row(10000000, 2), row(14000000, 1)};
  BuiltCommand first;
  ASSERT_TRUE(BuildCommand(w, 22, first));
  const std::string setA = "TS0100010001000100;", setB = "TS0200020002000400;";
  std::atomic<bool> stop{false};
  std::thread search([&] {
    for (int i = 0; !stop; ++i) {
      w.frequency = i % 2 ? 10100000 : 7100000;
      SearchCambioSoglie_TS(w);
      w.cmdRing.clear();
    }
  });
  int mixed = 0, a = 0, b = 0;
  // Bounded by time too: a torn read is rare on a busy machine, so look long enough.
  const int64_t end = platform::NowMs() + 1500;
  for (int i = 0; i < 2000000 && !mixed && (i < 1000 || platform::NowMs() < end); ++i) {
    BuiltCommand c;
    ASSERT_TRUE(BuildCommand(w, 22, c));
    if (c.payload == setA) ++a;
    else if (c.payload == setB) ++b;
    else if (c.payload != first.payload) ++mixed, ADD_FAILURE() << "mixed set " << c.payload;
  }
  stop = true;
  search.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0) << "the search never alternated";
  platform::ClearCapture();
}

TEST_F(ControlsTest, InterfaceSelectsTheTransceiverLink) {
  w.interfaceType = 2;
  w.setup->set(setuppos::SerialThread, '1');
  SetModeWorkIDX(w);
  EXPECT_EQ(w.setup->at(setuppos::SerialThread), '0');
  EXPECT_EQ(w.setup->at(setuppos::CatSerialThread), '1');
  EXPECT_EQ(g_hookLog.deleted, (V{8}));
  w.interfaceType = 1;
  SetModeWorkIDX(w);
  EXPECT_EQ(w.setup->at(setuppos::SerialThread), '1');
  EXPECT_EQ(w.setup->at(setuppos::CatSerialThread), '0');
  w.interfaceType = 3;
  SetModeWorkIDX(w);
  EXPECT_EQ(w.setup->at(setuppos::SerialThread), '0');
  EXPECT_EQ(w.setup->at(setuppos::RigNetThread), '1');
  w.interfaceType = 0;
  SetModeWorkIDX(w);
  EXPECT_EQ(w.setup->at(setuppos::SerialThread), '0');
  EXPECT_EQ(w.setup->at(setuppos::CatSerialThread), '0');
  EXPECT_EQ(w.setup->at(setuppos::RigNetThread), '0');
  EXPECT_EQ(Queued(), (V{35, 35, 35, 35}));
}

TEST_F(ControlsTest, TuneKey) {
  w.atuBypassed = 0;
  w.autoTuneMode = 0;
  GoTune(w);
  EXPECT_EQ(w.tuneState, 0);
  EXPECT_EQ(w.noticeFlags & kNoticeTuneNotEnabled, kNoticeTuneNotEnabled);

  w.autoTuneMode = 1;
  w.atuInstalled = -128;  // no tuner fitted
  GoTune(w);
  EXPECT_EQ(w.tuneState, 0);

  w.atuInstalled = 1;
  w.interfaceType = 1;
  w.handshake = kHsCarrierOn;
  Queued();
  GoTune(w);
  EXPECT_EQ(w.tuneState, 1);
  EXPECT_EQ(w.handshake, kHsTuneKey);
  EXPECT_EQ(Queued(), (V{18, 15, 22, 13, 17}));
  EXPECT_EQ(w.thresholds[kThInput], 4095);
  EXPECT_EQ(w.cmdBurst, 1);

  GoTune(w);  // a second press ends it without saving
  EXPECT_EQ(w.tuneState, 0);
  EXPECT_EQ(w.handshake & kHsSendRx, kHsSendRx);
  EXPECT_EQ(w.thresholdBand, -1);
  EXPECT_EQ(Queued(), (V{14}));
  EXPECT_TRUE(g_hookLog.added.empty()) << "nothing measured: no SWR error";

  w.handshake = kHsRxSent;  // still waiting after "RX;"
  GoTune(w);
  EXPECT_EQ(w.tuneState, 0);
}

TEST_F(ControlsTest, ManualKeys) {
  w.tuneValue = EncodeMode(EncodeL(EncodeC(0, 511), 0), 1);
  ReadTnePar(w);
  TuneCUp(w);   // at the top: nothing
  TuneLDown(w); // at the bottom: nothing
  EXPECT_TRUE(Queued().empty());
  TuneCDown(w);
  TuneLUp(w);
  EXPECT_EQ(DecodeCapacitaFromTuneval(w.tuneValue), 510);
  EXPECT_EQ(DecodeInduttanzaFromTuneval(w.tuneValue), 1);
  EXPECT_EQ(Queued(), (V{11, 11}));

  const std::pair<int, int> steps[] = {{3, 1}, {0, 1}, {1, 2}, {2, 3}};
  for (auto [from, to] : steps) {
    w.tuneValue = from == 0 ? 0u : EncodeMode(0, from);
    TuneModeStep(w);
    EXPECT_EQ(ReadTune(w).mode, to) << from;
  }
  Queued();

  // Bypass toggle needs the auto-tune setting.
  w.autoTuneMode = 0;
  AtuBypassToggle(w);
  EXPECT_TRUE(Queued().empty());
  w.autoTuneMode = 1;
  w.atuBypassed = 0;
  AtuBypassToggle(w);
  EXPECT_EQ(w.atuBypassed, 1);
  EXPECT_EQ(Queued(), (V{39}));
  AtuBypassToggle(w);
  EXPECT_EQ(w.atuBypassed, 0);
  EXPECT_EQ(Queued(), (V{40}));

  // Tune keys do nothing but a notice while the ATU is bypassed.
  w.atuBypassed = 1;
  AutoTuneKey(w);
  EXPECT_EQ(w.tuneState, 0);
  EXPECT_EQ(w.noticeFlags & kNoticeBypassActive, kNoticeBypassActive);

  // A bypass setting is not saved.
  w.tuneValue = kBypassBit;
  SaveTuneKey(w, 0, 0);
  EXPECT_EQ(w.noticeFlags & kNoticeBypassNotSaved, kNoticeBypassNotSaved);
  EXPECT_FALSE(root.exists("/opt/set/atu_ant1.txt"));
  w.tuneValue = EncodeMode(EncodeC(0, 9), 2);
  SaveTuneKey(w, 0, 0);
  EXPECT_EQ(root.read("/opt/set/atu_ant1.txt"), "2120 7100000 1 2 0 9\n");
}

}  // namespace
