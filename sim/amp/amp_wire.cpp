/*
 * Frames serial text and checks received frames: two hexadecimal characters of a CRC-8 over the
 * text, followed by the text. MakeFrame can also emit lower-case or deliberately wrong checks for
 * fault tests, while OpenFrame compares the check case-insensitively.
 */
#include "amp/amp_wire.h"

#include <cctype>
#include <cstdio>

namespace ampemu {

uint8_t Crc8(std::string_view text) {
  uint8_t crc = 0;
  for (unsigned char byte : text) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
  }
  return crc;
}

std::string MakeFrame(std::string_view text, CheckStyle style) {
  uint8_t crc = Crc8(text);
  // XOR with a non-zero constant always changes the CRC, so the check never matches.
  if (style == CheckStyle::Wrong) crc ^= 0x5A;
  char chk[3];
  snprintf(chk, sizeof chk, style == CheckStyle::Lower ? "%02x" : "%02X", crc);
  return std::string(chk, 2) + std::string(text);
}

bool OpenFrame(std::string_view frame, std::string& text) {
  // Anything shorter than two check characters plus one text character is refused.
  if (frame.size() < 3) return false;
  char chk[3];
  snprintf(chk, sizeof chk, "%02X", Crc8(frame.substr(2)));
  if (toupper(static_cast<unsigned char>(frame[0])) != chk[0] || toupper(static_cast<unsigned char>(frame[1])) != chk[1])
    return false;
  text.assign(frame.substr(2));
  return true;
}

}  // namespace ampemu
