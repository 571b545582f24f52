// The real program against the emulated amplifier: the live main screen in the
// screen file follows the transmitter, the band row reaches the wire, and the
// front panel switches the view.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "amp/amp_server.h"
#include "panel_server.h"
#include "screen/metering.h"
#include "support/process.h"
#include "support/temp_root.h"

namespace {

struct Pixel {
  int r, g, b;
};

Pixel At(const std::string& screen, int x, int y) {
  size_t o = static_cast<size_t>(y) * 3200 + x * 4;
  if (screen.size() < o + 4) return {-1, -1, -1};
  return {static_cast<uint8_t>(screen[o + 2]), static_cast<uint8_t>(screen[o + 1]), static_cast<uint8_t>(screen[o])};
}

// True when a pure red pixel lies within a pixel of the point at fraction t of the
// needle of a meter reading v.
bool RedNeedleThrough(const std::string& screen, int pivotX, float v, int steps, float t) {
  NeedleTip tip = NeedleTipFor(pivotX, NeedleAngle(v, steps));
  int x = static_cast<int>(pivotX + t * (tip.x - pivotX));
  int y = static_cast<int>(260 + t * (tip.y - 260));
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      Pixel p = At(screen, x + dx, y + dy);
      if (p.r == 255 && p.g == 0 && p.b == 0) return true;
    }
  return false;
}

std::string StateField(ampemu::AmpServer& emu, const std::string& key) {
  std::string s = emu.Control("state");
  size_t p = s.find(" " + key + "=");
  if (p == std::string::npos) return "";
  p += key.size() + 2;
  return s.substr(p, s.find(' ', p) - p);
}

TEST(MainScreen, FollowsTheEmulatedAmplifier) {
  TempRoot root;
  {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
  }
  std::filesystem::copy_file(std::string(PAXION_SAMPLE_DIR) + "/antenna.txt", root.path("/opt/set/antenna.txt"),
                             std::filesystem::copy_options::overwrite_existing);
  ampemu::AmpServer emu(root.dir(), 5);
  ASSERT_TRUE(emu.Start()) << emu.error();
  panelemu::PanelServer panel(root.dir());
  ASSERT_TRUE(panel.Start()) << panel.error();
  emu.Control("freq 7100000");
  emu.Control("drive 5");

  std::string err = root.dir() + "/stderr.txt";
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
  auto screen = [&] { return root.read("/dev/fb0"); };
  const int steps = 120;  // the emulator reports the 120 W model

  // The working screen: status boxes drawn, the forward needle resting at zero.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string s = screen();
        Pixel box = At(s, 1, 290);
        return box.r == 200 && box.g == 200 && box.b == 200 && RedNeedleThrough(s, 210, 0, steps, 0.6f);
      },
      40000))
      << ReadAll(err);
  // The 40 m row: antenna 1, no attenuator, on the wire.
  EXPECT_TRUE(WaitFor([&] { return StateField(emu, "ant") == "1" && StateField(emu, "att") == "0"; }, 5000));

  // Keyed: the needle leaves zero and the TX lamp lights.
  emu.Control("tx on");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string s = screen();
        Pixel lamp = At(s, 380, 180);
        return !RedNeedleThrough(s, 210, 0, steps, 0.6f) && lamp.r == 250 && lamp.g == 0;
      },
      10000))
      << ReadAll(err);
  emu.Control("tx off");
  EXPECT_TRUE(WaitFor([&] { return RedNeedleThrough(screen(), 210, 0, steps, 0.6f); }, 10000));

  // A new frequency brings the 30 m row: antenna 2 and the 2 dB attenuator.
  emu.Control("freq 10120000");
  EXPECT_TRUE(WaitFor([&] { return StateField(emu, "ant") == "2" && StateField(emu, "att") == "1"; }, 10000))
      << emu.Control("state");

  // VIEW pressed on the front panel until the spectrum view: the grid appears where
  // the meters were, and the view is kept in the setup file.
  auto viewType = [&] {
    std::string s = root.read("/opt/set/setup.txt");
    size_t p = s.find("ViewType: ");
    return p == std::string::npos ? -1 : atoi(s.c_str() + p + 10);
  };
  for (int i = 0; i < 5 && viewType() != 4; ++i) {
    const int before = viewType();
    ASSERT_EQ(panel.Control("hold 6 100"), "OK");
    ASSERT_TRUE(WaitFor([&] { return viewType() != before; }, 10000)) << ReadAll(err);
  }
  ASSERT_EQ(viewType(), 4);
  EXPECT_TRUE(WaitFor(
      [&] {
        Pixel grid = At(screen(), 400, 60 + 17);
        return grid.r == 120 && grid.g == 120 && grid.b == 120;
      },
      10000));

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20000), 0);
  std::string out = ReadAll(err);
  EXPECT_NE(out.find("Communicator joined Time end"), std::string::npos) << out;
}

}  // namespace
