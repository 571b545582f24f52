#include "tuner/transceiver_source.h"

#include <iterator>

#include "core/error_codes.h"
#include "core/interface_type.h"
#include "core/ser_parameters.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "tuner/autotune.h"
#include "tuner/tuner_hooks.h"
#include "tuner/tuning_controls.h"

bool ReadExtIoTransceiver(Works& w, TransceiverReading& out) {
  SerParameters p;
  if (!getParameters(p, w) || p.currentFreq <= 0) return false;
  out.frequency = static_cast<uint32_t>(p.currentFreq);
  out.handshakeTx = p.trxTransmit == 1 ? 1 : 0;
  // A switched-off antenna setting keeps its last level as a negative value.
  out.rxAntenna = p.antennaSel > 0 ? p.antennaSel : 0;
  return true;
}

namespace {

bool AmpTransmits(Works& w) { return w.ampStatus2 & 1; }
bool AmpCarrier(Works& w) { return AmpTransmits(w); }
void Nothing(Works&) {}

// Sets a link's switch and starts its thread unless it already runs (a run asked to
// end a moment ago sees the switch on again and goes on).
void StartLink(Works& w, int switchPos, ThreadId id, void (*starter)(Works&)) {
  w.setup->set(switchPos, '1');
  if (!ThreadRunning(id)) starter(w);
}

// Generic: the amplifier measures the frequency of the RF it amplifies.
TransceiverReading ReadGeneric(Works& w) {
  TransceiverReading r;
  r.follow = true;
  r.frequency = w.amplifierFrequency;
  return r;
}

// The maker's transceiver over EXT IO: frequency, transmit state and receive antenna
// from its parameter packets, and the tune handshake over the same link.
void StartExtIo(Works& w) { StartLink(w, setuppos::SerialThread, ThreadId::Serial, StartThreadPAX); }
// A link that is not in use has no silence to report.
void StopExtIo(Works& w) {
  w.setup->set(setuppos::SerialThread, '0');
  TunerDeleteErrore(w, errcode::ExtIoSilent);
}
TransceiverReading ReadExtIo(Works& w) {
  TransceiverReading r;
  r.toldFrequency = true;
  r.handshakeTx = 0;
  r.follow = ReadExtIoTransceiver(w, r) && !AmpTransmits(w);
  return r;
}
void KeyExtIo(Works& w) {
  w.handshake &= static_cast<uint8_t>(~kHsCarrierOn);
  w.handshake |= kHsTuneKey;
  platform::Trace("a-START TUNE!!\n");
}
void ReleaseExtIo(Works& w) {
  if (w.autoTuneMode & 1) w.handshake |= kHsSendRx;
}
bool ExtIoCarrier(Works& w) { return w.txActive == 1; }

// The FT-817 over CAT: its frequency as the CAT link last read it.
void StartCat(Works& w) { StartLink(w, setuppos::CatSerialThread, ThreadId::CatSerial, StartThreadCATserial); }
void StopCat(Works& w) { w.setup->set(setuppos::CatSerialThread, '0'); }
TransceiverReading ReadCat(Works& w) {
  TransceiverReading r;
  r.follow = true;
  r.frequency = w.catFrequency;
  r.toldFrequency = true;
  return r;
}

// The network rig: followed while the radio receives, held while it transmits;
// before its first answer the frequency in force stays.
void StartRigNet(Works& w) { StartLink(w, setuppos::RigNetThread, ThreadId::RigNet, StartThreadRigNet); }
void StopRigNet(Works& w) { w.setup->set(setuppos::RigNetThread, '0'); }  // unkeys the radio before it ends
TransceiverReading ReadRigNet(Works& w) {
  TransceiverReading r;
  r.toldFrequency = true;
  r.frequency = w.rigFrequency;
  r.holdsBand = w.rigPtt != 0;
  r.follow = r.frequency != 0 && !r.holdsBand && !AmpTransmits(w);
  return r;
}
// The RigNet thread keys the radio through the daemon while the tune runs, and
// unkeys it as soon as no tune does.
void KeyRigNet(Works& w) {
  if (w.rigTuneKey == 1 && w.tuneState != 0) w.rigKeyWanted = 1;
}

// In the order of the interface type numbers.
const TransceiverSource kSources[] = {
    {"generic", Nothing, Nothing, ReadGeneric, Nothing, Nothing, AmpCarrier},
    {"EXT IO", StartExtIo, StopExtIo, ReadExtIo, KeyExtIo, ReleaseExtIo, ExtIoCarrier},
    {"CAT", StartCat, StopCat, ReadCat, Nothing, Nothing, AmpCarrier},
    {"network rig", StartRigNet, StopRigNet, ReadRigNet, KeyRigNet, Nothing, AmpCarrier},
};
static_assert(std::size(kSources) == iface::Count, "one source per interface type");

}  // namespace

const TransceiverSource* TransceiverSourceFor(int interfaceType) {
  if (interfaceType < iface::Generic || interfaceType >= iface::Count) return nullptr;
  return &kSources[interfaceType];
}

void SelectTransceiverSource(Works& w) {
  const TransceiverSource* mine = TransceiverSourceFor(w.interfaceType);
  for (const TransceiverSource& s : kSources)
    if (&s != mine) s.stop(w);
  if (mine) mine->start(w);
}
