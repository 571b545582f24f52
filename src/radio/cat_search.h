#pragma once
// Finding the maker's transceiver: its CAT port among "/dev/TARQCAT*" (asked "DT;",
// it answers "DT001;") and its device on the USB bus.
#include <cstdint>

struct Works;

// The transceiver's USB identity (ours to choose; the receiver's sound device is
// 0d8c:01af, see VerifyAudioPAX).
inline constexpr uint16_t kTransceiverUsbVendor = 0x1209;
inline constexpr uint16_t kTransceiverUsbProduct = 0x0008;

// 0 with works.catFD set when a port answered "DT001"; -1 otherwise.
int VerifyCAT(Works& works);

enum RemoteSettingsResult {
  kRemoteAllPresent = 0,
  kRemoteNoUsbDevice = 1,  // or no USB access
  kRemoteNoCatPort = 2,
  kRemoteNoAudio = 3,
};
int Find_Remote_Settings(Works& works);
