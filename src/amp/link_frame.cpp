/*
 * Builds and checks amplifier link frames. FrameCommand puts the payload's CRC-8, as two
 * lower-case hex digits, in front of the payload. CheckReplyFrame recomputes the CRC over
 * everything after the first two characters and compares it in upper case.
 */
#include "amp/link_frame.h"

#include <cstdio>

uint8_t Sys_Crc8Calculation(const uint8_t* data, size_t len) {
  uint8_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t b = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      // Bits are taken least significant first, which is why the polynomial is applied in its
      // reflected form.
      bool mix = (crc ^ b) & 1;
      crc >>= 1;
      if (mix) crc ^= 0x8C;
      b >>= 1;
    }
  }
  return crc;
}

std::string FrameCommand(std::string_view payload) {
  char chk[3];
  snprintf(chk, sizeof chk, "%02x", Sys_Crc8Calculation(payload));
  std::string out(chk, 2);
  out.append(payload);
  return out;
}

bool CheckReplyFrame(std::string_view frame, char computed[3]) {
  computed[0] = computed[1] = '-';
  computed[2] = '\0';
  if (frame.size() < 2) return false;
  snprintf(computed, 3, "%02X", Sys_Crc8Calculation(frame.substr(2)));
  return frame[0] == computed[0] && frame[1] == computed[1];
}
