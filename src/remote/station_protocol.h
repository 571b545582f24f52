#pragma once
// The station port speaks the line protocol of the common amplifier-control
// daemon (default TCP 4531), so that logging and station programs can read this
// amplifier without a driver of their own. It is read-only: every command that
// would change the amplifier is answered "not available".
//
// One request per line; the reply is one or more lines. A leading '+' asks for
// the long form (the command's name, the value, then "RPRT 0"); ';', '|' or ','
// give the same with that separator instead of the line end.
#include <cstdint>
#include <string>
#include <string_view>

namespace station {

// Return codes of the protocol ("RPRT n").
constexpr int kOk = 0;
constexpr int kInvalid = -1;       // bad argument, unknown level or command
constexpr int kNotAvailable = -11; // the amplifier does not offer this here

// What a reply needs from the shared record, copied once per request.
struct Reading {
  uint32_t frequencyHz = 0;
  double forwardW = 0, reflectedW = 0, inputW = 0, peakW = 0, swr = 0;
  bool standby = false;
  std::string faults;  // the error list as one line, empty when there is none
  std::string info;    // the device's name
};

struct Reply {
  std::string text;   // what goes back to the client, lines ending in '\n'
  bool close = false; // the client said goodbye
};

// Answers one request line (without its line end).
Reply Answer(std::string_view line, const Reading& r);

// The levels this amplifier reports, as the level query "?" lists them.
constexpr const char* kLevels = "SWR PWRINPUT PWRFORWARD PWRREFLECTED PWRPEAK FAULT";

}  // namespace station
