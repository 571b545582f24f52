// The real program with the front-panel emulator in this process: the micro's
// start-up commands, and the service keyboard (F11 saves, Print Screen takes a
// picture of the screen, F12 ends the program with status 0).
#include <gtest/gtest.h>

#include "panel_server.h"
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
  ChildProcess p({PAXION_BIN, "--root", root.dir()}, err, root.dir());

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

}  // namespace
