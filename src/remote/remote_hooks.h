#pragma once
// Calls from the remote server into the layers that sit beside it (the audio
// playback ring, the transceiver link). main fills these in; an empty hook means
// that part is not in the program, and the server behaves as if it were idle.
#include <cstdint>

struct Works;

struct RemoteHooks {
  // A client connected (before the phrase): the playback is not started.
  void (*PlaybackIdle)(Works&) = nullptr;
  // The phrase was accepted: empty the playback ring (pre-buffer counter to minus the
  // configured chunk count, write and read positions to 0).
  void (*PlaybackReset)(Works&) = nullptr;
  // True when the playback thread is ready to take client audio.
  bool (*PlaybackReady)(Works&) = nullptr;
  // One "SO" packet from the client, exactly as sent: an Opus packet when
  // AudioCompress is non-zero, else raw 16-bit little-endian stereo samples.
  void (*PlaybackStore)(Works&, const uint8_t* data, int n) = nullptr;
  // The transceiver's trxTransmit value (positive while it transmits).
  int (*TrxTransmit)(Works&) = nullptr;
  // The CAT port could not be written: end the CAT link (ExitCAT and its thread).
  void (*ExitCAT)(Works&) = nullptr;
};

extern RemoteHooks remoteHooks;
