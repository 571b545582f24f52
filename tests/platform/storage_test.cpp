#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "support/temp_root.h"

TEST(Paths, MappedUnderRootOnce) {
  TempRoot root;
  EXPECT_EQ(platform::MapPath("/opt/set/setup.txt"), root.dir() + "/opt/set/setup.txt");
  EXPECT_EQ(platform::MapPath(root.dir() + "/x"), root.dir() + "/x");
  EXPECT_EQ(platform::MapPath("relative.png"), "relative.png");
}

TEST(SimulatedRunner, RemountsRmAndAnswers) {
  TempRoot root;
  EXPECT_EQ(platform::RunCommand("mount -o remount defaults,rw /opt/set"), 0);
  root.runner().FailRemountRo(true);
  EXPECT_NE(platform::RunCommand("mount -v -n -o remount -r /opt/set"), 0);
  EXPECT_EQ(platform::RunCommand("mount -o remount defaults,rw /opt/set"), 0);
  root.write("/opt/good", "x");
  EXPECT_EQ(platform::RunCommand("rm -f /opt/good >/dev/null 2>&1"), 0);
  EXPECT_FALSE(root.exists("/opt/good"));
  std::string out;
  EXPECT_EQ(platform::CaptureCommand("my_temp", out), -1);  // not installed
  root.runner().SetAnswer("my_temp", 0, "45.2\n");
  EXPECT_EQ(platform::CaptureCommand("my_temp", out), 0);
  EXPECT_EQ(out, "45.2\n");
  root.write("/sim/answers/my_tarq", "LAN: up\n");
  EXPECT_EQ(platform::CaptureCommand("/usr/bin/my_tarq -v", out), 0);
  EXPECT_EQ(out, "LAN: up\n");
  platform::RunCommand("reboot");
  EXPECT_EQ(root.runner().Reboots(), 1);
}
