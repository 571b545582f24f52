// The real program with the front-panel emulator in this process: the micro's
// start-up commands, and the service keyboard (F11 saves, Print Screen takes a
// picture of the screen, F12 ends the program with status 0).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "amp/amp_server.h"
#include "panel_server.h"
#include "xcvr/xcvr_server.h"
#include "support/process.h"
#include "support/temp_root.h"

namespace {

TEST(ProgramPanel, StartUpCommandsAndServiceKeyboard) {
  TempRoot root;
  {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
  }
  panelemu::PanelServer emu(root.dir());
  ASSERT_TRUE(emu.Start()) << emu.error();
  std::string err = root.dir() + "/stderr.txt";
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());

  // Start-up: 0xB0 first, 0xC5 before the amplifier link, 0xB5 during and after loading.
  ASSERT_TRUE(WaitFor([&] { return emu.Control("received").rfind("OK B0 C5 B5 B5", 0) == 0; }, 40000))
      << emu.Control("received") << ReadAll(err);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("Continuous keyboard loop started") != std::string::npos; }, 20000));

  std::filesystem::remove(root.path("/opt/set/setup.txt"));
  EXPECT_EQ(emu.Control("key F11"), "OK");
  EXPECT_TRUE(WaitFor([&] { return root.exists("/opt/set/setup.txt"); }, 10000)) << ReadAll(err);
  EXPECT_EQ(emu.Control("key SYSRQ"), "OK");
  EXPECT_TRUE(WaitFor([&] { return root.read("/tmp/screen.png").rfind("\x89PNG", 0) == 0; }, 10000));

  EXPECT_EQ(emu.Control("key F12"), "OK");
  EXPECT_EQ(p.Wait(30000), 0);
  const std::string out = ReadAll(err);
  EXPECT_NE(out.find("Exited by KEY_F12"), std::string::npos);
  EXPECT_NE(out.find("Communicator joined GPIO end"), std::string::npos);
  EXPECT_NE(out.find("Closed!"), std::string::npos);
}

// The buttons' label bar under the screen (it changes with the screen shown), and
// the screen above it.
constexpr size_t kBarStart = size_t(430) * 3200;
std::string LabelBar(const std::string& screen) {
  return screen.size() >= kBarStart ? screen.substr(kBarStart) : std::string();
}
std::string AboveBar(const std::string& screen) { return screen.substr(0, kBarStart); }

int ViewType(TempRoot& root) {
  std::string s = root.read("/opt/set/setup.txt");
  size_t p = s.find("ViewType: ");
  return p == std::string::npos ? -1 : atoi(s.c_str() + p + 10);
}

// A prepared root with the amplifier, front-panel and transceiver emulators running.
// (The transceiver's link runs from start-up; without its peer it raises error 25,
// and a VIEW press would first acknowledge that error.)
class PanelRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
    ASSERT_TRUE(amp.Start()) << amp.error();
    ASSERT_TRUE(emu.Start()) << emu.error();
    ASSERT_TRUE(xcvr.Start());
  }
  TempRoot root;
  ampemu::AmpServer amp{root.dir(), 3};
  panelemu::PanelServer emu{root.dir()};
  xcvremu::XcvrServer xcvr{root.dir()};
};

TEST_F(PanelRig, ViewAndTheSetupMenuThroughTheButtons) {
  std::string err = root.dir() + "/stderr.txt";
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
  auto screen = [&] { return root.read("/dev/fb0"); };
  // Running: the keyboard thread starts right before the timer.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("Continuous keyboard loop started") != std::string::npos; }, 40000))
      << ReadAll(err);
  std::string mainBar;
  ASSERT_TRUE(WaitFor([&] { return !(mainBar = LabelBar(screen())).empty() && LabelBar(screen()) == mainBar; }, 5000));

  // VIEW (button 6): the next view, kept in setup.txt; the screen changes with it.
  const int view = ViewType(root);
  ASSERT_GE(view, 1);
  const std::string before = screen();
  ASSERT_EQ(emu.Control("hold 6 100"), "OK");
  EXPECT_TRUE(WaitFor([&] { return ViewType(root) == view % 5 + 1; }, 10000)) << ReadAll(err);
  EXPECT_TRUE(WaitFor([&] { return AboveBar(screen()) != AboveBar(before); }, 5000));

  // SET (button 5) opens the menu list: other labels; DOWN (4) moves in it; ENTER (6)
  // opens the editor: other labels again; BACK... ENTER returns to the list.
  ASSERT_EQ(emu.Control("hold 5 100"), "OK");
  std::string menuBar;
  ASSERT_TRUE(WaitFor([&] { return (menuBar = LabelBar(screen())) != mainBar; }, 10000)) << ReadAll(err);
  std::string list = screen();
  ASSERT_EQ(emu.Control("hold 4 100"), "OK");
  EXPECT_TRUE(WaitFor([&] { return AboveBar(screen()) != AboveBar(list); }, 10000));
  ASSERT_EQ(emu.Control("hold 6 100"), "OK");
  EXPECT_TRUE(WaitFor([&] { std::string b = LabelBar(screen()); return b != menuBar && b != mainBar; }, 10000));

  EXPECT_EQ(emu.Control("key F12"), "OK");
  EXPECT_EQ(p.Wait(30000), 0) << ReadAll(err);
}

