#pragma once
// The FT-817 reader: polls frequency and mode with the 5-byte CAT read command at
// 9600 baud, 8 data bits, 2 stop bits, and keeps the frequency in works.catFrequency.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct Works;

inline constexpr unsigned char kFt817ReadFreqMode = 0x03;

// Written by the CatSerial thread (and the decoder it calls); tests read it.
extern std::atomic<int> lastCommandSent;    // opcode of the request in flight, 0 none

// Non-zero when the byte is not two BCD digits.
int VerifyByteFreq(unsigned char b);
// Decodes a 5-byte reply to the request in flight, then no request is in flight.
// Returns 1 when a frequency was taken, 0 otherwise.
int DecodeCatSerialCmd(Works& works, const unsigned char* reply, int count);
// Writes all bytes (bounded like the EXT IO writes), then restarts the reply time-out.
long writeSerialCatPort(int fd, const void* bytes, size_t count, Works& works);

void CatSerial(Works& works);
