#pragma once
// The station port: a read-only server in the amplifier-control daemon's line
// protocol (station_protocol.h) for logging and station programs. Several clients
// at once on one poll() loop; nothing it does can hold up the timer or the links.
// Off by default, port 4531, bound to 127.0.0.1 unless "AmpCtlAddress" names
// another address: the protocol has no authentication.
#include <atomic>

#include "remote/station_protocol.h"

struct Works;

namespace station {

struct ServerTuning {
  std::atomic<int> listeningPort{0};  // the port actually bound (0 until listening)
  std::atomic<int> maxClients{16};    // more connections are refused with a log line
};
extern ServerTuning serverTuning;

constexpr size_t kMaxLine = 256;       // a longer request is refused and skipped
constexpr size_t kMaxPending = 16384;  // replies a client has not read; beyond it, dropped

// The values a reply needs, read from the shared record under the sharing rule.
Reading ReadingOf(Works& works);

// Thread body (ThreadId::AmpCtl).
void StationServer(Works& works);
void RegisterStationServer();

}  // namespace station
