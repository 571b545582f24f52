#pragma once
// Shell commands of the installation (remounts, rm, reboot, my_temp, my_tarq, lsusb,
// fbgrab, update scripts ...) all go through one runner. On the board it is the
// shell; with --root it is a command table that answers like the board would, and
// that tests can steer (make remounts fail, give my_temp an answer) and inspect.
// Other helper scripts answer with the file DIR/sim/answers/<command name> when the
// simulator left one there, and are "not installed" otherwise.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Every outside command has a time limit: a helper that hangs must not hold the
// thread that ran it (GPIO, keyboard, LAN check, Worker) nor the shutdown for ever.
constexpr int kCommandTimeoutMs = 60'000;         // remounts, rm, lsusb, my_temp, network restart ...
constexpr int kLongCommandTimeoutMs = 30 * 60'000;  // software update, the service shell
constexpr int kCommandTimedOut = 124;             // status of a command stopped at its limit

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Like system(): the command's exit status, 0 on success, non-zero on failure.
  virtual int Run(const std::string& cmd, int timeoutMs) = 0;
  // Like popen() + read: fills out with at most maxBytes of the command's output and
  // returns its exit status, or -1 when the command could not be started at all.
  virtual int Capture(const std::string& cmd, std::string& out, size_t maxBytes, int timeoutMs) = 0;
};

// The shell of the board: each command runs as "/bin/sh -c" in a process group of its
// own; past its time limit the whole group is killed, the command is logged as an
// error and reported as failed (kCommandTimedOut).
class ShellRunner : public CommandRunner {
 public:
  int Run(const std::string& cmd, int timeoutMs) override;
  int Capture(const std::string& cmd, std::string& out, size_t maxBytes, int timeoutMs) override;
};

class SimulatedRunner : public CommandRunner {
 public:
  int Run(const std::string& cmd, int timeoutMs) override;
  int Capture(const std::string& cmd, std::string& out, size_t maxBytes, int timeoutMs) override;

  // Remounts of /opt/set or / succeed unless told to fail.
  void FailRemountRw(bool fail);
  void FailRemountRo(bool fail);
  // A command starting with prefix answers with status and output. A status of -1
  // makes Capture report that the command could not be started.
  void SetAnswer(const std::string& prefix, int status, const std::string& output);
  void ClearAnswers();

  std::vector<std::string> History() const;
  void ClearHistory();
  int Reboots() const;
  int NetworkRestarts() const;

 private:
  struct Answer {
    std::string prefix;
    int status;
    std::string output;
  };
  int Dispatch(const std::string& cmd, std::string* out, bool capture);
  int GrabScreen(const std::vector<std::string>& words);
  int Pipeline(const std::string& cmd, std::string* out, bool capture);
  // The answer of one simple command (test answers, then DIR/sim/answers); -1 none.
  int StageAnswer(const std::string& cmd, std::string* out);

  mutable std::mutex mu_;
  bool failRw_ = false;
  bool failRo_ = false;
  int reboots_ = 0;
  int networkRestarts_ = 0;
  std::vector<Answer> answers_;
  static constexpr size_t kHistoryKept = 2000;
  std::vector<std::string> history_;
};

// The runner in use: ShellRunner on the board, a SimulatedRunner with --root.
CommandRunner& Runner();
void SetRunner(std::shared_ptr<CommandRunner> runner);
// The simulated runner when one is installed, else nullptr.
SimulatedRunner* SimRunner();

inline int RunCommand(const std::string& cmd, int timeoutMs = kCommandTimeoutMs) {
  return Runner().Run(cmd, timeoutMs);
}
inline int CaptureCommand(const std::string& cmd, std::string& out, size_t maxBytes = 4096,
                          int timeoutMs = kCommandTimeoutMs) {
  return Runner().Capture(cmd, out, maxBytes, timeoutMs);
}

}  // namespace platform
