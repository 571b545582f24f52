#pragma once
// One-byte mailbox to the front-panel micro (tinyPending). A writer claims the free
// slot with one compare-and-swap, so two writers posting at once never both see it
// free and overwrite each other; the loser waits for the next free slot. The wait is
// bounded: with the GPIO thread stopped (or slow) a writer gives up, logs and drops
// the byte instead of hanging the thread that posted it.
// The thread that empties the slot (the GPIO thread, whose key handlers post too)
// never waits for it: it would only wait for itself. Its byte goes to a second slot
// of its own, taken right after the first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class TinyMailbox {
 public:
  // Returns false (command dropped) when the slot did not free up within timeoutMs.
  bool post(uint8_t cmd, int timeoutMs) {
    if (cmd == 0) return true;  // 0 means "empty": nothing to send
    if (std::this_thread::get_id() == taker_.load(std::memory_order_relaxed)) {
      uint8_t expected = 0;
      if (slot_.compare_exchange_strong(expected, cmd, std::memory_order_acq_rel)) return true;
      expected = 0;
      return own_.compare_exchange_strong(expected, cmd, std::memory_order_acq_rel);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      uint8_t expected = 0;
      if (slot_.compare_exchange_strong(expected, cmd, std::memory_order_acq_rel)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      // The GPIO thread empties the slot at most every 200 cycles of 2 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // GPIO side: the calling thread is the one that empties the slots from now on.
  void serveFromThisThread() { taker_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  // GPIO side: takes the pending byte (0 when there is none) and frees the slot.
  uint8_t take() {
    serveFromThisThread();
    if (uint8_t b = slot_.exchange(0, std::memory_order_acq_rel)) return b;
    return own_.exchange(0, std::memory_order_acq_rel);
  }
  uint8_t pending() const {
    uint8_t b = slot_.load(std::memory_order_acquire);
    return b ? b : own_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<uint8_t> slot_{0};
  std::atomic<uint8_t> own_{0};                 // the taking thread's own byte
  std::atomic<std::thread::id> taker_{};        // the thread that empties the slots
};
