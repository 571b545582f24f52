#include <gtest/gtest.h>

#include <thread>

#include "core/storage.h"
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

// Two threads saving at once (the link thread's tune memory, the timer's band table):
// every read-write remount is followed by its own read-only one before the next.
TEST(StorageWriter, RemountPairsDoNotCutEachOther) {
  TempRoot root;
  root.runner().ClearHistory();
  auto saver = [](const char* path) {
    for (int i = 0; i < 150; ++i) SaveSettingsFile(path, "x" + std::to_string(i) + "\n");
  };
  std::thread a(saver, "/opt/set/a.txt"), b(saver, "/opt/set/b.txt");
  std::thread c([] {
    for (int i = 0; i < 150; ++i) DeleteSettingsFiles({"/opt/set/c.txt"});
  });
  a.join();
  b.join();
  c.join();
  int open = 0, pairs = 0;
  for (const std::string& cmd : root.runner().History()) {
    if (cmd.find("mount") == std::string::npos) continue;
    const bool rw = cmd.find("rw /opt/set") != std::string::npos;
    ASSERT_EQ(open, rw ? 0 : 1) << "pair cut at " << pairs << ": " << cmd;
    open = rw ? 1 : 0;
    pairs += rw;
  }
  EXPECT_EQ(pairs, 450);
  EXPECT_EQ(root.read("/opt/set/a.txt"), "x149\n");
}
