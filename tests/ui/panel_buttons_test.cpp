// The front-panel buttons on a fake clock: one 2 ms cycle per step, the line levels
// scripted per button, every key event recorded with its time.
#include "ui/panel_buttons.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/works_fixture.h"
#include "ui/remote_buttons.h"

namespace {

struct Event {
  int key, mask;
  int64_t atMs;
  bool operator==(const Event& o) const { return key == o.key && mask == o.mask; }
};

struct Panel {
  TestWorks w;
  ButtonState st;
  int64_t nowUs = 1'000'000;
  uint8_t pressed = 0;          // buttons held down (bit k-1)
  uint8_t repeatKeys = 0;       // buttons whose long press asks for auto-repeat
  std::vector<Event> events;

  Panel() { TIME_LONG_PRESS = 0.5; }
  ~Panel() { SetRemoteButtons(0); }
  RemoteLatch latch;
  void Cycle() {
    // The GPIO thread's order: remote presses merged before the debounce.
    const uint8_t levels = MergeRemoteButtons(static_cast<uint8_t>(~pressed & 0x3F), latch, nowUs);
    ButtonCycle(st, *w, levels, nowUs, [&](int k, int mask) {
      events.push_back({k, mask, nowUs / 1000});
      return mask != 0 && (repeatKeys >> (k - 1)) & 1 ? 1 : 0;
    });
    SettleRemoteLatch(st, latch, nowUs);
    nowUs += 2000;
  }
  void Run(int ms) {
    for (int t = 0; t < ms; t += 2) Cycle();
  }
  void Press(int k) { pressed |= static_cast<uint8_t>(1u << (k - 1)); }
  void Release(int k) { pressed &= static_cast<uint8_t>(~(1u << (k - 1))); }
  bool KeyHeld() { return w->noticeFlags & kNoticeKeyHeld; }
};

TEST(PanelButtons, ShortPressIsReportedOnceAtRelease) {
  Panel p;
  p.Run(20);  // first cycles only synchronise: nothing is reported
  p.Press(2);
  p.Run(300);  // shorter than the long press less the notice lead
  EXPECT_TRUE(p.events.empty());
  EXPECT_FALSE(p.KeyHeld());
  p.Release(2);
  p.Run(50);
  EXPECT_EQ(p.events, (std::vector<Event>{{2, 0, 0}}));
  EXPECT_FALSE(p.KeyHeld());
}

TEST(PanelButtons, LongPressFiresOnceWithTheHeldNoticeFirstAndNoShortPressAfter) {
  Panel p;
  p.Run(20);
  p.Press(3);
  const int64_t t0 = p.nowUs / 1000;
  int64_t heldAt = -1;
  for (int t = 0; t < 3000; t += 2) {
    p.Cycle();
    if (heldAt < 0 && p.KeyHeld()) heldAt = p.nowUs / 1000;
  }
  p.Release(3);
  p.Run(50);
  ASSERT_EQ(p.events, (std::vector<Event>{{3, 0x04, 0}}));
  // 6 samples of debounce, then 0.5 s of hold; the notice 0.15 s before.
  EXPECT_NEAR(static_cast<double>(p.events[0].atMs - t0), 512, 4);
  EXPECT_NEAR(static_cast<double>(heldAt - t0), 362, 4);
}

TEST(PanelButtons, AutoRepeatCadenceAndMinutesLongHold) {
  Panel p;
  p.repeatKeys = 0x10;
  p.Run(20);
  p.Press(5);
  p.Run(2500);
  ASSERT_GE(p.events.size(), 30u);
  for (const Event& e : p.events) EXPECT_EQ(e.mask, 0x10);
  // First after the long-press time, then 14 at 0.1 s, then every 0.02 s (each plus
  // at most one cycle).
  for (size_t i = 1; i < p.events.size(); ++i) {
    const int64_t gap = p.events[i].atMs - p.events[i - 1].atMs;
    if (i < 15)
      EXPECT_TRUE(gap >= 100 && gap <= 104) << i << ": " << gap;
    else
      EXPECT_TRUE(gap >= 20 && gap <= 24) << i << ": " << gap;
  }
  // Minutes later the cadence is the same and nothing else was reported.
  p.events.clear();
  p.Run(3 * 60 * 1000);
  const size_t n = p.events.size();
  EXPECT_GT(n, 7000u);
  EXPECT_LT(n, 9001u);
  p.events.clear();
  p.Run(1000);
  EXPECT_GT(p.events.size(), 40u);
  // The last repeat left the button out of the fired mask: its release is a short press.
  p.events.clear();
  p.Release(5);
  p.Run(50);
  ASSERT_FALSE(p.events.empty());
  EXPECT_EQ(p.events.back(), (Event{5, 0, 0}));
  EXPECT_LE(p.events.size(), 2u);  // one more repeat may fall inside the release debounce
}

TEST(PanelButtons, OneButtonAtATime) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> steps;  // (+k press, -k release, 0 wait), ms
    std::vector<Event> expect;
  } cases[] = {
      {"second pressed and released while the first is held", {{1, 50}, {2, 100}, {-2, 50}, {-1, 50}}, {{1, 0, 0}}},
      {"both pressed in the same cycle: the lower one wins", {{1, 0}, {2, 100}, {-2, 0}, {-1, 50}}, {{1, 0, 0}}},
      {"second still held when the first is released: it goes through after",
       {{1, 50}, {2, 100}, {-1, 100}, {-2, 50}},
       {{1, 0, 0}, {2, 0, 0}}},
      {"long press on the first: the second does not disturb its timing", {{4, 100}, {6, 900}, {-6, 0}, {-4, 50}},
       {{4, 0x08, 0}}},
  };
  for (const auto& c : cases) {
    Panel p;
    p.Run(20);
    for (auto [k, ms] : c.steps) {
      if (k > 0) p.Press(k);
      if (k < 0) p.Release(-k);
      p.Run(ms);
    }
    EXPECT_EQ(p.events, c.expect) << c.name;
  }
}

