#pragma once
// One-byte mailbox to the front-panel micro (tinyPending). A writer claims the free
// slot with one compare-and-swap, so two writers posting at once never both see it
// free and overwrite each other; the loser waits for the next free slot. The wait is
// bounded: with the GPIO thread stopped (or slow) a writer gives up, logs and drops
// the byte instead of hanging the thread that posted it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class TinyMailbox {
 public:
  // Returns false (command dropped) when the slot did not free up within timeoutMs.
  bool post(uint8_t cmd, int timeoutMs) {
    if (cmd == 0) return true;  // 0 means "empty": nothing to send
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      uint8_t expected = 0;
      if (slot_.compare_exchange_strong(expected, cmd, std::memory_order_acq_rel)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      // The GPIO thread empties the slot at most every 200 cycles of 2 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // GPIO side: takes the pending byte (0 when there is none) and frees the slot.
  uint8_t take() { return slot_.exchange(0, std::memory_order_acq_rel); }
  uint8_t pending() const { return slot_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint8_t> slot_{0};
};
