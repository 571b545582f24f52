#pragma once
// A click on a window button can be far shorter than the panel's debounce (a tap on a
// touchpad, a scripted click): the program would never see it. Its release waits until
// the button has been down for the debounce and one more sample.
#include <cstdint>

namespace sim {

// The panel is sampled every 10 ms while it is quiet and a change must be seen in five
// samples running: a press held (5 + 1) x 10 ms is always seen.
constexpr int kPanelSampleMs = 10;
constexpr int kPanelDebounceSamples = 5;
constexpr int kShortestPressMs = (kPanelDebounceSamples + 1) * kPanelSampleMs;

class ClickHold {
 public:
  explicit ClickHold(int shortestMs = kShortestPressMs) : shortest_(shortestMs) {}

  // Button b (1..6) went down. A press while its last release still waits continues
  // that press.
  void Pressed(int b, int64_t nowMs) {
    if (!Valid(b)) return;
    if (!releaseDue_[b - 1]) downAt_[b - 1] = nowMs;
    releaseDue_[b - 1] = false;
  }
  // Button b came up: true when it may be released now, false when the release waits
  // for Due().
  bool Released(int b, int64_t nowMs) {
    if (!Valid(b)) return true;
    if (nowMs - downAt_[b - 1] >= shortest_) return true;
    releaseDue_[b - 1] = true;
    return false;
  }
  // Calls release(b) for every button whose waiting release is due by nowMs.
  template <class F>
  void Due(int64_t nowMs, F&& release) {
    for (int i = 0; i < 6; ++i)
      if (releaseDue_[i] && nowMs - downAt_[i] >= shortest_) {
        releaseDue_[i] = false;
        release(i + 1);
      }
  }
  bool Waiting(int b) const { return Valid(b) && releaseDue_[b - 1]; }

 private:
  static bool Valid(int b) { return b >= 1 && b <= 6; }
  int shortest_;
  int64_t downAt_[6] = {};
  bool releaseDue_[6] = {};
};

}  // namespace sim
