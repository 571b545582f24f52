/*
 * Packs and unpacks the tuner's 32-bit tune word and makes every change to works.tuneValue. C and
 * L go through per-bit position tables, and the side goes through three exclusive mode bits. Each
 * setter rewrites the whole word in one compare-and-swap loop, so concurrent setters never drop
 * each other's bits. Setters that change the side also update works.atuBypassed and the mode
 * label. PrepareTuneWord turns a tune-word state into the word the link sends, under the
 * semaphore.
 */
#include "tuner/tune_word.h"

#include "core/link_queue.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tuner/tune_memory.h"
#include "tuner/tuner_hooks.h"

namespace {

// Word bit of each value bit 0..8.
constexpr int kCBits[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr int kLBits[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};
constexpr int kCExtra = 22;
constexpr int kLExtra = 17;

uint32_t Mask(const int (&bits)[9], int extra) {
  uint32_t m = 1u << extra;
  for (int b : bits) m |= 1u << b;
  return m;
}

uint32_t Encode(uint32_t word, int value, const int (&bits)[9], int extra) {
  // Clears the nine setting bits and the extra bit, then sets one word bit for each set value bit;
  // value bits above 8 are dropped. Example: C value 5 (bits 0 and 2) sets word bits 15 and 4.
  word &= ~Mask(bits, extra);
  for (int i = 0; i < 9; ++i)
    if (value & (1 << i)) word |= 1u << bits[i];
  return word;
}

int Decode(uint32_t word, const int (&bits)[9]) {
  int v = 0;
  for (int i = 0; i < 9; ++i)
    if (word & (1u << bits[i])) v |= 1 << i;
  return v;
}

const char* ModeLabel(int mode) {
  switch (mode) {
    case 1: return "CL";
    case 2: return " LC";
    default: return "ByP";
  }
}

}  // namespace

uint32_t EncodeC(uint32_t word, int value) { return Encode(word, value, kCBits, kCExtra); }
uint32_t EncodeL(uint32_t word, int value) { return Encode(word, value, kLBits, kLExtra); }
int DecodeCapacitaFromTuneval(uint32_t word) { return Decode(word, kCBits); }
int DecodeInduttanzaFromTuneval(uint32_t word) { return Decode(word, kLBits); }

int DecodeModoFromTuneval(uint32_t word) {
  switch (word & kModeBits) {
    case 0: return 0;
    case kSideBBit: return 1;
    case kSideABit: return 2;
    case kBypassBit: return 3;
    default:
      platform::Trace("DecodeModoFromTuneval -> tune: 0x%x \n", word & kModeBits);
      return 0;
  }
}

// Every mode other than 1 and 2, including 0 and out-of-range values, sets the bypass bit, so
// after this call the word holds exactly one mode bit.
uint32_t EncodeMode(uint32_t word, int mode) {
  word &= ~kModeBits;
  if (mode == 1) return word | kSideBBit;
  if (mode == 2) return word | kSideABit;
  return word | kBypassBit;
}

TuneSetting DecodeTune(uint32_t word) {
  TuneSetting t;
  t.word = word;
  t.c = DecodeCapacitaFromTuneval(word);
  t.l = DecodeInduttanzaFromTuneval(word);
  switch (word & kModeBits) {
    case kSideBBit: t.mode = 1; break;
    case kSideABit: t.mode = 2; break;
    case kBypassBit: t.mode = 3; break;
    default: t.mode = 0; break;
  }
  return t;
}

TuneSetting ReadTune(const Works& w) { return DecodeTune(w.tuneValue.load()); }

namespace {
template <typename Change>
void ChangeWord(Works& w, Change change) {
  // On failure compare_exchange_weak reloads cur, so change runs again on the fresh word; change
  // may therefore run more than once and must depend only on its argument.
  uint32_t cur = w.tuneValue.load();
  while (!w.tuneValue.compare_exchange_weak(cur, change(cur))) {
  }
}

void ModeChanged(Works& w, int mode) {
  w.atuBypassed = (mode == 1 || mode == 2) ? 0 : 1;
  TunerSetLabel(w, TunerLabel::TuneMode, ModeLabel(mode));
}
}  // namespace

void SetTune(Works& w, int c, int l, int mode) {
  // An invalid mode becomes bypass here, while SetMode ignores it.
  if (mode < 0 || mode >= 4) mode = 3;
  ChangeWord(w, [&](uint32_t cur) { return EncodeMode(EncodeL(EncodeC(cur, c), l), mode); });
  ModeChanged(w, mode);
}

void SetC(Works& w, int value) {
  ChangeWord(w, [&](uint32_t cur) { return EncodeC(cur, value); });
}

void SetI(Works& w, int value) {
  ChangeWord(w, [&](uint32_t cur) { return EncodeL(cur, value); });
}

void SetMode(Works& w, int mode) {
  if (mode < 0 || mode >= 4) return;
  ChangeWord(w, [&](uint32_t cur) { return EncodeMode(cur, mode); });
  ModeChanged(w, mode);
}

void ReadTnePar(Works& w) {
  // A word with no side bit, or with several, is forced to bypass.
  if (DecodeModoFromTuneval(w.tuneValue.load()) == 0) SetMode(w, 3);
}

void WaitSemaforoTuneval(Works& w) {
  int expected = 0;
  while (!w.tuneSemaphore.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
    // A failed exchange writes the current value into expected, so expected is reset to 0 before
    // the next try.
    expected = 0;
    platform::SleepUs(1);
  }
}

void StopSemaforoTuneval(Works& w) { w.tuneSemaphore.store(0, std::memory_order_release); }

uint32_t PrepareTuneWord(Works& w, int state) {
  switch (state) {
    case ampcmd::TuneWordFromMemory:
      LoadTuneFromMEM(w, w.antennaIndex.load());
      break;
    case ampcmd::TuneWordBypass:
      SetMode(w, 3);
      break;
    case ampcmd::TuneWordCleared:
      w.tuneValue = EncodeMode(0, 1);  // one store: never a word without its side
      ModeChanged(w, 1);
      break;
    default:
      break;
  }
  uint32_t word = w.tuneValue.load();
  // Taken from the final word, because state 11 and unknown states leave the word as it is and
  // atuBypassed must still match what is sent.
  w.atuBypassed = (word & kBypassBit) ? 1 : 0;
  return word;
}
