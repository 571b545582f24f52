// The window's buttons: a click shorter than the panel's debounce is held until the
// panel must have seen it; longer presses are released when the mouse lets go.
#include <gtest/gtest.h>

#include <vector>

#include "front/click_hold.h"

namespace {

TEST(ClickHold, ShortClicksAreHeldUntilThePanelHasSeenThem) {
  struct Case {
    int downAt, upAt;
    bool releasedAtOnce;
    int releasedAt;  // the first time Due() releases it (-1: never)
  } cases[] = {
      {1000, 1001, false, 1000 + sim::kShortestPressMs},  // a tap
      {1000, 1000 + sim::kShortestPressMs - 1, false, 1000 + sim::kShortestPressMs},
      {1000, 1000 + sim::kShortestPressMs, true, -1},
      {1000, 1150, true, -1},  // held 150 ms: as it was
  };
  for (const Case& c : cases) {
    sim::ClickHold hold;
    hold.Pressed(3, c.downAt);
    EXPECT_EQ(hold.Released(3, c.upAt), c.releasedAtOnce) << c.upAt - c.downAt << " ms";
    int releasedAt = -1;
    for (int t = c.upAt; t <= c.downAt + 500 && releasedAt < 0; ++t)
      hold.Due(t, [&](int b) {
        EXPECT_EQ(b, 3);
        releasedAt = t;
      });
    EXPECT_EQ(releasedAt, c.releasedAt) << c.upAt - c.downAt << " ms";
  }
}

TEST(ClickHold, APressWhileTheReleaseWaitsContinuesItAndOtherButtonsAreTheirOwn) {
  sim::ClickHold hold;
  hold.Pressed(1, 0);
  EXPECT_FALSE(hold.Released(1, 5));
  hold.Pressed(2, 10);
  EXPECT_FALSE(hold.Released(2, 20));
  hold.Pressed(1, 30);  // clicked again before the first release went out
  EXPECT_FALSE(hold.Waiting(1));
  std::vector<int> released;
  hold.Due(sim::kShortestPressMs, [&](int b) { released.push_back(b); });
  EXPECT_TRUE(released.empty()) << "button 1 is down again";
  EXPECT_TRUE(hold.Released(1, sim::kShortestPressMs)) << "its press began at 0";
  hold.Due(10 + sim::kShortestPressMs, [&](int b) { released.push_back(b); });
  EXPECT_EQ(released, std::vector<int>{2});
  EXPECT_TRUE(hold.Released(7, 0)) << "no such button: nothing held";
}

}  // namespace
