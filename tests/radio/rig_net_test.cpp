// The network rig link: answers of the rig-control daemon, and the link thread against
// a scripted daemon that misbehaves in the ways a real one (or a wrong port) can.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/setup.h"
#include "radio/rig_net.h"
#include "support/free_port.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

using namespace std::chrono_literals;

TEST(RigNet, AnswerLines) {
  struct Case {
    const char* line;
    RigAnswer::Kind kind;
    double value;
    int report;
    bool frequency;  // taken as a frequency
  } cases[] = {
      {"7150000", RigAnswer::Number, 7150000, 0, true},
      {"14074000.000000\r", RigAnswer::Number, 14074000, 0, true},
      {"4294967295", RigAnswer::Number, 4294967295.0, 0, true},
      {"4294967296", RigAnswer::Number, 4294967296.0, 0, false},  // beyond what the link carries
      {"0", RigAnswer::Number, 0, 0, false},
      {"-7150000", RigAnswer::Number, -7150000, 0, false},
      {"0.750000", RigAnswer::Number, 0.75, 0, false},
      {"RPRT 0", RigAnswer::Report, 0, 0, false},
      {"RPRT -11", RigAnswer::Report, 0, -11, false},
      {"RPRT 5", RigAnswer::Junk, 0, 0, false},
      {"RPRT -x", RigAnswer::Junk, 0, 0, false},
      {"", RigAnswer::Junk, 0, 0, false},
      {"0x6D3B60", RigAnswer::Junk, 0, 0, false},
      {"inf", RigAnswer::Junk, 0, 0, false},
      {"7150000 Hz", RigAnswer::Junk, 0, 0, false},
      {"1e400", RigAnswer::Junk, 0, 0, false},
  };
  for (const auto& c : cases) {
    RigAnswer a = ParseRigAnswer(c.line);
    EXPECT_EQ(a.kind, c.kind) << c.line;
    if (a.kind == RigAnswer::Number) {
      EXPECT_DOUBLE_EQ(a.value, c.value) << c.line;
    }
    if (a.kind == RigAnswer::Report) {
      EXPECT_EQ(a.report, c.report) << c.line;
    }
    uint32_t hz = 0;
    EXPECT_EQ(RigFrequencyFrom(a, hz), c.frequency) << c.line;
  }
}

// A daemon on a free port that answers as told: "good", "junk", "rprt" (f fails),
// "slow" (each answer a second late), "half" (half a line, then it hangs up), "huge"
// (a megabyte without a line end), "hangup" (accepts and closes), "ptt" (the radio
// transmits), "noptt" (PTT cannot be read).
class ScriptedDaemon {
 public:
  ScriptedDaemon() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listen(listen_, 4);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedDaemon() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  void Mode(const std::string& m) {
    std::lock_guard l(mu_);
    mode_ = m;
  }
  int connections() const { return connections_; }

 private:
  std::string mode() {
    std::lock_guard l(mu_);
    return mode_;
  }
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      Serve(c);
      close(c);
    }
  }
  void Send(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size() && !stop_) {
      pollfd p{c, POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0 && errno != EAGAIN) return;
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  void Serve(int c) {
    if (mode() == "hangup") return;
    std::string in;
    char b[256];
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(c, b, sizeof b, 0);
      if (n <= 0) return;
      in.append(b, static_cast<size_t>(n));
      for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
        const std::string q = in.substr(0, nl);
        in.erase(0, nl + 1);
        const std::string m = mode();
        if (m == "slow") std::this_thread::sleep_for(1s);
        if (m == "half") {
          Send(c, "71500");
          return;
        }
        if (m == "huge") {
          Send(c, std::string(1 << 20, '7'));
          return;
        }
        if (m == "hangup") return;
        if (q == "f") Send(c, m == "junk" ? "hello\n" : m == "rprt" ? "RPRT -5\n" : "7150000\n");
        else if (q == "t") Send(c, m == "ptt" ? "1\n" : m == "noptt" ? "RPRT -11\n" : "0\n");
        else Send(c, "RPRT -1\n");
      }
    }
  }
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::string mode_ = "good";
};

