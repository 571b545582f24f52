// paxion-sim: the simulator's front end.
//
//   paxion-sim prepare DIR           prepare a root folder only (then: cd DIR && paxion --root DIR)
//   paxion-sim snapshot DIR [FILE]   save the screen of DIR now as a PNG (default DIR/snapshots/latest.png)
//   paxion-sim [options] [DIR]       prepare DIR (default ./sim-root), start the amplifier and
//                                    front-panel emulators when they are built, start the
//                                    controller and show its screen
// options:
//   --headless          no window even where a display exists: PNG snapshots instead
//   --period SECONDS    snapshot period without a window (default 5, 0 = only on request)
//   --controller PATH   the controller program to start
// Without a window, SIGUSR1 saves a snapshot at once; in the window, the S key does.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "children.h"
#include "panel_link.h"
#include "root_folder.h"
#include "screen_file.h"
#include "window.h"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_snapshotWanted = 0;

extern "C" void OnStop(int) { g_stop = 1; }
extern "C" void OnSnapshot(int) { g_snapshotWanted = 1; }

int Usage() {
  fprintf(stderr,
          "usage: paxion-sim prepare DIR\n"
          "       paxion-sim snapshot DIR [FILE]\n"
          "       paxion-sim [--headless] [--period SECONDS] [--controller PATH] [DIR]\n");
  return 2;
}

std::string Absolute(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path p = fs::weakly_canonical(fs::absolute(dir), ec);
  return p.string();
}

// Replaces dst with a copy of src through a temporary file, so a viewer never sees half.
bool CopyOver(const std::string& src, const std::string& dst) {
  std::error_code ec;
  const std::string tmp = dst + ".tmp";
  fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, dst, ec);
  return !ec;
}

// Numbered snapshots (the last 100 are kept) plus latest.png.
class Snapshots {
 public:
  Snapshots(sim::ScreenFile& screen, std::string dir) : screen_(screen), dir_(std::move(dir)) {
    // The numbers go on from the newest snapshot of an earlier run, so a restart does
    // not write over the pictures just taken.
    std::error_code ec;
    auto newest = fs::file_time_type::min();
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
      const std::string n = e.path().filename().string();
      int k = -1;
      if (sscanf(n.c_str(), "screen-%d.png", &k) != 1 || k < 0 || k > 99) continue;
      const auto t = e.last_write_time(ec);
      if (!ec && t >= newest) {
        newest = t;
        count_ = k + 1;
      }
    }
  }
  void Take() {
    if (!screen_.Open()) {
      fprintf(stderr, "paxion-sim: no screen yet\n");
      return;
    }
    char name[64];
    snprintf(name, sizeof name, "/screen-%02d.png", count_++ % 100);
    // latest.png is a copy of the same file: one frame, encoded once.
    if (screen_.SavePng(dir_ + name) && CopyOver(dir_ + name, dir_ + "/latest.png"))
      fprintf(stderr, "paxion-sim: snapshot %s%s\n", dir_.c_str(), name);
    else
      fprintf(stderr, "paxion-sim: cannot write a snapshot in %s\n", dir_.c_str());
  }

 private:
  sim::ScreenFile& screen_;
  std::string dir_;
  int count_ = 0;
};

int Prepare(const std::string& root) {
  bool ok = sim::PrepareRoot(root, PAXION_SAMPLE_DIR, PAXION_PICTURE_DIR);
  if (ok) fprintf(stderr, "paxion-sim: root ready in %s\n", root.c_str());
  return ok ? 0 : 1;
}

