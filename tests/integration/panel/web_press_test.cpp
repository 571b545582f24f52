// A press in the web panel through the GPIO thread's own cycle: the real server on a
// loopback port, a raw WebSocket client, and GpioCycle reading the panel's lines
// (no emulator: an idle front panel) with the web presses merged in.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/setup.h"
#include "gfx/framebuffer.h"
#include "platform/clock.h"
#include "platform/gpio_regs.h"
#include "remote/web_panel.h"
#include "support/free_port.h"
#include "support/temp_root.h"
#include "support/web_client.h"
#include "support/works_fixture.h"
#include "ui/gpio_panel.h"

namespace {

TEST(WebPanelPress, DroppedConnectionEndsAsAShortPressNeverALongOne) {
  TempRoot root;
  TestWorks w;
  startInitThread = 0;
  TIME_LONG_PRESS = 2.0;  // room for a busy machine between the drop and the long press
  FrameBuffer* fb = gfx::fbCreateInMemory(800, 480, 4);
  w->fb = fb;
  w->running = 1;
  w->setup->set(setuppos::EnableWebPanel, '1');
  const int port = FreeTcpPort();
  w->webPanelPort = static_cast<uint16_t>(port);
  std::thread server([&] { remote::WebPanel(*w); });

  std::unique_ptr<platform::GpioRegs> regs = platform::OpenGpioRegs();
  PanelLines lines{*regs, [](int us) { platform::SleepUs(us); }};
  lines.Configure();
  GpioPanel panel{lines};
  std::vector<std::pair<int, int>> keys;
  const KeyFn key = [&](int k, int mask) {
    keys.push_back({k, mask});
    return 0;
  };
  auto cycleFor = [&](int ms, auto until) {
    const int64_t end = platform::NowMs() + ms;
    while (platform::NowMs() < end && !until()) platform::SleepUs(GpioCycle(*w, panel, platform::NowUs(), key));
  };
  auto never = [] { return false; };

  ASSERT_TRUE(webclient::WaitUntil([&] {
    int fd = webclient::Connect(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }));
  {
    webclient::WsClient a;
    ASSERT_TRUE(a.Open(port));
    ASSERT_TRUE(a.NextOf(1));
    a.Send("down 5");
    a.Send("up 5");  // a click quicker than the debounce
    cycleFor(20000, [&] { return !keys.empty(); });
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{5, 0}}));
    keys.clear();
    a.Send("down 6");
    cycleFor(300, never);
  }  // the connection drops with button 6 held
  cycleFor(3000, never);
  EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{6, 0}}));

  w->running = 0;
  server.join();
  gfx::fbRelease(fb);
}

}  // namespace
