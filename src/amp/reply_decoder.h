#pragma once
// Decoding of the amplifier's replies: identification pages, settings echoes and the
// status reply with powers, SWR, temperatures, current and protection bits.
#include <string_view>

struct Works;

struct LinkPauses {
  int statusMs = 10;  // after a status reply
  int otherMs = 20;   // after every other reply, a rejection or a check error
};

// '0'..'9' -> 0..9, 'A'..'F' and 'a'..'f' -> 10..15, anything else -1.
int charToInt(char c);

// Decodes one reply payload (without check characters; receivedLen counts them),
// updates works and chooses the next link state. Returns the pause in ms the link
// keeps before its next send.
int DecodeCatCmd(Works& works, std::string_view payload, int receivedLen, const LinkPauses& pauses = {});

// Minimum payload length of a status reply (through the fourth status digit and ';').
constexpr int kStatusMinLen = 32;
