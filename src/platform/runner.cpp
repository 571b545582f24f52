#include "platform/runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <filesystem>

#include "png_out.h"
#include "platform/atomic_file.h"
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

int ShellRunner::Run(const std::string& cmd) {
  int st = system(cmd.c_str());
  if (st == -1) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

int ShellRunner::Capture(const std::string& cmd, std::string& out, size_t maxBytes) {
  out.clear();
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    if (out.size() < maxBytes) out.append(buf, std::min(n, maxBytes - out.size()));
  int st = pclose(f);
  if (st == -1) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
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

int SimulatedRunner::Run(const std::string& cmd) { return Dispatch(cmd, nullptr, false); }

int SimulatedRunner::Capture(const std::string& cmd, std::string& out, size_t maxBytes) {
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
