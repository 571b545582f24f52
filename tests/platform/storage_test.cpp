#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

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

namespace {
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

// A save killed between its temporary file and the rename leaves the old file and the
// temporary; the next save of that file clears the temporary, so repeated power cuts
// do not fill the settings partition. Other files, and names that only look alike,
// are left alone.
TEST(StorageWriter, InterruptedSavesLeaveNoTemporariesBehind) {
  TempRoot root;
  root.write("/opt/set/a.txt", "old\n");
  root.write("/opt/set/b.txt.tmp.Xy12Zq", "another file's save in progress\n");
  root.write("/opt/set/a.txt.backup", "keep\n");
  root.write("/opt/set/a.txt.tmp.toolong7", "keep\n");
  for (int cut = 0; cut < 3; ++cut) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::SetBeforeRenameHook([] { _exit(7); });
      SaveSettingsFile("/opt/set/a.txt", "new " + std::to_string(cut) + "\n");
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_EQ(root.read("/opt/set/a.txt"), "old\n");
  }
  // The three cuts left one temporary each time at most (each save cleared the last).
  size_t temps = 0;
  for (const auto& n : Entries(root.path("/opt/set"))) temps += n.rfind("a.txt.tmp.", 0) == 0 && n.size() == 16;
  EXPECT_EQ(temps, 1u);

  ASSERT_TRUE(SaveSettingsFile("/opt/set/a.txt", "done\n"));
  EXPECT_EQ(root.read("/opt/set/a.txt"), "done\n");
  EXPECT_EQ(Entries(root.path("/opt/set")),
            (std::vector<std::string>{"a.txt", "a.txt.backup", "a.txt.tmp.toolong7", "b.txt.tmp.Xy12Zq"}));
}
