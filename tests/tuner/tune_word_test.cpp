/*
 * Checks the tune word. C and L are packed into 9 bits each, and a mode field marks side B, side A
 * or bypass, both in its bit layout and in the "MT1%08X;" text sent for it. Decoding is checked
 * against two mode bits set at once, TuneValLock is checked as a mutual exclusion, and
 * PrepareTuneWord is checked for the link states 39 and 40.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

#include "tuner/tune_word.h"
#include "tuner_fixture.h"

namespace {

struct WordCase {
  int C, L, mode;
  uint32_t word;
  const char* sent;
};

TEST(TuneWord, BitTableCases) {
  // Each row gives the fields, the exact word the encoders must build, and, where present, the
  // command text for it. The C and L bits are not contiguous in the word.
  const WordCase cases[] = {
      {1, 0, 1, 0x808000, "MT100808000;"},
      {0, 1, 2, 0x40002, "MT100040002;"},
      {0, 0, 3, 0x10000, "MT100010000;"},
      {511, 0, 1, 0x90D554, "MT10090D554;"},  // all nine C bits + side B
      {0, 511, 2, 0x2C2AAA, nullptr},  // all nine L bits + side A
  };
  for (const auto& c : cases) {
    uint32_t w = EncodeMode(EncodeL(EncodeC(0, c.C), c.L), c.mode);
    EXPECT_EQ(w, c.word) << c.C << " " << c.L << " " << c.mode;
    EXPECT_EQ(DecodeCapacitaFromTuneval(w), c.C);
    EXPECT_EQ(DecodeInduttanzaFromTuneval(w), c.L);
    EXPECT_EQ(DecodeModoFromTuneval(w), c.mode);
    if (c.sent) {
      char buf[16];
      snprintf(buf, sizeof buf, "MT1%08X;", w);
      EXPECT_STREQ(buf, c.sent);
    }
  }
}

TEST(TuneWord, EveryValueRoundTripsAndStaysInItsBits) {
  std::mt19937 rng(7);
  for (int v = 0; v < 512; ++v) {
    // Bit 0 is kept clear of the noise, and so are the bits above 23. Every other bit may be set
    // before the setters run.
    uint32_t noise = rng() & 0x00FFFFFEu;  // anything the setters may find there
    uint32_t w = EncodeL(EncodeC(noise, v), 511 - v);
    EXPECT_EQ(DecodeCapacitaFromTuneval(w), v);
    EXPECT_EQ(DecodeInduttanzaFromTuneval(w), 511 - v);
    EXPECT_EQ(w & ((1u << 22) | (1u << 17)), 0u) << "extra bits are cleared";
    EXPECT_EQ(w & kModeBits, noise & kModeBits) << "C and L leave the mode alone";
    EXPECT_EQ(EncodeC(0, v) & ~0x10D554u, 0u);
  }
  // A value of 512 keeps only its low 9 bits, all zero, and it replaces the earlier 300.
  EXPECT_EQ(DecodeCapacitaFromTuneval(EncodeC(EncodeC(0, 300), 512)), 0) << "only the low 9 bits count";
}

TEST_F(TunerTest, TwoModeBitsDecodeAsNoneAndReadForcesBypass) {
  platform::ClearCapture();
  EXPECT_EQ(DecodeModoFromTuneval(kSideBBit | kBypassBit | 0x8000), 0);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "DecodeModoFromTuneval -> tune: 0x810000"));
  // With both mode bits set, ReadTnePar turns the word into bypass alone and sets atuBypassed,
  // while C is kept.
  w.tuneValue = kSideBBit | kBypassBit | EncodeC(0, 5);
  ReadTnePar(w);
  EXPECT_EQ(ReadTune(w).mode, 3);
  EXPECT_EQ(w.tuneValue & kModeBits, kBypassBit);
  EXPECT_EQ(w.atuBypassed, 1);
  EXPECT_EQ(ReadTune(w).c, 5);
}

TEST_F(TunerTest, SemaphoreIsARealLock) {
  // A plain counter changed only under the lock: a lock that lets two threads in at
  // once loses increments (and ThreadSanitizer reports the race).
  long counter = 0;
  auto body = [&] {
    for (int i = 0; i < 20000; ++i) {
      TuneValLock l(w);
      ++counter;
    }
  };
  std::thread a(body), b(body);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  // Every lock has been released once both threads have joined, so the semaphore must be back at
  // 0.
  EXPECT_EQ(w.tuneSemaphore, 0);
}

TEST_F(TunerTest, LinkStatesPrepareTheWord) {
  w.tuneValue = EncodeMode(EncodeC(0, 7), 1);
  // Link state 39 keeps C and L, sets the mode to bypass and raises atuBypassed.
  EXPECT_EQ(PrepareTuneWord(w, 39), EncodeMode(EncodeC(0, 7), 3));
  EXPECT_EQ(w.atuBypassed, 1);
  // Link state 40 gives a bare side B word with C cleared, and it stores that word in w as well.
  EXPECT_EQ(PrepareTuneWord(w, 40), kSideBBit);
  EXPECT_EQ(w.atuBypassed, 0);
  EXPECT_EQ(ReadTune(w).c, 0);
}

}  // namespace
