// The program under a service manager: it says when it is ready, pings the watchdog
// from its timer loop while that loop runs, and says when it stops. The test plays
// the manager with a notification socket of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_root.h"

namespace {

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  // Every message that arrives within ms.
  std::vector<std::string> Collect(int ms) {
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      timeval tv{0, 100000};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char b[512];
      ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n > 0) out.emplace_back(b, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

size_t CountWith(const std::vector<std::string>& msgs, const std::string& what) {
  size_t n = 0;
  for (const auto& m : msgs) n += m.find(what) != std::string::npos;
  return n;
}

TEST(Service, ReadyWatchdogWhileTheTimerRunsAndStopping) {
  TempRoot root;
  // A short socket path: unix socket names are limited to 108 bytes.
  std::string sock = "/tmp/paxion-notify-" + std::to_string(getpid());
  NotifySocket manager(sock);
  ASSERT_TRUE(manager.bound());
  setenv("NOTIFY_SOCKET", sock.c_str(), 1);
  setenv("WATCHDOG_USEC", "1000000", 1);  // pings every half second
  std::string err = root.dir() + "/stderr.txt";
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");

  // Ready comes after the loading countdown, when every thread has started.
  std::vector<std::string> seen;
  ASSERT_TRUE(WaitFor(
      [&] {
        auto m = manager.Collect(200);
        seen.insert(seen.end(), m.begin(), m.end());
        return CountWith(seen, "READY=1") > 0 && CountWith(seen, "WATCHDOG=1") > 0;
      },
      40000))
      << ReadAll(err);
  EXPECT_GE(CountWith(manager.Collect(3000), "WATCHDOG=1"), 3u) << "about two a second";

  // A process that stops running stops pinging: the manager would restart it.
  p.Signal(SIGSTOP);
  manager.Collect(300);  // pings already on their way
  EXPECT_EQ(CountWith(manager.Collect(2000), "WATCHDOG=1"), 0u);
  p.Signal(SIGCONT);
  EXPECT_GE(CountWith(manager.Collect(3000), "WATCHDOG=1"), 1u);

  p.Signal(SIGTERM);
  auto last = manager.Collect(2500);
  EXPECT_EQ(p.Wait(10000), 0);
  last.push_back("");
  auto rest = manager.Collect(200);
  last.insert(last.end(), rest.begin(), rest.end());
  EXPECT_EQ(CountWith(last, "STOPPING=1"), 1u);
}

}  // namespace
