#pragma once
// Wire format of the amplifier's serial line as the microcontroller sees it: two
// hexadecimal check characters, then the text up to and including ';'. The check
// is CRC-8 of the text, 1-Wire polynomial (x^8+x^5+x^4+1, reflected 0x8C), initial
// value 0, least-significant bit first. The micro answers in upper-case digits.
#include <cstdint>
#include <string>
#include <string_view>

namespace ampemu {

uint8_t Crc8(std::string_view text);

enum class CheckStyle { Upper, Lower, Wrong };
std::string MakeFrame(std::string_view text, CheckStyle style = CheckStyle::Upper);

// Splits a received frame into its text; false when the check does not match (either
// case of hexadecimal digits is accepted from the controller).
bool OpenFrame(std::string_view frame, std::string& text);

}  // namespace ampemu
