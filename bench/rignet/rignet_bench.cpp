// The network rig's cost and speed, against Debian's rigctld -m 1 (the dummy radio):
//  1. processor time of the RigNet thread per second of wall time at 5 questions of
//     frequency and PTT a second (RigPollMs 200), beside the daemon's own processor
//     time over the same window (what answering those questions costs the other side);
//  2. the real program with the emulated amplifier: time from the daemon's frequency
//     change (rigctl's "F" answered) to the first command of the new band row ("FA",
//     the program has taken the frequency) and to its last ("SA", the antenna), best,
//     median and worst, against the goal of one poll period plus one timer tick
//     (200 + 40 ms). The changes come at every phase of the poll period. The row's
//     commands go out one per status exchange of the amplifier link (about 30 ms
//     each), so "SA" follows "FA" by about three of them.
//   build/bench/rignet/rignet_bench [--seconds N] [--changes N]
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "amp/amp_server.h"
#include "core/setup.h"
#include "panel_server.h"
#include "radio/rig_net.h"
#include "rig_peer.h"
#include "support/process.h"
#include "support/thread_cpu.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// Processor time of a process (user + system) in ms, from /proc.
double ProcessCpuMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  size_t p = s.rfind(')');
  if (p == std::string::npos) return -1;
  std::istringstream f(s.substr(p + 2));
  std::string x;
  long ut = 0, st = 0;
  for (int i = 3; i <= 15; ++i) {
    f >> x;
    if (i == 14) ut = std::stol(x);
    if (i == 15) st = std::stol(x);
  }
  return (ut + st) * 1000.0 / sysconf(_SC_CLK_TCK);
}

int DaemonPid(int port) {
  // The daemon started by RigDaemon: the newest rigctld with this port on its line.
  FILE* p = popen(("pgrep -n -f 'rigctld .*-t " + std::to_string(port) + "'").c_str(), "r");
  int pid = 0;
  if (p) {
    if (fscanf(p, "%d", &pid) != 1) pid = 0;
    pclose(p);
  }
  return pid;
}

void ThreadCost(int seconds) {
  TempRoot root;
  RigDaemon rig(root.dir() + "/rigctld.txt");
  if (!rig.Start()) {
    printf("rigctld did not start\n");
    return;
  }
  TestWorks w;
  w->rigHost.set("127.0.0.1");
  w->rigPort = static_cast<uint16_t>(rig.port());
  w->rigPollMs = 200;
  w->running = 1;
  w->setup->set(setuppos::RigNetThread, '1');
  std::thread t([&] { RigNet(*w); });
  WaitFor([&] { return w->rigFrequency != 0; }, 5000);
  const int dpid = DaemonPid(rig.port());
  const double c0 = ThreadCpuMs(t.native_handle()), d0 = ProcessCpuMs(dpid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double c1 = ThreadCpuMs(t.native_handle()), d1 = ProcessCpuMs(dpid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("RigNet thread, RigPollMs 200 (5 f+t a second), %d s: %.3f ms CPU per s (%.3f%%); rigctld answering: %.3f ms CPU per s\n",
         seconds, (c1 - c0) / wall, (c1 - c0) / wall / 10.0, dpid ? (d1 - d0) / wall : -1.0);
  w->setup->set(setuppos::RigNetThread, '0');
  t.join();
}

void WireLatency(int changes) {
  TempRoot root;
  RigDaemon rig(root.dir() + "/rigctld.txt");
  ampemu::AmpServer amp(root.dir(), 5);
  panelemu::PanelServer panel(root.dir());
  if (!rig.Start()) {
    printf("rigctld did not start\n");
    return;
  }
  ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
  if (prep.Wait(20000) != 0) return;
  std::string table = ReadAll(std::string(PAXION_SAMPLE_DIR) + "/antenna.txt");
  root.write("/opt/set/antenna.txt", std::regex_replace(table, std::regex("!Gen"), "!Net"));
  root.write("/opt/set/setup.txt", "RigPort: " + std::to_string(rig.port()) + "\nRigPollMs: 200\n");
  if (!amp.Start() || !panel.Start()) {
    printf("emulators: %s\n", amp.error().c_str());
    return;
  }
  rig.Rigctl({"F", "7150000"});
  ChildProcess program(ProgramArgs(PAXION_BIN, root.dir()), root.dir() + "/stderr.txt", root.dir());
  auto fa = [&] {
    std::string s = amp.Control("state");
    size_t p = s.find(" fa=");
    return p == std::string::npos ? std::string() : s.substr(p + 4, s.find(' ', p + 4) - p - 4);
  };
  if (!WaitFor([&] { return fa() == "7150000"; }, 60000)) {
    printf("the program did not follow the radio\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<double> ms, toFa;
  for (int i = 0; i < changes; ++i) {
    if (i > 0 && i % 10 == 0) fprintf(stderr, "rignet_bench: %d of %d changes\n", i, changes);
    // 40 m (antenna 1) and 20 m (antenna 2) in turn, a different frequency each time.
    const bool up = i % 2 == 0;
    const uint32_t hz = (up ? 14070000u : 7100000u) + static_cast<uint32_t>(i) * 10;
    const std::string sa = up ? "SA2;" : "SA1;";
    amp.ClearFrames();
    if (rig.Ask("F " + std::to_string(hz)) != "RPRT 0") break;
    const auto t0 = std::chrono::steady_clock::now();
    bool seen = false, faSeen = false;
    auto since = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
    while (!seen && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
      for (const std::string& f : amp.Frames()) {
        if (!faSeen && f.find("FA") != std::string::npos) {
          faSeen = true;
          toFa.push_back(since());
        }
        if (f.find(sa) != std::string::npos) seen = true;
      }
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (seen) ms.push_back(since());
    // The next change at another point of the poll period: 300..499 ms later, spread
    // evenly, so the figures cover every phase of the poll and not one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + (i * 73) % 200));
  }
  std::sort(ms.begin(), ms.end());
  std::sort(toFa.begin(), toFa.end());
  if (!toFa.empty())
    printf("daemon frequency changed -> first command of the row (FA) on the amplifier wire: best %.0f ms, median %.0f ms, worst %.0f ms\n",
           toFa.front(), toFa[toFa.size() / 2], toFa.back());
  if (!ms.empty())
    printf("daemon frequency changed -> band row (SA) on the amplifier wire: median %.0f ms, 90th percentile %.0f ms, worst %.0f ms (%zu of %d changes); goal 240 ms (poll 200 + tick 40)\n",
           ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size(), changes);
  program.Signal(SIGTERM);
  program.Wait(20000);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, changes = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!strcmp(argv[i], "--seconds")) seconds = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--changes")) changes = atoi(argv[++i]);
  }
  signal(SIGPIPE, SIG_IGN);
  // Each result line as soon as it is measured, also into a pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  fprintf(stderr, "rignet_bench: the RigNet thread's cost over %d s...\n", seconds);
  ThreadCost(seconds);
  fprintf(stderr, "rignet_bench: starting the program for %d frequency changes at the daemon...\n", changes);
  WireLatency(changes);
  return 0;
}