int SnapshotNow(const std::string& root, const std::string& file) {
  sim::ScreenFile screen(sim::ScreenPath(root));
  if (!screen.Open()) {
    fprintf(stderr, "paxion-sim: no screen in %s\n", root.c_str());
    return 1;
  }
  if (!screen.SavePng(file)) {
    fprintf(stderr, "paxion-sim: cannot write %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// Starts the amplifier emulator when it is built; waits for its serial port.
pid_t StartAmplifier(const std::string& root) {
  std::string emu = sim::FindCompanion("paxion-amp-emu");
  if (emu.empty()) {
    fprintf(stderr, "paxion-sim: no amplifier emulator (paxion-amp-emu) built; the controller runs without one\n");
    return -1;
  }
  pid_t pid = sim::StartChild({emu, "--root", root}, root);
  if (pid < 0) return -1;
  fprintf(stderr, "paxion-sim: amplifier emulator %s (pid %d)\n", emu.c_str(), static_cast<int>(pid));
  for (int i = 0; i < 150 && !fs::exists(root + "/dev/ttyAMA0") && !g_stop; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pid;
}

// Starts the front-panel emulator when it is built; waits for its register socket.
pid_t StartPanel(const std::string& root) {
  std::string emu = sim::FindCompanion("paxion-panel-emu");
  if (emu.empty()) {
    fprintf(stderr, "paxion-sim: no front-panel emulator (paxion-panel-emu) built; the buttons are idle\n");
    return -1;
  }
  pid_t pid = sim::StartChild({emu, "--root", root}, root);
  if (pid < 0) return -1;
  fprintf(stderr, "paxion-sim: front-panel emulator %s (pid %d)\n", emu.c_str(), static_cast<int>(pid));
  for (int i = 0; i < 150 && !fs::exists(root + "/sim/gpio.sock") && !g_stop; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pid;
}

// Starts the USB receiver's emulator when it is built (the controller finds no
// receiver on the bus without it).
pid_t StartReceiver(const std::string& root) {
  std::string emu = sim::FindCompanion("paxion-usbrx-emu");
  if (emu.empty()) return -1;
  pid_t pid = sim::StartChild({emu, "--root", root}, root);
  if (pid < 0) return -1;
  fprintf(stderr, "paxion-sim: USB receiver emulator %s (pid %d)\n", emu.c_str(), static_cast<int>(pid));
  for (int i = 0; i < 150 && !fs::exists(root + "/sim/usbrx.sock") && !g_stop; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pid;
}

// Starts the transceiver emulator (EXT IO, CAT, FT-817) when it is built.
pid_t StartTransceiver(const std::string& root) {
  std::string emu = sim::FindCompanion("paxion-xcvr-emu");
  if (emu.empty()) {
    fprintf(stderr, "paxion-sim: no transceiver emulator (paxion-xcvr-emu) built\n");
    return -1;
  }
  pid_t pid = sim::StartChild({emu, "--root", root}, root);
  if (pid < 0) return -1;
  fprintf(stderr, "paxion-sim: transceiver emulator %s (pid %d)\n", emu.c_str(), static_cast<int>(pid));
  for (int i = 0; i < 150 && !fs::exists(root + "/dev/TARQSER") && !g_stop; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pid;
}

int Run(const std::string& root, std::string controller, bool headless, int period) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = OnSnapshot;
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!sim::PrepareRoot(root, PAXION_SAMPLE_DIR, PAXION_PICTURE_DIR))
    fprintf(stderr, "paxion-sim: the root is incomplete; starting anyway\n");
  if (controller.empty()) controller = sim::FindCompanion("paxion");
  if (controller.empty()) controller = PAXION_CONTROLLER;

  pid_t amp = StartAmplifier(root);
  pid_t panelEmu = StartPanel(root);
  pid_t usbrx = StartReceiver(root);
  pid_t xcvr = StartTransceiver(root);
  pid_t ctl = sim::StartChild({controller, "--root", root}, root);
  if (ctl < 0) {
    fprintf(stderr, "paxion-sim: cannot start %s\n", controller.c_str());
    sim::StopChild(xcvr, 3000);
    sim::StopChild(amp, 3000);
    sim::StopChild(panelEmu, 3000);
    sim::StopChild(usbrx, 3000);
    return 1;
  }
  fprintf(stderr, "paxion-sim: controller %s --root %s (pid %d)\n", controller.c_str(), root.c_str(),
          static_cast<int>(ctl));

  sim::ScreenFile screen(sim::ScreenPath(root));
  sim::PanelLink panel(sim::PanelSocket(root));
  Snapshots snapshots(screen, sim::SnapshotDir(root));
  int status = -1;
  bool ended = false;
  auto keepRunning = [&] {
    if (!ended) ended = sim::ChildEnded(ctl, &status);
    return !ended && !g_stop;
  };

  const bool window = !headless && sim::WindowAvailable();
  if (window) {
    sim::RunWindow(screen, panel, keepRunning, [&] { snapshots.Take(); });
  } else {
    fprintf(stderr, "paxion-sim: no window; snapshots %s%d s in %s (kill -USR1 %d for one now)\n",
            period ? "every " : "on request only, period ", period, sim::SnapshotDir(root).c_str(),
            static_cast<int>(getpid()));
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(period);
    while (keepRunning()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      bool due = period > 0 && std::chrono::steady_clock::now() >= next;
      if (g_snapshotWanted || due) {
        g_snapshotWanted = 0;
        snapshots.Take();
        if (due) next = std::chrono::steady_clock::now() + std::chrono::seconds(period);
      }
    }
  }
  if (!ended) status = sim::StopChild(ctl, 20000);
  // One last picture of what the controller showed when it ended.
  if (!window) snapshots.Take();
  sim::StopChild(xcvr, 3000);
  sim::StopChild(amp, 3000);
  sim::StopChild(panelEmu, 3000);
  sim::StopChild(usbrx, 3000);
  fprintf(stderr, "paxion-sim: controller ended with status %d\n", status);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string controller, root = "sim-root";
  bool headless = false;
  int period = 5;
  if (argc >= 2 && !strcmp(argv[1], "prepare")) {
    if (argc != 3) return Usage();
    return Prepare(Absolute(argv[2]));
  }
  if (argc >= 2 && !strcmp(argv[1], "snapshot")) {
    if (argc != 3 && argc != 4) return Usage();
    std::string dir = Absolute(argv[2]);
    return SnapshotNow(dir, argc == 4 ? std::string(argv[3]) : sim::SnapshotDir(dir) + "/latest.png");
  }
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--headless")) {
      headless = true;
    } else if (!strcmp(argv[i], "--period") && i + 1 < argc) {
      period = std::max(0, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--controller") && i + 1 < argc) {
      controller = argv[++i];
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      root = argv[i];
    }
  }
  return Run(Absolute(root), controller, headless, period);
}
