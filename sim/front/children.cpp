/*
 * Starts, polls and stops the simulator's child processes, and finds companion executables.
 * StartChild forks and execs each child in its own process group and sets a parent-death signal
 * for it. ChildEnded polls without blocking and maps the wait status to an exit code, or to 128
 * plus the signal number. StopChild sends SIGTERM, polls ChildEnded, then falls back to SIGKILL.
 * FindCompanion searches the program's folder, then its sibling folders.
 */
#include "children.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace sim {

pid_t StartChild(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The children get the default signal handling back and their own process group,
    // so a terminal's Ctrl-C reaches only the simulator, which stops them in order.
    setpgid(0, 0);
    // And they end with the simulator, even when it is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // Exit code 126 marks a failed chdir and 127 a failed exec, following the shell's convention.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a usable path.
    execv(args[0], args.data());
    fprintf(stderr, "paxion-sim: cannot start %s\n", args[0]);
    _exit(127);
  }
  return pid;
}

bool ChildEnded(pid_t pid, int* status) {
  int st = 0;
  // Once a child has been reaped, waitpid no longer finds it, so later calls return false.
  if (waitpid(pid, &st, WNOHANG) != pid) return false;
  // A child ended by SIGTERM (signal 15) reports 143.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

int StopChild(pid_t pid, int timeoutMs) {
  if (pid <= 0) return -1;
  int status = 0;
  // A child that has already ended is reported without being signalled.
  if (ChildEnded(pid, &status)) return status;
  kill(pid, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (ChildEnded(pid, &status)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fprintf(stderr, "paxion-sim: process %d did not end, killing it\n", static_cast<int>(pid));
  kill(pid, SIGKILL);
  int st = 0;
  // The blocking wait reaps the killed child, so it does not linger as a zombie.
  waitpid(pid, &st, 0);
  return 128 + SIGKILL;
}

std::string ProgramFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // "." is used when /proc/self/exe cannot be read.
  return ec ? std::string(".") : self.parent_path().string();
}

std::string FindCompanion(const std::string& name) {
  std::error_code ec;
  fs::path here = ProgramFolder();
  auto runnable = [](const fs::path& p) { return access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p); };
  if (runnable(here / name)) return (here / name).string();
  // Directory order is unspecified, so among sibling folders whichever match is met first wins.
  for (const auto& entry : fs::directory_iterator(here.parent_path(), ec)) {
    fs::path candidate = entry.path() / name;
    if (entry.is_directory(ec) && runnable(candidate)) return candidate.string();
  }
  return {};
}

}  // namespace sim
