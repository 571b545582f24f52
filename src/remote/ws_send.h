#pragma once
// Frames from the program to the remote client. Every sender does nothing unless a
// client is active (wsActive), and writes whole frames under wsMut so that frames of
// different threads never interleave. Server frames are never masked.
//
// Writes are bounded: the client socket is non-blocking and a frame that cannot be
// written within the send deadline drops the connection (the Wsocket thread then
// closes it and waits for the next client). A client that stops reading can never
// hold up the timer loop, the link threads or the audio callback.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct Works;

namespace remote {

inline constexpr int kShortMax = 123;      // data bytes a short frame carries
inline constexpr int kSpectrumChunk = 512;  // data bytes per "SP" frame
inline constexpr int kSpectrumFrame = 526;

// Longest a frame may wait for room in the socket before the client is dropped.
extern std::atomic<int> sendDeadlineMs;
// A client that reads slower than the audio stream, without ever stalling a whole send
// deadline, would keep the audio sender inside the lock most of the time and the other
// frames waiting. When its socket has had no room for the next audio frame (nothing
// writable before the frame is sent) for backlogDropMs, it is dropped.
extern std::atomic<int> backlogDropMs;

// Short binary frame: 0x82, 2 + n, code, data. Longer data goes out as several frames
// of the same code, 123 bytes each.
void sendWebSockSerParFrame(Works& works, const char* data, int n);  // "PA"
void sendWebSockStatusFrame(Works& works, const char* data, int n);  // "ST"
void sendWebSockCatFrame(Works& works, const char* text, int n);     // "CA"
// "SP": 526-byte frames, each with the total length, its offset and 512 data bytes
// (zeros after the end of the data in the last one).
void sendWebSockSerSpectrFrame(Works& works, const char* data, int n);
// "SO": one frame with a 4-byte length and the n bytes of an Opus packet or raw PCM,
// as given. The audio capture encodes (or not) and calls this once per chunk.
void sendWebSockAudioFrame(Works& works, const uint8_t* data, int n);

// Frame builders (no I/O). Each returns the frame length written to out.
size_t BuildShortFrame(uint8_t* out, const char code[2], const void* data, size_t n);  // n <= 123
size_t BuildSpectrumFrame(uint8_t* out, const void* data, uint32_t total, uint32_t offset);
size_t BuildAudioHeader(uint8_t* out, uint32_t n);  // the 10 bytes before the packet

// Writes all of buf to fd within the deadline, without blocking longer. Returns the
// bytes written (n when complete) or -1 on an error.
long SendBounded(int fd, const void* buf, size_t n, int deadlineMs);

// Ends the connection from a writer's side (caller holds wsMut): wsActive = 0 and the
// socket shut down so the Wsocket thread's read ends; it closes the descriptor.
void DropClientLocked(Works& works, const char* why);

}  // namespace remote
