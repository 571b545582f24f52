// The GPIO thread's own code (register block, exchange, buttons) against the
// front-panel emulator in this process, and without one.
#include <gtest/gtest.h>

#include <vector>

#include "panel_server.h"
#include "platform/clock.h"
#include "platform/gpio_regs.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "ui/gpio_panel.h"

namespace {

struct Rig {
  TestWorks w;
  std::unique_ptr<platform::GpioRegs> regs = platform::OpenGpioRegs();
  PanelLines lines{*regs, [](int us) { platform::SleepUs(us); }};
  GpioPanel panel{lines};
  std::vector<std::pair<int, int>> keys;
  KeyFn key = [this](int k, int mask) {
    keys.push_back({k, mask});
    return 0;
  };
  Rig() {
    startInitThread = 0;
    TIME_LONG_PRESS = 2.0;  // room for a busy machine between the short and the long press
    lines.Configure();
  }
  // Cycles (without the 2 ms sleep) until pred holds; false after timeoutMs.
  template <class P>
  bool CycleUntil(P pred, int timeoutMs) {
    const int64_t end = platform::NowMs() + timeoutMs;
    while (platform::NowMs() < end) {
      GpioCycle(*w, panel, platform::NowUs(), key);
      if (pred()) return true;
      platform::SleepUs(2000);
    }
    return false;
  }
  void CycleFor(int ms) { CycleUntil([] { return false; }, ms); }
  bool Replies(int a, int b, int c, int d) {
    return w->tinyReplies[0] == a && w->tinyReplies[1] == b && w->tinyReplies[2] == c && w->tinyReplies[3] == d;
  }
};

TEST(PanelEmulator, MicroExchangeAndButtonsThroughTheRegisters) {
  TempRoot root;
  panelemu::PanelServer emu(root.dir());
  ASSERT_TRUE(emu.Start()) << emu.error();
  EXPECT_EQ(emu.Control("supply 50 61 200"), "OK");
  EXPECT_EQ(emu.Control("version 0x31"), "OK");
  Rig r;
  ASSERT_TRUE(r.w->tinyPending.post(0x95, 0));
  // Each slot gets its reading; the start-up command and the queued one reach the micro.
  EXPECT_TRUE(r.CycleUntil([&] { return r.Replies(0x31, 50, 61, 200); }, 20000)) << emu.Control("state");
  EXPECT_EQ(emu.Control("received").rfind("OK B0 95", 0), 0u) << emu.Control("received");

  // A short press, a long press timed by the emulator, a second button during a hold.
  emu.Control("hold 2 300");
  EXPECT_TRUE(r.CycleUntil([&] { return !r.keys.empty(); }, 5000));
  emu.Control("hold 3 3000");
  r.CycleFor(200);
  emu.Control("hold 1 500");
  EXPECT_TRUE(r.CycleUntil([&] { return emu.Control("state").find("buttons=000000") != std::string::npos; }, 5000));
  r.CycleFor(100);
  EXPECT_EQ(r.keys, (std::vector<std::pair<int, int>>{{2, 0}, {3, 0x04}}));

  // A micro that answers all ones, then one that answers nothing.
  emu.Control("micro ones");
  EXPECT_TRUE(r.CycleUntil([&] { return r.Replies(0xFF, 0xFF, 0xFF, 0xFF); }, 20000));
  emu.Control("micro silent");
  EXPECT_TRUE(r.CycleUntil([&] { return r.Replies(0, 0, 0, 0); }, 20000));

  // The emulator goes away mid-run: one log line, an idle panel, no hang.
  emu.Stop();
  EXPECT_TRUE(r.CycleUntil([] { return platform::Captured(platform::LogKind::Error, "idle panel"); }, 10000));
  r.keys.clear();
  r.CycleFor(200);
  EXPECT_TRUE(r.keys.empty());
}

TEST(PanelEmulator, NoEmulatorMeansAnIdlePanel) {
  TempRoot root;
  Rig r;
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "no front-panel emulator"));
  r.CycleFor(1500);
  EXPECT_TRUE(r.keys.empty());
  EXPECT_TRUE(r.Replies(0, 0, 0, 0));
  EXPECT_EQ(r.lines.ButtonLevels(), 0x3F);
}

}  // namespace
