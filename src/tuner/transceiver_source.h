#pragma once
// Where the amplifier learns the radio's frequency and transmit state: one source
// per interface type (generic, the maker's transceiver over EXT IO, the FT-817 over
// CAT, the network rig over the rig-control daemon), all behind the same few calls.
// The timer loop reads the chosen source once a tick, SetModeWorkIDX starts its
// link and stops the others, and a tune asks it to key the tune carrier.
#include <cstdint>

struct Works;

// One tick's look at the radio.
struct TransceiverReading {
  bool follow = false;      // take `frequency` as the frequency in force now
  uint32_t frequency = 0;
  bool holdsBand = false;   // the radio transmits: no band row is applied now
  bool toldFrequency = false;  // the amplifier is told the frequency with each band row
  // The tune handshake over the link (the maker's transceiver): its transmit state
  // this tick, and the receive antenna chosen at the radio; -1 when the source has none.
  int handshakeTx = -1;
  int rxAntenna = -1;
};

struct TransceiverSource {
  const char* name;
  void (*start)(Works&);  // starts the source's link (nothing for a source without one)
  void (*stop)(Works&);   // asks the link to end at its next look at its switch
  TransceiverReading (*read)(Works&);
  void (*keyForTune)(Works&);      // a tune has started: key the radio's carrier if the source can
  void (*releaseAfterTune)(Works&);  // the tune is over: let the radio's carrier go
  bool (*carrierPresent)(Works&);  // the tune carrier is on
};

// The source of an interface type, or nullptr when the type is none of them (not loaded yet).
const TransceiverSource* TransceiverSourceFor(int interfaceType);

// False until the EXT IO link has decoded a parameter packet with a frequency (the
// frequency then stays as it is). Fills frequency, handshakeTx and rxAntenna.
bool ReadExtIoTransceiver(Works& works, TransceiverReading& out);

// Starts the link of the bank's interface type and asks the others to end.
void SelectTransceiverSource(Works& works);
