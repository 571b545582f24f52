#pragma once
// The amplifier command ring: any thread queues a link-state number, the Linear
// thread alone takes them. 30 slots; equal indices mean empty, so at most 29 numbers
// can wait. Guarded by a lock; a full ring refuses the new number (the caller logs)
// instead of wrapping over into "empty" and losing all 29.
#include <array>
#include <cstdint>
#include <mutex>

class CommandRing {
 public:
  static constexpr int kSlots = 30;

  bool push(int32_t state) {
    std::lock_guard l(mu_);
    int next = (in_ + 1) % kSlots;
    if (next == out_) return false;
    q_[in_] = state;
    in_ = next;
    return true;
  }
  bool pop(int32_t& state) {
    std::lock_guard l(mu_);
    if (in_ == out_) return false;
    state = q_[out_];
    q_[out_] = 0;
    out_ = (out_ + 1) % kSlots;
    return true;
  }
  bool empty() const {
    std::lock_guard l(mu_);
    return in_ == out_;
  }
  int size() const {
    std::lock_guard l(mu_);
    return (in_ - out_ + kSlots) % kSlots;
  }
  void clear() {
    std::lock_guard l(mu_);
    q_.fill(0);
    in_ = out_ = 0;
  }

 private:
  mutable std::mutex mu_;
  std::array<int32_t, kSlots> q_{};  // cmdQueue
  int in_ = 0;                       // cmdQueueIn
  int out_ = 0;                      // cmdQueueOut
};
