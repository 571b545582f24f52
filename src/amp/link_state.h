#pragma once
// The amplifier link's state: the state number (also the number of the next command
// to send), next-command choice, retries, and the receive buffer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/link_queue.h"

struct Works;

// Link states with a meaning of their own; every other number names a command.
namespace linkstate {
constexpr int Status = ampcmd::Status;  // "ST;"
constexpr int WaitReply = 2;
constexpr int Decode = 3;
constexpr int FreqMeasure = ampcmd::FreqMeasure;  // "FM;"
constexpr int Idle = 31;      // after "MR1;": the link stays silent
}  // namespace linkstate

// Written by the Linear thread (and the decoder it calls); atomics so that the
// screens and tests may read them.
extern std::atomic<int> linearProcessStatus;
extern std::atomic<int> counterrortimeout;  // ms waited for the reply to the last send

// After a reply other than the status reply: the next queued command in burst mode,
// otherwise the fallback state.
void NextCmdPriority(Works& works, int fallback);
void LastCmdSent(Works& works, char first, char second, int state);
// A failed, rejected or unrecognised exchange: send again, or after the fourth
// failure raise error 4 and restart from the status poll.
void GestRetrayCMD(Works& works);

// Takes the next queued command as the link state; false when the ring is empty.
bool TakeQueuedCommand(Works& works);

// The 500-character receive buffer. Feed one byte at a time; a ';' completes a frame.
class LinkReceiver {
 public:
  static constexpr size_t kSize = 500;
  // Returns true when the byte completed a frame (frame() then holds it).
  bool Feed(char c);
  std::string_view frame() const { return {buf_, fill_}; }
  size_t fill() const { return fill_; }
  void Reset() { fill_ = 0; }

 private:
  char buf_[kSize + 1] = {};
  size_t fill_ = 0;
};