// A value changed from the buttons is saved by ENTER and is still set after a restart.
// Each press is held 200 ms (a busy machine may leave the GPIO thread unscheduled for
// tens of milliseconds) and the next one waits until the screen has answered it.
TEST_F(PanelRig, MenuValueChangedFromTheButtonsSurvivesARestart) {
  auto maxBanks = [&] {
    const std::string s = root.read("/opt/set/setup.txt");
    const size_t at = s.find("MAXbank: ");
    return at == std::string::npos ? -1 : atoi(s.c_str() + at + 9);
  };
  auto screen = [&] { return root.read("/dev/fb0"); };
  // The bar once it has stayed the same for half a second and differs from the ones given.
  auto settledBar = [&](std::initializer_list<const std::string*> others) {
    std::string bar;
    const bool ok = WaitFor([&] {
      std::string b = LabelBar(screen());
      if (b.empty()) return false;
      for (const std::string* o : others)
        if (b == *o) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (LabelBar(screen()) != b) return false;
      bar = b;
      return true;
    }, 15000);
    return ok ? bar : std::string();
  };
  auto run = [&](const std::string& err, const std::function<void()>& body) {
    ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
    ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("Continuous keyboard loop started") != std::string::npos; }, 40000))
        << ReadAll(err);
    body();
    EXPECT_EQ(emu.Control("key F12"), "OK");
    EXPECT_EQ(p.Wait(30000), 0) << ReadAll(err);
  };
  int before = -1;
  run(root.dir() + "/stderr1.txt", [&] {
    ASSERT_TRUE(WaitFor([&] { return maxBanks() > 0; }, 10000));
    before = maxBanks();
    // SET, ENTER on the first item (Max Banks Number), plus, ENTER saves.
    const std::string mainBar = settledBar({});
    ASSERT_FALSE(mainBar.empty());
    ASSERT_EQ(emu.Control("hold 5 200"), "OK");
    const std::string listBar = settledBar({&mainBar});
    ASSERT_FALSE(listBar.empty()) << "SET did not open the menu";
    ASSERT_EQ(emu.Control("hold 6 200"), "OK");
    const std::string editBar = settledBar({&mainBar, &listBar});
    ASSERT_FALSE(editBar.empty()) << "ENTER did not open the editor";
    const std::string editor = AboveBar(screen());
    ASSERT_EQ(emu.Control("hold 5 200"), "OK");
    ASSERT_TRUE(WaitFor([&] { return AboveBar(screen()) != editor; }, 10000)) << "plus did not change the value";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the plus button released
    ASSERT_EQ(emu.Control("hold 6 200"), "OK");
    const int expected = before >= 20 || before < 2 ? 2 : before + 1;  // 2..20, wrapping
    EXPECT_TRUE(WaitFor([&] { return maxBanks() == expected; }, 10000))
        << "MAXbank " << maxBanks() << " after " << before;
  });
  const int saved = maxBanks();
  ASSERT_NE(saved, before);
  // Started again: the value is read back and written back unchanged.
  run(root.dir() + "/stderr2.txt", [&] {
    const auto t0 = std::filesystem::last_write_time(root.path("/opt/set/setup.txt"));
    ASSERT_EQ(emu.Control("key F11"), "OK");  // F11 writes the setup from what was read
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::last_write_time(root.path("/opt/set/setup.txt")) != t0; }, 10000));
    EXPECT_EQ(maxBanks(), saved);
  });
  EXPECT_EQ(maxBanks(), saved);
}

}  // namespace
