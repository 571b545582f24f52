/*
 * Carries button presses from the thread serving remote panels to the panel thread through two
 * atomic bitmasks. SetRemoteButtons stores what is held and latches newly pressed bits.
 * MergeRemoteButtons pulls held or latched bits low in the panel's levels and timestamps each
 * latch. SettleRemoteLatch clears a latch when accepted[i] is zero or the latch is older than
 * kRemoteLatchUs.
 */
#include "ui/remote_buttons.h"

#include <atomic>

#include "ui/panel_buttons.h"

namespace {
std::atomic<uint8_t> g_held{0};
std::atomic<uint8_t> g_latched{0};  // new presses not yet seen through by the panel thread
constexpr uint8_t kAll = 0x3F;
}  // namespace

void SetRemoteButtons(uint8_t held) {
  held &= kAll;
  const uint8_t before = g_held.exchange(held);
  // Only bits that go from released to held become new latches, so a button still held since the
  // last call is not latched again.
  const uint8_t pressed = held & static_cast<uint8_t>(~before);
  if (pressed) g_latched.fetch_or(pressed);
}

uint8_t RemoteButtonsHeld() { return g_held.load(); }

uint8_t MergeRemoteButtons(uint8_t levels, RemoteLatch& latch, int64_t nowUs) {
  const uint8_t latched = g_latched.load();
  for (int i = 0; i < kPanelButtons; ++i)
    if ((latched >> i) & 1) {
      // A zero nowUs is stored as 1 because 0 marks a button with no latch.
      if (latch.sinceUs[i] == 0) latch.sinceUs[i] = nowUs ? nowUs : 1;
    } else {
      latch.sinceUs[i] = 0;
    }
  const uint8_t down = (g_held.load() | latched) & kAll;
  // Levels are active low, so clearing a bit reads as a press: held 0x01 turns levels 0x3F into
  // 0x3E.
  return static_cast<uint8_t>(levels & ~down);
}

void SettleRemoteLatch(const ButtonState& st, RemoteLatch& latch, int64_t nowUs) {
  uint8_t done = 0;
  for (int i = 0; i < kPanelButtons; ++i) {
    if (latch.sinceUs[i] == 0) continue;
    if (st.accepted[i] == 0 || nowUs - latch.sinceUs[i] > kRemoteLatchUs) {
      done |= static_cast<uint8_t>(1u << i);
      latch.sinceUs[i] = 0;
    }
  }
  if (done) g_latched.fetch_and(static_cast<uint8_t>(~done));
}
