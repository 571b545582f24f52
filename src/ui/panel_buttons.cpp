/*
 * Runs the panel buttons from raw line levels on a state record the caller keeps between cycles.
 * ButtonCycle debounces, times the first pressed button, calls key for long presses and repeats
 * while held and for a short press at release.
 */
#include "ui/panel_buttons.h"

#include "core/works.h"
#include "platform/log.h"

void StartupButtonCheck(ButtonState& st, Works& w, uint8_t levels) {
  constexpr uint8_t kCombo = 0x38;  // buttons 4, 5 and 6
  // Any of the three released restarts the count: debug mode needs seven cycles in a row, six
  // counted, the seventh sets it.
  if ((levels & kCombo) != 0) {
    st.debugCount = 0;
    return;
  }
  if (st.debugCount < kDebugComboCycles) {
    ++st.debugCount;
    return;
  }
  if (w.enableDebug.exchange(2) != 2) platform::Trace("GPIO: buttons 4+5+6 at start-up, debug mode 2\n");
}

namespace {

// A change of level is accepted after enough differing samples, and only while every
// other button is released: that is what lets one button at a time through.
void Debounce(ButtonState& st, uint8_t levels) {
  for (int i = 0; i < kPanelButtons; ++i) {
    const int level = (levels >> i) & 1;
    if (level == st.accepted[i]) continue;
    // The count is not reset when the level bounces back, so the six differing samples need not be
    // consecutive.
    if (st.changes[i] < kDebounceSamples) {
      ++st.changes[i];
      continue;
    }
    bool othersReleased = true;
    for (int j = 0; j < kPanelButtons; ++j)
      if (j != i && st.accepted[j] != 1) othersReleased = false;
    if (othersReleased) {
      st.accepted[i] = level;
      st.changes[i] = 0;
    }
  }
}

double Threshold(int repeats) {
  // With 1.0 s: the first event after 1 s, fourteen more every 0.1 s, then every 0.02 s.
  if (repeats == 0) return TIME_LONG_PRESS.load();
  return repeats < kFastRepeatFrom ? kRepeatSeconds : kFastRepeatSeconds;
}

}  // namespace

void ButtonCycle(ButtonState& st, Works& w, uint8_t levels, int64_t nowUs, const KeyFn& key) {
  Debounce(st, levels);
  for (int k = 1; k <= kPanelButtons; ++k) {
    const int i = k - 1;
    const uint8_t b = static_cast<uint8_t>(1u << i);
    const bool pressed = st.accepted[i] == 0;
    if (st.tracked == 0 && pressed) {
      st.holdStartUs = nowUs;
      st.tracked = b;
    }
    if ((st.tracked & b) && pressed && !(st.fired & b)) {
      const double late = (nowUs - st.holdStartUs) / 1e6 - Threshold(st.repeats);
      // With a 1.0 s threshold the notice is raised from 0.85 s of hold.
      if (late > -kHoldWarnSeconds) w.noticeFlags.fetch_or(kNoticeKeyHeld);
      if (late > 0) {
        if (key(k, st.fired | b)) {
          if (st.repeats < kFastRepeatFrom) ++st.repeats;  // only "below 15" matters: no overflow in a long hold
          st.holdStartUs = nowUs;
        } else {
          st.fired |= b;
        }
      }
    }
    if (st.accepted[i] != st.reported[i]) {
      // The -1 start value keeps the first cycle, where every button is still accepted as
      // released, from reporting a short press.
      if (st.accepted[i] == 1 && !(st.fired & b) && st.reported[i] != -1) key(k, 0);
      st.reported[i] = st.accepted[i];
      if (st.accepted[i] == 1) {
        st.repeats = 0;
        st.fired &= static_cast<uint8_t>(~b);
        st.tracked &= static_cast<uint8_t>(~b);
      }
    }
  }
}
