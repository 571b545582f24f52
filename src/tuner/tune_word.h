#pragma once
// The tune-value word: one 32-bit word the amplifier receives whole ("MT1%08X;").
// C and L are 9-bit settings spread over interleaved bits; bits 23, 18 and 16 pick
// side B, side A or bypass.
#include <cstdint>

struct Works;

inline constexpr uint32_t kSideBBit = 1u << 23;
inline constexpr uint32_t kSideABit = 1u << 18;
inline constexpr uint32_t kBypassBit = 1u << 16;
inline constexpr uint32_t kModeBits = kSideBBit | kSideABit | kBypassBit;

// Pure encoders and decoders on a word.
uint32_t EncodeC(uint32_t word, int value);   // low 9 bits of value; clears bit 22 too
uint32_t EncodeL(uint32_t word, int value);   // low 9 bits of value; clears bit 17 too
int DecodeCapacitaFromTuneval(uint32_t word);
int DecodeInduttanzaFromTuneval(uint32_t word);
// 1 side B, 2 side A, 3 bypass, 0 none or more than one (logged).
int DecodeModoFromTuneval(uint32_t word);
uint32_t EncodeMode(uint32_t word, int mode);  // modes 0..3 (0 and 3 = bypass)

// The word is the only copy of the tuner's setting: C, L and the network side are
// decoded from one load of it, so a reader never pairs a C with an L or a side that
// was not in force with it. mode: 1 side B, 2 side A, 3 bypass, 0 none or more than one.
struct TuneSetting {
  uint32_t word = 0;
  int c = 0, l = 0, mode = 0;
};
TuneSetting DecodeTune(uint32_t word);  // quiet: the screens decode every frame
TuneSetting ReadTune(const Works& works);

// Operations on works.tuneValue (no command is queued here). Each is one atomic
// change of the word.
void SetTune(Works& works, int c, int l, int mode);
void SetC(Works& works, int value);
void SetI(Works& works, int value);
void SetMode(Works& works, int mode);
void ReadTnePar(Works& works);

// The tune-value semaphore: every change of the word that is then sent happens
// between these two calls. A real lock (atomic exchange), waiting 1 us between looks.
void WaitSemaforoTuneval(Works& works);
void StopSemaforoTuneval(Works& works);

class TuneValLock {
 public:
  explicit TuneValLock(Works& works) : w_(works) { WaitSemaforoTuneval(w_); }
  ~TuneValLock() { StopSemaforoTuneval(w_); }
  TuneValLock(const TuneValLock&) = delete;
  TuneValLock& operator=(const TuneValLock&) = delete;

 private:
  Works& w_;
};

// What the amplifier link does for the tune-word states before it sends the word,
// under the semaphore: 27 recall from memory, 39 bypass, 40 cleared word on side B;
// 11 sends the word as it stands. Returns the word to send.
uint32_t PrepareTuneWord(Works& works, int state);
