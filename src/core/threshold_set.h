#pragma once
// The four protection thresholds the amplifier receives together in one "TS"
// command. The band search writes them while the link thread builds the command, so
// they are written and read as one set under one lock: never three new values and
// one old.
#include <array>
#include <mutex>

class ThresholdSet {
 public:
  using Values = std::array<int, 4>;  // input, forward, reflected, current ("TS" order)

  void store(const Values& v) {
    std::lock_guard l(mu_);
    v_ = v;
  }
  Values load() const {
    std::lock_guard l(mu_);
    return v_;
  }
  // Changes one value and leaves the others as they are, in one step.
  void storeOne(size_t index, int value) {
    std::lock_guard l(mu_);
    if (index < v_.size()) v_[index] = value;
  }
  int operator[](size_t index) const { return load()[index]; }

 private:
  mutable std::mutex mu_;
  Values v_{};
};
