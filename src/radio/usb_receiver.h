#pragma once
// The USB receiver: its sample stream, its spectrum for the remote client, and the
// two checks for the transceiver's USB sound interface.
#include <atomic>
#include <cstdint>

#include "radio/fft.h"

struct Works;
namespace platform {
struct UsbTransfer;
class UsbHost;
}  // namespace platform

namespace usbrx {
// The maker's USB ids (ours to choose; the receiver answers to these).
inline constexpr uint16_t kVendorId = 0x3A1C;
inline constexpr uint16_t kProductPax = 0x0101;  // "KLV PAX ", accepted
inline constexpr uint16_t kProductM2 = 0x0102;   // "KLV M2 ", refused
inline constexpr uint16_t kProductM1 = 0x0103;   // "KLV M1 ", refused

inline constexpr uint8_t kRequestType = 0xC0;     // vendor, device to host
inline constexpr uint8_t kReqDriverVersion = 0xFF;
inline constexpr uint8_t kReqEeprom = 0xA2;
inline constexpr uint8_t kReqFifo = 0xE1;
inline constexpr uint16_t kEepromIndex = 0x0151;
inline constexpr uint16_t kAddrHwVersion = 0x404C, kAddrSerial = 0x4000;
inline constexpr uint16_t kAddrGlobalOffset = 0x4028, kAddrLpOffset = 0x402C, kAddrAttOffset = 0x4030;
inline constexpr uint16_t kFifoStop = 0xE900, kFifoInit = 0xE800;  // index; value 1 with kFifoStop = SYN
inline constexpr uint8_t kSynAnswer = 0xE9;

inline constexpr uint8_t kEndpoint = 0x86;
inline constexpr int kTransfers = 4;
inline constexpr int kTransferBytes = 32768;
inline constexpr int kFloats = kTransferBytes / 4;  // 8192: 4096 I/Q pairs
inline constexpr unsigned kTransferTimeoutMs = 2000;
inline constexpr int kMaxErrors = 11;               // the 11th failed transfer in a row stops the stream

// Context of one of the four transfers.
struct TransferCtx {
  int number = 0;
  platform::UsbTransfer* transfer = nullptr;
  float* samples = nullptr;    // kFloats values
  int sampleSize = 4;
  std::atomic<int>* divide = nullptr;
  Works* works = nullptr;
  int floats = kFloats;
  std::atomic<bool>* stop = nullptr;
  bool inFlight = false;       // submitted and its callback not yet run
};

// Module state (one receiver per process); only the receiver thread touches it
// while the thread runs, tests read it after.
struct ReceiverState {
  platform::UsbHost* host = nullptr;
  int opened = 0;
  bool streaming = false;      // transfers submitted and not yet all returned
  float globalOffset = 0, lpOffset = 0, attOffset = 0;
  double scale = 0;            // current amplitude scale
  int errCounter = 0;          // failed transfers in a row
  int fftCountdown = 1;
  int blocksTransformed = 0;   // for the trace and the tests
  fft::FftState fft;
};
ReceiverState& State();

// Scale of one 32-bit sample: 10^((21.4 - global + lp) / 20) / 2^31.
double ScaleFactor(float globalOffset, float lpOffset, bool lowPassOn);

}  // namespace usbrx

void PAXRead(Works& works);
void cb_in(platform::UsbTransfer* transfer);
void fftCalc(const float* buffer, int floats, Works& works);
void ExitPaxread(Works& works);
void RegisterUsbReceiver();  // the PAXRead thread body

// The transceiver's USB sound interface.
int Get_AudioPAX(Works& works);     // lines of "lsusb | grep 0d8c", 0 on failure
int VerifyAudioPAX(Works& works);   // count printed by "lsusb|grep 0d8c:01af |wc -l"
