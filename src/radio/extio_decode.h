#pragma once
// The EXT IO stream of the maker's transceiver, decoding half: packet length field,
// parameter packet into SerParameters, spectrum packet into the shared levels, the
// spectrum's rotation for the remote client. Pure of any port; the thread is in
// extio_link.h.
#include <cstdint>

struct Works;
struct SerParameters;

inline constexpr int kExtIoSpectrumType = 0;
inline constexpr int kExtIoParameterType = 1;
inline constexpr int kExtIoMaxType = 14;         // a header byte above this is noise
inline constexpr int kExtIoMaxLength = 1999;     // longer length fields are cut to this
inline constexpr int kExtIoSpectrumBins = 1024;  // bins of a spectrum packet
inline constexpr int kExtIoFirstShownBin = 85;   // first bin of the 854 levels
inline constexpr float kExtIoBinsPerHz = 0.005333f;  // 187.5 Hz per bin

// Four length digits as received (least significant first, each 0x30 + value, so
// 10..15 arrive as ':'..'?'). False when a digit is none of '0'..'?'. Lengths of 2000
// or more are reported and cut to 1999.
bool ParseExtIoLength(const unsigned char* digits, int* length);

// One hexadecimal digit of a payload byte: 0x30 + value (':'..'?' for 10..15) or an
// ASCII 'A'..'F'; anything else gives its low four bits.
int ExtIoDigit(unsigned char b);

// The level rule: a positive value as is; 0 keeps the previous level as a negative
// (the setting is off); still 0 gives the start value.
int32_t LevelRule(int32_t previous, int32_t received, int32_t start);

// Decodes one parameter packet into works.serParams under serMut. Payloads shorter
// than the frequency (9 bytes) are ignored. Returns true when the transceiver reported
// receive (byte 10 group with the transmit bit clear), the caller then resets the
// remote playback.
bool storeParameters(Works& works, int length, const unsigned char* payload);
// The same decoding on a record without a lock (first = the record is zeroed first).
bool DecodeParameterPacket(SerParameters& p, bool first, int length, const unsigned char* payload);

// Levels in dB from a spectrum packet into the shared spectrum levels.
void storeFFT(Works& works, int length, const unsigned char* payload);
void SpectrumPacketLevels(int length, const unsigned char* payload, float* levels /*854*/);

// First bin of the forwarded spectrum from the offsets of the transceiver.
float SpectrumStartValue(int32_t freqOffsetHz, int32_t modeOffsetHz, int32_t mode);
// Negative values wrap once by 1024, then truncated. A start outside 0..1023 still
// (offsets beyond the transceiver's range) gives the bins in their order.
int SpectrumStartBin(float value);
// out[0..1023]: bins start..1023 then 0..start-1 of a payload of length bytes (bins
// beyond the payload are 0).
void RotateSpectrum(const unsigned char* payload, int length, int start, unsigned char* out);
