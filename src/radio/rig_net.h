#pragma once
// The network rig (interface 3): frequency and PTT of any radio, asked of the
// station's rig-control daemon over one TCP connection in its plain text protocol
// ("f", "t", "l RFPOWER", "L RFPOWER 0.1", "T 1"). Every answer is one line; a
// failure is "RPRT -n". A question gets kRigAnswerMs for its answer; a daemon that
// is absent, refuses, closes, fails, answers nonsense or late is a fault: error
// RigNet on the screen, the connection dropped and tried again every
// kRigReconnectMs, the last frequency kept so the amplifier keeps its band.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Works;

inline constexpr int kRigAnswerMs = 500;
inline constexpr int kRigReconnectMs = 2000;
inline constexpr size_t kRigLineMax = 64;      // an answer line longer than this is a fault
inline constexpr double kRigTuneLevel = 0.10;  // RFPOWER while a tune keys the radio (of its full power)
inline constexpr int kRigKeyedMaxMs = 30000;   // a tune never keeps the radio keyed longer
inline constexpr int kRigNotAvailable = -11;   // the daemon's "feature not available"

struct RigAnswer {
  enum Kind { Number, Report, Junk } kind = Junk;
  double value = 0;  // Number
  int report = 0;    // Report: 0 done, negative a failure
};
// One answer line, without its end of line.
RigAnswer ParseRigAnswer(std::string_view line);
// A frequency the amplifier can follow (1 Hz .. 4294967295 Hz, whole Hz).
bool RigFrequencyFrom(const RigAnswer& a, uint32_t& hz);

// One TCP connection to the daemon; non-blocking, every wait bounded.
class RigConnection {
 public:
  RigConnection() = default;
  RigConnection(const RigConnection&) = delete;
  RigConnection& operator=(const RigConnection&) = delete;
  ~RigConnection() { Close(); }

  bool Open(const std::string& host, uint16_t port, int timeoutMs, std::string& why);
  // Sends cmd and a newline, then reads one answer line (at most kRigLineMax
  // characters) within timeoutMs. Bytes nobody asked for are dropped first.
  bool Ask(std::string_view cmd, std::string& line, int timeoutMs, std::string& why);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool DropUnasked(std::string& why);
  int fd_ = -1;
  std::string buf_;
};

// Thread body: runs while the RigNetThread switch is '1'.
void RigNet(Works& works);
