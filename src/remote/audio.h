#pragma once
// Remote audio: the transceiver's sound to the client ("SO" frames, Opus or raw) and
// the client's microphone to the transceiver through a ring of 200 chunks.
//
// The devices are served from a poll() loop on their descriptors, one pump thread
// per device, which calls MyCallback (capture) or MyRecCallback (playback) whenever
// the device has room or data: no signal handlers, so the callbacks may take locks.
#include <atomic>
#include <cstdint>

struct Works;

namespace audio {

inline constexpr int kRingChunks = 200;
inline constexpr int kPeriodFrames = 48;      // periodsize: the playback callback's unit, 1 ms
inline constexpr int kOpenAttempts = 100;
inline constexpr int kMaxChunkFrames = 48000;  // one second; larger chunk times are refused
// A playback drain waits for the buffer to play out and this much more, never longer
// than the limit (the shutdown is given 3 s).
inline constexpr int kDrainSlackMs = 200;
inline constexpr int kDrainLimitMs = 1000;

// Pause between two attempts to open a device (100 ms; tests shorten it).
extern std::atomic<int> openRetryMs;
// How often the waits look for the USB sound interface (lsusb is not cheap on the board).
extern std::atomic<int> deviceCheckMs;
extern std::atomic<int> status_th_scrivi, status_th_leggi;

// Periods of 48 frames the ring holds: 200 x chunkFrames / 48.
int RingPeriods(int chunkFrames);
// Mono samples to stereo frames in place: sample k becomes both channels of frame k,
// working from the last sample backward. buf holds room for 2 x frames samples.
void WidenMono(int16_t* buf, int frames);

// Copy of ring period p (kPeriodFrames stereo frames) into out; silence when there
// is no ring. For tests and the playback pump.
void ReadRingPeriod(int period, uint8_t* out);
bool RingAllocated();

}  // namespace audio

void th_leggi(Works& works);
void MyCallback(Works& works);
void ExitAUDIOread(Works& works);
void th_scrivi(Works& works);
void MyRecCallback(Works& works);
void ExitAUDIOwrite(Works& works);

// Client audio of one "SO" frame into chunk playWrite of the ring.
void StoreClientAudio(Works& works, const uint8_t* data, int n);
// A new client was admitted or the transceiver stopped transmitting.
void ResetPlayRing(Works& works);
void PlaybackIdle(Works& works);   // playStarted = 0
bool PlaybackReady(Works& works);  // audioOutReady

// Allocates the ring for the current chunk size (zero-filled) / frees it.
bool AllocPlayRing(Works& works);
void FreePlayRing();

void RegisterAudio();  // thread bodies of th_leggi and th_scrivi
