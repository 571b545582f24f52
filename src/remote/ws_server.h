#pragma once
// Wsocket: the remote client server. It listens on TcpPort, serves one client at a
// time: the opening handshake, the access phrase, then the client's messages (CAT
// text, EXT IO commands, keyword commands, microphone audio).
#include <atomic>
#include <cstdint>

struct Works;

namespace remote {

// Settings of the server that tests shorten or narrow.
struct ServerTuning {
  std::atomic<int> startDelayMs{2000};          // pause before listening
  std::atomic<int> handshakeDeadlineMs{10000};  // request and phrase must come within it
  std::atomic<int> pollSliceMs{200};            // how often a waiting read looks at the run flag
  std::atomic<bool> loopbackOnly{false};        // listen on 127.0.0.1 instead of every address
  std::atomic<int> listeningPort{0};            // the port actually bound (0 until listening)
  std::atomic<int> tarqRbDelayMs{4000};         // pause between the panel command and "reboot"
  std::atomic<int> listenRetryMs{1000};         // a port held by another listener is tried again this often
  std::atomic<int> listenRetries{0};            // failed tries after the first, since the thread began
};
extern ServerTuning serverTuning;

// Thread body (ThreadId::Wsocket). Returns on shutdown or when the listening socket fails.
void Wsocket(Works& works);

// Executes one keyword command (the text of an "ST" message).
void dispStat(Works& works, const char* command);

// Registers the thread body (app/wiring.cpp).
void RegisterRemote();

}  // namespace remote
