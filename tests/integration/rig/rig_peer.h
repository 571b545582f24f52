#pragma once
// The station's side of the network rig in tests: Debian's rig-control daemon with
// its dummy radio on a free port, and a plain line client to ask it things.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/free_port.h"
#include "support/process.h"

// One question to a daemon on 127.0.0.1:port, its one-line answer ("" on failure).
inline std::string AskRig(int port, const std::string& cmd, int timeoutMs = 5000) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string out = cmd + "\n";
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      char c;
      while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (recv(fd, &c, 1, 0) != 1 || c == '\n') break;
        line += c;
      }
    }
  }
  close(fd);
  return line;
}

// rigctld -m 1 (the dummy radio) with its PTT read and set through the daemon.
class RigDaemon {
 public:
  explicit RigDaemon(std::string logFile) : log_(std::move(logFile)) {}
  bool Start(int port = 0) {
    port_ = port ? port : FreeTcpPort();
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t",
                                 std::to_string(port_)},
        log_);
    return WaitFor([&] { return !AskRig(port_, "f", 500).empty(); }, 10000);
  }
  void Kill() {
    if (!proc_) return;
    proc_->Signal(SIGKILL);
    proc_->Wait(5000);
    proc_.reset();
  }
  // Stopped (SIGSTOP): connections are still taken, nothing is answered.
  void Pause(bool on) {
    if (proc_) proc_->Signal(on ? SIGSTOP : SIGCONT);
  }
  int port() const { return port_; }
  std::string Ask(const std::string& cmd, int timeoutMs = 5000) { return AskRig(port_, cmd, timeoutMs); }
  // What Debian's own client does: rigctl -m 2 -r 127.0.0.1:PORT args...
  int Rigctl(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/rigctl", "-m", "2", "-r", "127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess c(argv, log_ + ".rigctl");
    return c.Wait(10000);
  }
  ~RigDaemon() { Kill(); }

 private:
  std::string log_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};
