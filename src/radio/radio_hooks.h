#pragma once
// Calls from the transceiver links into the layers above them (the remote client's
// frame senders, the playback ring of the remote audio, the USB audio check). main
// fills them in; an empty hook does nothing.
#include <cstddef>

struct Works;

struct RadioHooks {
  // The parameter packet's payload, unchanged.
  void (*sendSerPar)(Works&, const unsigned char* payload, int len) = nullptr;
  // The spectrum bins ("SP" frames): the EXT IO link's rotated bins or the USB receiver's.
  void (*sendSpectrum)(Works&, const unsigned char* bins, int len) = nullptr;
  // One CAT reply, ";" included.
  void (*sendCat)(Works&, const char* text, int len) = nullptr;
  // The transceiver's receive low-pass flag (the USB receiver's levels carry its offset).
  int (*LowPassOn)(Works&) = nullptr;
  // The transceiver receives: remote audio toward it starts over.
  void (*resetPlaybackRing)(Works&) = nullptr;
  // Count of the transceiver's USB sound devices (tests); empty: VerifyAudioPAX.
  int (*VerifyAudioPAX)(Works&) = nullptr;
};

extern RadioHooks radioHooks;

// Registers the Serial, Cat and CatSerial thread bodies.
void RegisterRadio();