class RigLink : public ::testing::Test {
 protected:
  RigLink() {
    FillErrorDescriptors(*w);
    w->errorsMuted = 0;
    w->rigHost.set("127.0.0.1");
    w->rigPort = daemon.port();
    w->rigPollMs = 50;
    w->running = 1;
    w->setup->set(setuppos::RigNetThread, '1');
  }
  ~RigLink() override { Stop(); }
  void Start() { thread = std::thread([this] { RigNet(*w); }); }
  // Ends the link the way an interface change does; returns how long it took.
  std::chrono::milliseconds Stop() {
    const auto t0 = std::chrono::steady_clock::now();
    w->setup->set(setuppos::RigNetThread, '0');
    if (thread.joinable()) thread.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }
  // The error's second line while it is in the list, "" when it is not.
  std::string Shown() {
    for (const auto& e : ErrorListSnapshot(*w))
      if (e.code == errcode::RigNet) return e.line2;
    return "";
  }
  bool Eventually(const std::function<bool()>& f, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return f();
  }

  TempRoot root;
  TestWorks w;
  ScriptedDaemon daemon;
  std::thread thread;
};

TEST_F(RigLink, EveryFaultShowsItsErrorKeepsTheFrequencyAndRecovers) {
  struct Case {
    const char* mode;
    const char* shown;
  } cases[] = {{"junk", "junk answer"}, {"rprt", "RPRT -5"},          {"slow", "no answer"},
               {"half", "closed mid-line"}, {"huge", "line too long"}, {"hangup", "closed"}};
  Start();
  ASSERT_TRUE(Eventually([&] { return w->rigFrequency == 7150000u; })) << "the good daemon is followed";
  for (const auto& c : cases) {
    w->rigFrequency = 3600000;  // marks what the link stores from here on
    daemon.Mode(c.mode);
    EXPECT_TRUE(Eventually([&] { return Shown() == c.shown; })) << c.mode << ": shows \"" << Shown() << "\"";
    EXPECT_EQ(w->rigFrequency, 3600000u) << c.mode << ": nothing stored from a faulty daemon";
    if (&c == &cases[0]) {
      // Asked again every 2 s, not faster: two more connections take at least 2 s.
      const int n = daemon.connections();
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(Eventually([&] { return daemon.connections() >= n + 2; }, 10000)) << c.mode;
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms) << c.mode;
    }
    daemon.Mode("good");
    EXPECT_TRUE(Eventually([&] { return Shown().empty() && w->rigFrequency == 7150000u; })) << c.mode;
  }
  // Stopped while the daemon is slow: a question's deadline, not more.
  daemon.Mode("slow");
  ASSERT_TRUE(Eventually([&] { return Shown() == "no answer"; }));
  EXPECT_LT(Stop(), 3000ms);
  EXPECT_EQ(Shown(), "") << "the link's error goes with the link";
}

TEST_F(RigLink, AbsentDaemonAndThePttOfTheRadio) {
  w->rigPort = static_cast<uint16_t>(FreeTcpPort());
  Start();
  EXPECT_TRUE(Eventually([&] { return Shown() == "refused"; }));
  EXPECT_EQ(w->rigFrequency, 0u);
  Stop();
  w->rigPort = daemon.port();
  w->setup->set(setuppos::RigNetThread, '1');
  daemon.Mode("ptt");
  Start();
  EXPECT_TRUE(Eventually([&] { return w->rigPtt == 1 && w->rigFrequency == 7150000u; }));
  // A radio whose PTT cannot be read is followed as receiving, without an error.
  daemon.Mode("noptt");
  EXPECT_TRUE(Eventually([&] { return w->rigPtt == 0; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Shown(), "");
}

}  // namespace
