#include "platform/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>

#include <filesystem>

#include "png_out.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace platform {

namespace {
std::mutex g_mu;
std::shared_ptr<CommandRunner> g_runner;

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}
}  // namespace

namespace {

using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1000));
}

// Starts "/bin/sh -c cmd" in a new process group, its output into outFd when that is
// not -1. Returns the pid, or -1 when it could not be started.
pid_t SpawnShell(const std::string& cmd, int outFd) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_setpgroup(&attr, 0);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  char sh[] = "/bin/sh", dashC[] = "-c";
  // In a group of its own the command is no longer the terminal's foreground: with the
  // terminal stop signals ignored, "stty" from a console still works instead of
  // stopping until its limit.
  std::string text = "trap '' TTOU TTIN\n" + cmd;
  char* argv[] = {sh, dashC, text.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Waits for the command until the deadline; past it kills its whole process group
// (the shell and whatever it started), logs it and reports kCommandTimedOut.
int Reap(pid_t pid, const std::string& cmd, SteadyClock::time_point end, int timeoutMs) {
  int pauseMs = 1;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    if (r < 0 && errno != EINTR) return -1;
    if (SteadyClock::now() >= end) break;
    SleepMs(std::min(MsLeft(end), pauseMs) + 1);
    pauseMs = std::min(pauseMs * 2, 100);  // quick commands answer fast, long ones cost little
  }
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  LogError("command stopped after %d ms without ending: %s", timeoutMs, cmd.c_str());
  Trace("command stopped after %d ms without ending: %s\n", timeoutMs, cmd.c_str());
  return kCommandTimedOut;
}

}  // namespace

int ShellRunner::Run(const std::string& cmd, int timeoutMs) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  const pid_t pid = SpawnShell(cmd, -1);
  if (pid < 0) return -1;
  return Reap(pid, cmd, end, timeoutMs);
}

int ShellRunner::Capture(const std::string& cmd, std::string& out, size_t maxBytes, int timeoutMs) {
  out.clear();
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = SpawnShell(cmd, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  // Read until the output ends or the time is up; what does not fit is read and dropped
  // so the command never blocks on a full pipe.
  char buf[512];
  for (;;) {
    const int left = MsLeft(end);
    if (left == 0 && SteadyClock::now() >= end) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, left);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < maxBytes) out.append(buf, std::min(static_cast<size_t>(n), maxBytes - out.size()));
  }
  close(fds[0]);
  return Reap(pid, cmd, end, timeoutMs);
}

void SimulatedRunner::FailRemountRw(bool fail) {
  std::lock_guard l(mu_);
  failRw_ = fail;
}
void SimulatedRunner::FailRemountRo(bool fail) {
  std::lock_guard l(mu_);
  failRo_ = fail;
}
void SimulatedRunner::SetAnswer(const std::string& prefix, int status, const std::string& output) {
  std::lock_guard l(mu_);
  for (auto& a : answers_)
    if (a.prefix == prefix) {
      a.status = status;
      a.output = output;
      return;
    }
  answers_.push_back({prefix, status, output});
}
void SimulatedRunner::ClearAnswers() {
  std::lock_guard l(mu_);
  answers_.clear();
}
std::vector<std::string> SimulatedRunner::History() const {
  std::lock_guard l(mu_);
  return history_;
}
void SimulatedRunner::ClearHistory() {
  std::lock_guard l(mu_);
  history_.clear();
}
int SimulatedRunner::Reboots() const {
  std::lock_guard l(mu_);
  return reboots_;
}
int SimulatedRunner::NetworkRestarts() const {
  std::lock_guard l(mu_);
  return networkRestarts_;
}

// The screenshot tool of a simulated root: the screen file DIR/dev/fb0 (800 x 480,
// B, G, R, x) written as a PNG to the first plain argument, under the root.
int SimulatedRunner::GrabScreen(const std::vector<std::string>& w) {
  std::string out;
  for (size_t i = 1; i < w.size() && out.empty(); ++i)
    if (w[i][0] != '-' && w[i][0] != '>' && w[i][0] != '<' && w[i].find(">&") == std::string::npos) out = w[i];
  if (out.empty()) return 1;
  constexpr int kW = 800, kH = 480;
  std::string pixels;
  if (!ReadFileBounded("/dev/fb0", pixels, size_t(kW) * kH * 4) || pixels.size() < size_t(kW) * kH * 4) return 1;
  std::string path = MapPath(out);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return WriteBgrxPng(path, reinterpret_cast<const uint8_t*>(pixels.data()), kW, kH, size_t(kW) * 4) ? 0 : 1;
}
namespace {
// What the board would have done, for whoever watches the simulated root: a trace line,
// and a line in DIR/sim/events when the simulator prepared the root.
void RecordEvent(const char* what) {
  Trace("simulated %s\n", what);
  if (FileExists("/sim/answers")) AppendFileSynced("/sim/events", std::string(what) + "\n");
}
}  // namespace