TEST(PanelButtons, BouncingLevels) {
  Panel p;
  p.Run(20);
  // A glitch of a few samples is not a press.
  p.Press(1);
  p.Run(6);
  p.Release(1);
  p.Run(100);
  EXPECT_TRUE(p.events.empty());
  // Contacts bouncing for 30 ms, then held and released: one short press.
  Panel q;
  q.Run(20);
  for (int i = 0; i < 15; ++i) {
    (i % 2) ? q.Release(6) : q.Press(6);
    q.Cycle();
  }
  q.Press(6);
  q.Run(150);
  for (int i = 0; i < 15; ++i) {
    (i % 2) ? q.Press(6) : q.Release(6);
    q.Cycle();
  }
  q.Release(6);
  q.Run(50);
  EXPECT_EQ(q.events, (std::vector<Event>{{6, 0, 0}}));
}

TEST(PanelButtons, StartUpDebugCombination) {
  TestWorks w;
  ButtonState st;
  w->enableDebug = 0;
  const uint8_t combo = static_cast<uint8_t>(~0x38 & 0x3F), only45 = static_cast<uint8_t>(~0x18 & 0x3F);
  for (int i = 0; i < 6; ++i) StartupButtonCheck(st, *w, combo);
  EXPECT_EQ(w->enableDebug, 0);
  StartupButtonCheck(st, *w, only45);  // one released: counting starts again
  for (int i = 0; i < 6; ++i) StartupButtonCheck(st, *w, combo);
  EXPECT_EQ(w->enableDebug, 0);
  StartupButtonCheck(st, *w, combo);  // the seventh cycle
  EXPECT_EQ(w->enableDebug, 2);
}

}  // namespace

// Presses from the web panel take the same path: a click shorter than the debounce
// still counts once, a hold is a long press, and a hold whose connection drops ends
// as the release it is (a short press, never a long press later).
TEST(PanelButtons, RemotePressesTakeThePanelPath) {
  Panel p;
  p.Run(20);
  SetRemoteButtons(0x04);
  SetRemoteButtons(0);  // down and up in one packet, before any cycle
  p.Run(100);
  EXPECT_EQ(p.events, (std::vector<Event>{{3, 0, 0}}));

  p.events.clear();
  SetRemoteButtons(0x01);
  p.Run(300);
  SetRemoteButtons(0);  // the panel's connection dropped
  p.Run(1000);
  EXPECT_EQ(p.events, (std::vector<Event>{{1, 0, 0}}));

  p.events.clear();
  SetRemoteButtons(0x20);
  p.Run(700);
  SetRemoteButtons(0);
  p.Run(100);
  EXPECT_EQ(p.events, (std::vector<Event>{{6, 0x20, 0}}));

  // While the front panel holds button 2, a remote click on 4 is kept out by the
  // one-button rule and forgotten: no press turns up after the release.
  p.events.clear();
  p.Press(2);
  p.Run(50);
  SetRemoteButtons(0x08);
  SetRemoteButtons(0);
  p.Run(400);
  p.Release(2);
  p.Run(100);
  EXPECT_EQ(p.events, (std::vector<Event>{{2, 0, 0}}));
}
