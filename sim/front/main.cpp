// paxion-sim: the simulator's front end.
//
//   paxion-sim prepare DIR           prepare a root folder only (then: cd DIR && paxion --root DIR)
//   paxion-sim snapshot DIR [FILE]   save the screen of DIR now as a PNG (default DIR/snapshots/latest.png)
//   paxion-sim [options] [DIR]       prepare DIR (default ./sim-root), start the amplifier and
//                                    front-panel emulators when they are built, start the
//                                    controller and show its screen
// options:
//   --headless          no window even where a display exists: PNG snapshots instead
//   --period SECONDS    snapshot period without a window (default 5, 0 = none by period)
//   --controller PATH   the controller program to start
//   --countdown-ms N    passed on to the controller (its start-up countdown, for tests)
// Without a window, a snapshot is also saved at each new screen and on SIGUSR1; in the
// window, the S key saves one. The amplifier emulator starts on 40 m (7.1 MHz, antenna 1
// of the sample band table, a matched load) with 5 W of drive, so that keying it moves
// the meters. When the controller asks for a reboot, it is stopped and started again,
// as the board would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
          "       paxion-sim [--headless] [--period SECONDS] [--controller PATH] [--countdown-ms N] [DIR]\n");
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
  void Take(const char* why) {
    if (!screen_.Open()) {
      fprintf(stderr, "paxion-sim: no screen yet\n");
      return;
    }
    char name[64];
    snprintf(name, sizeof name, "/screen-%02d.png", count_++ % 100);
    // latest.png is a copy of the same file: one frame, encoded once.
    if (screen_.SavePng(dir_ + name) && CopyOver(dir_ + name, dir_ + "/latest.png"))
      fprintf(stderr, "paxion-sim: snapshot %s%s (%s)\n", dir_.c_str(), name, why);
    else
      fprintf(stderr, "paxion-sim: cannot write a snapshot in %s\n", dir_.c_str());
  }

 private:
  sim::ScreenFile& screen_;
  std::string dir_;
  int count_ = 0;
};

// Tells a new screen (another page, view, menu or notice, or the meters come to rest
// at new values) from the moving picture of a transmission and from a clock's digit:
// the screen has held still for two looks and differs from the last picture saved in
// at least 1 pixel of 200. Switching the view changes about 1.6 % of the screen.
class NewScreenWatch {
 public:
  bool Look(const uint8_t* pixels) {
    if (!pixels) return false;
    const auto* p = reinterpret_cast<const uint32_t*>(pixels);
    if (last_.empty()) {
      last_.assign(p, p + kPixels);
      saved_.assign(kPixels, 0);
      return false;
    }
    if (std::equal(p, p + kPixels, last_.begin())) {
      if (++stillLooks_ != 2) return false;
    } else {
      std::copy(p, p + kPixels, last_.begin());
      stillLooks_ = 0;
      return false;
    }
    size_t differ = 0;
    for (size_t i = 0; i < kPixels; ++i) differ += p[i] != saved_[i];
    if (differ * 200 < kPixels) return false;
    saved_ = last_;
    return true;
  }

 private:
  static constexpr size_t kPixels = 800 * 480;
  std::vector<uint32_t> last_, saved_;
  int stillLooks_ = 0;
};

// The controller's reboots, as its command table records them in DIR/sim/events.
class RebootWatch {
 public:
  explicit RebootWatch(std::string file) : file_(std::move(file)) { Asked(); }  // earlier runs' lines
  bool Asked() {
    std::ifstream in(file_);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < read_) read_ = 0;  // the file was replaced
    in.seekg(read_);
    bool reboot = false;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written: read again next time
      read_ = in.tellg();
      reboot |= line == "reboot";
    }
    return reboot;
  }

 private:
  std::string file_;
  std::streamoff read_ = 0;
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
  pid_t pid =
      sim::StartChild({emu, "--root", root, "--control", "freq 7100000", "--control", "drive 5"}, root);
  if (pid < 0) return -1;
  fprintf(stderr, "paxion-sim: amplifier emulator %s (pid %d), on 7.1 MHz with 5 W of drive\n", emu.c_str(),
          static_cast<int>(pid));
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

