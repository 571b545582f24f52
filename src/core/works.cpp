/*
 * Defines the process-wide metering and button settings and gives the shared context its starting
 * values. InitGlobalVar runs at start-up and again on a factory reset. It writes each listed field
 * once; fields it does not name keep what they hold.
 */
#include "core/works.h"

#include "core/interface_type.h"
#include "core/setup.h"

std::atomic<int> fattoremedia{0};
std::atomic<double> PeakDecrement{0};
std::atomic<int> PeakDecrementTime{0};
std::atomic<int> TimerPeakSec{0};
std::atomic<double> TIME_LONG_PRESS{0};
std::atomic<int> StepTune1{0};
std::atomic<int> CntIP{0}, CntDNS{0}, CntNetMask{0}, CntGateway{0};
std::atomic<int> startInitThread{0};
std::atomic<int> waitPAX{0};

void InitGlobalVar(Works& w) {
  w.running = 1;
  w.reloadBackground = 1;
  // No client yet at start-up. Called again by a factory reset while a client may be
  // connected: its socket belongs to the remote server and stays as it is.
  int none = 0;
  // Sets -1 only while the socket still holds 0, its value at start-up, so an open client socket
  // is left as it is.
  w.clientSocket.compare_exchange_strong(none, -1);
  w.viewType = 1;
  w.timerPeriodUs = 40000;
  w.frequency = 14070000;
  w.prevFrequency = 14070000;
  w.spectrumSpan = 160000;
  w.FreqPeriodTime = 10;
  // Stored as one set, so no reader sees old and new thresholds mixed. The order is input,
  // forward, reflected, current.
  w.thresholds.store({4095, 4095, 1500, 3700});
  w.tinyCmd = 0xB0;
  w.MaxTemperature = 70.0;
  w.MaxTemperature2 = 80.0;
  w.MaxTempAllowed = 75;
  w.MaxTempAllowed2 = 85;
  w.PSpar1 = 1;
  w.PSpar2 = 1000;
  w.GMpar1 = 2;
  w.GMpar2 = 100;
  w.Isteresi1 = 1;
  w.Isteresi2 = 1;
  w.thresholdBand = -1;
  w.errorsMuted = 1;
  w.ampBypassed = 1;
  w.antennaTableColumn = -1;
  w.bankCount = 3;
  w.currentBand = -1;
  w.interfaceType = iface::Unset;
  w.marketType = 255;
  w.ampType = 255;
  TIME_LONG_PRESS = 0.5;
  w.number_ofStep_meter_FWD = 60;
  w.number_ofStep_meter_REFL = 60;
  w.number_ofStep_meter_SWR = 60;
  w.number_ofStep_meter_PW = 60;
  w.chunkSize = 240;
  w.channels = 2;
  w.sampleRate = 48000;
  w.wsPort = 6666;
  w.ampCtlPort = 4531;
  w.ampCtlAddress.set("127.0.0.1");
  w.rigHost.set("127.0.0.1");
  w.rigPort = 4532;
  w.rigPollMs = 200;
  w.webPanelPort = 8080;
  w.webPanelAddress.set("127.0.0.1");
  w.webPanelPassword.set("");
  fattoremedia = 2;
  PeakDecrement = 1.0;
  PeakDecrementTime = 1;
  TimerPeakSec = 3000;
  w.audioBuffers = 20;
  w.fanPercentSent = -1;
  w.CPUPercVentola = 70;
  w.CPUTempVentola = 80;
  w.RefPosPlot = 10;
  w.PointDivPlot = 10;
  w.powerMultiplier = 1.0;
  // Skipped when no setup record is attached, since setup is then null.
  if (w.setup) w.setup->set(setuppos::AutoTuneTipo, '0');
}
