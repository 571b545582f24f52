#pragma once
// The Linear thread: owns the amplifier port, sends one command at a time, waits for
// its reply with poll() (1.5 s time-out), checks and decodes it, chooses the next.
#include <atomic>
#include <cstdint>

#include "amp/reply_decoder.h"

struct Works;

struct LinkOptions {
  LinkPauses pauses;          // 10 ms after a status reply, 20 ms after others
  int replyTimeoutMs = 1500;  // no complete reply by then: retry handling
  int reopenMs = 5000;        // a missing or lost port is tried again this often
};

struct LinkStats {
  std::atomic<uint64_t> sends{0};
  std::atomic<uint64_t> replies{0};  // frames handed to the decoder
};

// Runs the link until the running flag or the EnableLinear switch drops.
void LinearRun(Works& works, const LinkOptions& options, LinkStats* stats = nullptr);
// Thread body registered for ThreadId::Linear.
void Linear(Works& works);