// The station's rig-control daemon with its dummy radio, on a free port written into
// the root's settings (RigPort), so that a bank on the network rig (interface 3) has a
// radio to follow: started whenever the daemon is installed, so that switching a bank
// to the network rig in the running program finds it too.
pid_t StartRigDaemon(const std::string& root) {
  std::string daemon;
  if (const char* path = getenv("PATH")) {
    std::string dirs = path;
    for (size_t a = 0; a <= dirs.size() && daemon.empty();) {
      size_t b = dirs.find(':', a);
      if (b == std::string::npos) b = dirs.size();
      const std::string candidate = dirs.substr(a, b - a) + "/rigctld";
      if (b > a && access(candidate.c_str(), X_OK) == 0) daemon = candidate;
      a = b + 1;
    }
  }
  if (daemon.empty()) {
    fprintf(stderr, "paxion-sim: no rigctld (Debian package libhamlib-utils): the network rig has no radio\n");
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  const int port = ntohs(sa.sin_port);
  // The settings keep every other line; the daemon's port replaces an older one.
  const std::string setup = root + "/opt/set/setup.txt";
  std::string text, line;
  {
    std::ifstream in(setup);
    while (std::getline(in, line))
      if (line.rfind("RigPort:", 0) != 0) text += line + "\n";
  }
  text += "RigPort: " + std::to_string(port) + "\n";
  {
    std::ofstream out(setup + ".tmp");
    out << text;
  }
  std::error_code ec;
  fs::rename(setup + ".tmp", setup, ec);
  std::ofstream(root + "/sim/rigctld.port") << port << "\n";
  pid_t pid = sim::StartChild({daemon, "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port)}, root);
  if (pid < 0) return -1;
  fprintf(stderr, "paxion-sim: dummy radio: %s -m 1 on port %d (try: rigctl -m 2 -r 127.0.0.1:%d F 7150000)\n",
          daemon.c_str(), port, port);
  return pid;
}

int Run(const std::string& root, std::string controller, bool headless, int period, int countdownMs) {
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
  pid_t rig = StartRigDaemon(root);
  std::vector<std::string> ctlArgs = {controller, "--root", root};
  if (countdownMs >= 0) {
    ctlArgs.push_back("--countdown-ms");
    ctlArgs.push_back(std::to_string(countdownMs));
  }
  RebootWatch reboots(root + "/sim/events");
  pid_t ctl = sim::StartChild(ctlArgs, root);
  if (ctl < 0) {
    fprintf(stderr, "paxion-sim: cannot start %s\n", controller.c_str());
    sim::StopChild(rig, 3000);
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
    if (!ended && !g_stop && reboots.Asked()) {
      // The board's reboot: the controller is stopped as the system stops it, and
      // started again; the emulated peers keep running, as the amplifier does.
      fprintf(stderr, "paxion-sim: the controller asked for a reboot: restarting it\n");
      sim::StopChild(ctl, 20000);
      ctl = sim::StartChild(ctlArgs, root);
      if (ctl < 0) {
        fprintf(stderr, "paxion-sim: cannot start %s again\n", controller.c_str());
        ended = true;
        return false;
      }
      fprintf(stderr, "paxion-sim: controller started again (pid %d)\n", static_cast<int>(ctl));
    }
    return !ended && !g_stop;
  };

  const bool window = !headless && sim::WindowAvailable();
  if (window) {
    sim::RunWindow(screen, panel, keepRunning, [&] { snapshots.Take("on request"); });
  } else {
    fprintf(stderr, "paxion-sim: no window; snapshots in %s at each new screen%s (kill -USR1 %d for one now)\n",
            sim::SnapshotDir(root).c_str(), period ? (" and every " + std::to_string(period) + " s").c_str() : "",
            static_cast<int>(getpid()));
    auto next = std::chrono::steady_clock::now() + std::chrono::seconds(period);
    NewScreenWatch newScreen;
    for (int loop = 0; keepRunning(); ++loop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      bool due = period > 0 && std::chrono::steady_clock::now() >= next;
      const bool changed = loop % 2 == 0 && screen.Open() && newScreen.Look(screen.Pixels());
      if (g_snapshotWanted || due || changed) {
        snapshots.Take(g_snapshotWanted ? "on request" : changed ? "new screen" : "period");
        g_snapshotWanted = 0;
        if (due) next = std::chrono::steady_clock::now() + std::chrono::seconds(period);
      }
    }
  }
  if (!ended) status = sim::StopChild(ctl, 20000);
  // One last picture of what the controller showed when it ended.
  if (!window) snapshots.Take("at the end");
  sim::StopChild(rig, 3000);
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
  int period = 5, countdownMs = -1;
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
    } else if (!strcmp(argv[i], "--countdown-ms") && i + 1 < argc) {
      countdownMs = std::max(0, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--controller") && i + 1 < argc) {
      controller = argv[++i];
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      root = argv[i];
    }
  }
  return Run(Absolute(root), controller, headless, period, countdownMs);
}
