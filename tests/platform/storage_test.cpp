#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/storage.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/runner.h"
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

// The board's shell: a command that hangs is stopped at its limit with everything it
// started in its group, logged, and reported as failed; quick ones keep their status.
TEST(ShellRunner, CommandPastItsLimitIsStoppedWithItsGroup) {
  platform::StartCapture();
  platform::ClearCapture();
  platform::ShellRunner sh;
  const std::string pidFile = "/tmp/paxion-runner-" + std::to_string(getpid());
  EXPECT_EQ(sh.Run("sleep 30 & echo $! >" + pidFile + "; sleep 30", 300), platform::kCommandTimedOut);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "command stopped after 300 ms without ending: sleep 30 &"));
  // The helper it left running goes too (gone, or a zombie waiting for its reaper).
  int helper = 0;
  std::ifstream(pidFile) >> helper;
  unlink(pidFile.c_str());
  ASSERT_GT(helper, 0);
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (alive() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive());

  std::string out;
  EXPECT_EQ(sh.Capture("echo first; sleep 30", out, 100, 300), platform::kCommandTimedOut);
  EXPECT_EQ(out, "first\n");
  EXPECT_EQ(sh.Capture("printf abcdef; exit 3", out, 4, 5000), 3);
  EXPECT_EQ(out, "abcd");
  EXPECT_EQ(sh.Run("exit 0", 5000), 0);
  EXPECT_EQ(sh.Run("exit 7", 5000), 7);
  platform::StopCapture();
}