int SimulatedRunner::Dispatch(const std::string& cmd, std::string* out, bool capture) {
  std::lock_guard l(mu_);
  // The last commands, for tests to look at; bounded, since the program under the
  // simulator runs about 150 a minute while it saves (the board keeps no history).
  if (history_.size() >= kHistoryKept) history_.erase(history_.begin(), history_.begin() + kHistoryKept / 2);
  history_.push_back(cmd);
  if (out) out->clear();

  // A pipeline: the first command answers as on its own, the filters after it
  // (grep TEXT, wc -l) work on that answer as the shell's would.
  if (cmd.find('|') != std::string::npos) return Pipeline(cmd, out, capture);

  // Answers set by the simulator or a test win over the built-in table.
  for (const auto& a : answers_)
    if (StartsWith(cmd, a.prefix)) {
      if (a.status == -1) {
        errno = ENOENT;
        return capture ? -1 : 127;
      }
      if (out) *out = a.output;
      return a.status;
    }

  auto w = Words(cmd);
  if (w.empty()) return 0;
  const std::string& prog = w[0];
  if (prog == "mount" || prog == "/bin/mount") {
    bool ro = cmd.find(" -r ") != std::string::npos || cmd.find("defaults,ro") != std::string::npos;
    if (ro ? failRo_ : failRw_) {
      errno = EROFS;
      return 32;  // mount's "mount failure"
    }
    return 0;
  }
  if (prog == "rm") {
    bool force = false;
    int status = 0;
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "-f") {
        force = true;
        continue;
      }
      if (w[i][0] == '>' || w[i] == "2>&1" || w[i][0] == '-') continue;
      if (unlink(MapPath(w[i]).c_str()) != 0 && !force) status = 1;
    }
    return status;
  }
  if (prog == "reboot" || prog == "/sbin/reboot") {
    ++reboots_;
    RecordEvent("reboot");
    return 0;
  }
  if (prog == "sudo" && (cmd.find("ifdown") != std::string::npos || cmd.find("ifup") != std::string::npos)) {
    // The network restart after a settings change: recorded, nothing to restart here.
    ++networkRestarts_;
    RecordEvent("network restart");
    return 0;
  }
  if (prog == "sync" || prog == "stty" || prog == "/bin/stty" || prog == "/usr/bin/tput") return 0;
  if (prog == "fbgrab" || prog == "/usr/bin/fbgrab") return GrabScreen(w);
  // A helper script of the installation answers with the text the simulator left in
  // DIR/sim/answers/<command name>.
  std::string name = prog.substr(prog.rfind('/') + 1);
  if (!name.empty() && name != "." && name != "..") {
    std::string text;
    if (ReadFileBounded("/sim/answers/" + name, text, 64 * 1024)) {
      if (out) *out = text;
      return 0;
    }
  }
  // Anything else is not installed in a simulated root.
  errno = ENOENT;
  return capture ? -1 : 127;
}

int SimulatedRunner::Pipeline(const std::string& cmd, std::string* out, bool capture) {
  std::vector<std::string> stages;
  for (size_t pos = 0;;) {
    size_t bar = cmd.find('|', pos);
    stages.push_back(cmd.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  std::string text;
  int status = StageAnswer(stages[0], &text);
  if (status < 0) {
    errno = ENOENT;
    return capture ? -1 : 127;
  }
  for (size_t i = 1; i < stages.size(); ++i) {
    auto w = Words(stages[i]);
    if (w.size() == 2 && w[0] == "grep") {
      std::string kept;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);)
        if (line.find(w[1]) != std::string::npos) kept += line + "\n";
      status = kept.empty() ? 1 : 0;
      text = kept;
    } else if (w.size() == 2 && w[0] == "wc" && w[1] == "-l") {
      size_t n = 0;
      for (char c : text) n += c == '\n';
      text = std::to_string(n) + "\n";
      status = 0;
    } else {
      errno = ENOENT;
      return capture ? -1 : 127;  // a filter this table does not know
    }
  }
  if (out) *out = text;
  return status;
}

int SimulatedRunner::StageAnswer(const std::string& cmd, std::string* out) {
  auto w = Words(cmd);
  if (w.empty()) return -1;
  for (const auto& a : answers_)
    if (StartsWith(w[0], a.prefix) || StartsWith(cmd, a.prefix)) {
      if (a.status == -1) return -1;
      if (out) *out = a.output;
      return a.status;
    }
  std::string name = w[0].substr(w[0].rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return -1;
  std::string text;
  if (!ReadFileBounded("/sim/answers/" + name, text, 64 * 1024)) return -1;
  if (out) *out = text;
  return 0;
}

int SimulatedRunner::Run(const std::string& cmd, int) { return Dispatch(cmd, nullptr, false); }

int SimulatedRunner::Capture(const std::string& cmd, std::string& out, size_t maxBytes, int) {
  int st = Dispatch(cmd, &out, true);
  if (out.size() > maxBytes) out.resize(maxBytes);
  return st;
}

CommandRunner& Runner() {
  std::lock_guard l(g_mu);
  if (!g_runner) g_runner = std::make_shared<ShellRunner>();
  return *g_runner;
}

void SetRunner(std::shared_ptr<CommandRunner> runner) {
  std::lock_guard l(g_mu);
  g_runner = std::move(runner);
}

SimulatedRunner* SimRunner() {
  std::lock_guard l(g_mu);
  return dynamic_cast<SimulatedRunner*>(g_runner.get());
}

}  // namespace platform
