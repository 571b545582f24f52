#pragma once
// One-byte mailbox to the front-panel micro (tinyPending). A writer waits until the
// slot is free and stores its command; the GPIO thread takes it. The wait is bounded:
// with the GPIO thread stopped (or slow) a writer gives up, logs and drops the byte
// instead of hanging the thread that posted it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TinyMailbox {
 public:
  // Returns false (command dropped) when the slot did not free up within timeoutMs.
  bool post(uint8_t cmd, int timeoutMs) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return slot_ == 0; })) return false;
    slot_ = cmd;
    return true;
  }
  // GPIO side: takes the pending byte (0 when there is none) and frees the slot.
  uint8_t take() {
    std::lock_guard l(mu_);
    uint8_t c = slot_;
    slot_ = 0;
    if (c) cv_.notify_all();
    return c;
  }
  uint8_t pending() const {
    std::lock_guard l(mu_);
    return slot_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint8_t slot_ = 0;
};
