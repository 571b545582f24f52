// The FT-817 reply decoder: BCD frequency in 10 Hz steps, the mode byte, and the
// replies that are not taken.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/log.h"
#include "radio/ft817.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// Each nibble must be a decimal digit; a nibble from A to F marks the byte bad, whichever half it
// is in.
TEST(Ft817, VerifyByteFreq) {
  struct Case {
    unsigned char b;
    bool bad;
  } cases[] = {{0x00, false}, {0x99, false}, {0x42, false}, {0x4A, true}, {0x0F, true}, {0xA0, true}, {0xF9, true}};
  for (const auto& c : cases) EXPECT_EQ(VerifyByteFreq(c.b) != 0, c.bad) << std::hex << int(c.b);
}

// The first four bytes are eight BCD digits counting 10 Hz and the fifth is the mode, so 01 42 50
// 00 gives 14250000 Hz. A bad digit keeps the old frequency and logs a trace, though the mode byte
// is still stored.
TEST(Ft817, RepliesToTheFrequencyRead) {
  TempRoot root;
  struct Case {
    unsigned char reply[5];
    int inFlight;
    uint32_t freq;  // expected catFrequency (before: 7000000)
    int mode;
    bool reported;
  } cases[] = {
      {{0x01, 0x42, 0x50, 0x00, 0x01}, 3, 14250000, 0x01, false},
      {{0x01, 0x4A, 0x50, 0x00, 0x01}, 3, 7000000, 0x01, true},
      {{0x00, 0x71, 0x00, 0x00, 0x00}, 3, 7100000, 0x00, false},
      {{0x14, 0x50, 0x00, 0x00, 0x0C}, 3, 145000000, 0x0C, false},
      {{0x00, 0x71, 0xFF, 0x00, 0x02}, 3, 7000000, 0x02, true},
      {{0x01, 0x42, 0x50, 0x00, 0x01}, 0, 7000000, 0x77, false},  // no request in flight
  };
  for (const auto& c : cases) {
    TestWorks w;
    w->catFrequency = 7000000;
    w->catSerMode = 0x77;
    platform::ClearCapture();
    // With nothing in flight, neither value is touched; the decoder clears this in every case.
    lastCommandSent = c.inFlight;
    DecodeCatSerialCmd(*w, c.reply, 5);
    EXPECT_EQ(w->catFrequency, c.freq);
    EXPECT_EQ(w->catSerMode, c.mode);
    EXPECT_EQ(lastCommandSent, 0);
    char text[64];
    // The trace must match byte for byte, including the two spaces after the colon.
    snprintf(text, sizeof text, "CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x", c.reply[0], c.reply[1],
             c.reply[2], c.reply[3], c.reply[4]);
    EXPECT_EQ(platform::Captured(platform::LogKind::Trace, text), c.reported) << text;
  }
}

}  // namespace
