#pragma once
// Frames of the amplifier link: two hexadecimal check characters (CRC-8 of the
// payload, 1-Wire kind: reflected 0x8C, initial 0, no final inversion) followed by
// the payload ending in ';'. We send lower-case digits; the amplifier answers in
// upper case and we compare in upper case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

uint8_t Sys_Crc8Calculation(const uint8_t* data, size_t len);
inline uint8_t Sys_Crc8Calculation(std::string_view s) {
  return Sys_Crc8Calculation(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// "ST;" -> "4dST;"
std::string FrameCommand(std::string_view payload);

// Checks a received frame (check characters + payload). computed receives the two
// upper-case digits we expect (NUL-terminated). False when the frame is shorter than
// its check characters or they differ (lower-case digits differ).
bool CheckReplyFrame(std::string_view frame, char computed[3]);
