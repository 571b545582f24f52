// The service keyboard against a FIFO in a temporary root, as the simulator provides
// it: garbage, a writer that leaves and comes back, the four keys, shutdown.
#include "ui/keyboard.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "core/setup.h"
#include "platform/clock.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

bool Ran(TempRoot& root, const std::string& cmd) {
  auto h = root.runner().History();
  return std::find(h.begin(), h.end(), cmd) != h.end();
}

std::string Record(int type, int code, int value) {
  input_event ev{};
  ev.type = static_cast<uint16_t>(type);
  ev.code = static_cast<uint16_t>(code);
  ev.value = value;
  return std::string(reinterpret_cast<const char*>(&ev), sizeof ev);
}

// Opens the FIFO for writing once the keyboard thread has it open for reading.
int OpenWriter(const std::string& path) {
  int fd = -1;
  WaitFor([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 10000);
  return fd;
}

void Put(int fd, const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

TEST(Keyboard, FifoGarbageReopenSaveAndQuit) {
  TempRoot root;
  TestWorks w;
  readSetup(*w);
  const std::string fifo = root.path("/dev/input/by-id/sim-event-kbd");
  std::filesystem::create_directories(root.path("/dev/input/by-id"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::thread t([&] { keyb(*w); });

  // Garbage: half a record, then the writer goes away. Nothing happens, the thread
  // opens the keyboard again.
  int fd = OpenWriter(fifo);
  ASSERT_GE(fd, 0);
  Put(fd, "\x01\x02\x03\x04\x05\x06\x07");
  close(fd);
  ASSERT_TRUE(WaitFor([] { return platform::Captured(platform::LogKind::Info, "closed"); }, 5000));

  // Back again: releases, repeats, other types and other keys do nothing. Print Screen
  // after them runs the screenshot command: once it has run, the records before it
  // have been read too.
  fd = OpenWriter(fifo);
  ASSERT_GE(fd, 0);
  std::filesystem::remove(root.path("/opt/set/setup.txt"));
  Put(fd, Record(EV_KEY, kKeyF11, 0) + Record(EV_KEY, kKeyF11, 2) + Record(EV_MSC, kKeyF11, 1) +
              Record(EV_KEY, 59, 1) + Record(EV_KEY, kKeyF12, 2) + Record(EV_KEY, kKeyF12, 0) +
              Record(EV_KEY, kKeySysRq, 1));
  EXPECT_TRUE(WaitFor([&] { return Ran(root, "/usr/bin/fbgrab /tmp/screen.png >/dev/null 2>&1 </dev/null"); }, 10000));
  EXPECT_FALSE(root.exists("/opt/set/setup.txt"));
  EXPECT_EQ(w->running, 1);
  // F11 saves; F12 ends everything.
  Put(fd, Record(EV_KEY, kKeyF11, 1) + Record(EV_SYN, 0, 0));
  EXPECT_TRUE(WaitFor([&] { return root.exists("/opt/set/setup.txt"); }, 10000));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "exclusive grab refused"));
  Put(fd, Record(EV_KEY, kKeyF12, 1));
  EXPECT_TRUE(WaitFor([&] { return w->running == 0; }, 5000));
  t.join();
  close(fd);
  EXPECT_TRUE(Ran(root, "/bin/stty sane"));
  EXPECT_TRUE(Ran(root, "/usr/bin/tput clear"));
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info, "Exited by KEY_F12"));
}

TEST(Keyboard, F10StartsTheServiceShell) {
  TempRoot root;
  TestWorks w;
  EXPECT_FALSE(KeyboardEvent(*w, EV_KEY, kKeyF10, 1));
  EXPECT_TRUE(Ran(root, "/opt/sshshell"));
  EXPECT_EQ(w->serviceFlags & kServiceRemote, kServiceRemote);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Info, "launched ssh"));
}

TEST(Keyboard, WithoutADeviceTheThreadStillEndsAtShutdown) {
  TempRoot root;
  TestWorks w;
  w->setup->set(setuppos::EnableKeyb, '1');
  std::atomic<bool> ended{false};
  std::thread t([&] {
    keyb(*w);
    ended = true;
  });
  EXPECT_TRUE(WaitFor([] { return platform::Captured(platform::LogKind::Info, "Keyboard function entered"); }, 10000));
  w->running = 0;
  // Waiting for a device, it sleeps 20 s between searches: it must not sleep them out.
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }, kKeyboardRetryMs / 2)) << "the shutdown waited for the next search";
  t.join();
  EXPECT_FALSE(platform::Captured(platform::LogKind::Error, "Cannot open"));
}

}  // namespace
