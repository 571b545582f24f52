// Latency from a front-panel press to the first frame that shows its effect: the real
// program with the amplifier and front-panel emulators in a temporary root; SET (the
// setup menu) and its first button (back to the main screen) are pressed and released
// in turn, and the screen file's button bar is watched for the other screen's labels.
// (Each press changes the bar; the views of VIEW can look alike where they have no
// spectrum source, so they are no sure sign.) Printed in milliseconds from the
// release (a short press acts at release) and in timer ticks.
//
//   press_latency [--presses N]
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp_server.h"
#include "panel_server.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fingerprint of the button bar (its labels).
uint64_t Fingerprint(const uint8_t* fb) {
  uint64_t h = 1469598103934665603ull;
  for (size_t y = 430; y < 480; ++y)
    for (size_t x = 0; x < 800; ++x) {
      uint32_t px;
      memcpy(&px, fb + (y * 800 + x) * 4, 4);
      h = (h ^ px) * 1099511628211ull;
    }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  int presses = 10;
  for (int i = 1; i < argc; ++i)
    if (!strcmp(argv[i], "--presses") && i + 1 < argc) presses = std::max(1, atoi(argv[++i]));
  char tmpl[] = "/tmp/paxion-latency-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root}, root + "/prepare.txt");
    if (prep.Wait(30000) != 0) {
      fprintf(stderr, "prepare failed\n");
      return 1;
    }
  }
  ampemu::AmpServer amp(root, 1);
  panelemu::PanelServer panel(root);
  if (!amp.Start() || !panel.Start()) {
    fprintf(stderr, "emulators: %s %s\n", amp.error().c_str(), panel.error().c_str());
    return 1;
  }
  const std::string err = root + "/stderr.txt";
  // The start-up countdown shortened: the presses are measured after it.
  fprintf(stderr, "press_latency: starting the program...\n");
  ChildProcess p({PAXION_BIN, "--root", root, "--countdown-ms", "500"}, err, root);
  if (!WaitFor([&] { return ReadAll(err).find("Continuous keyboard loop started") != std::string::npos; }, 60000)) {
    fprintf(stderr, "the program did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int fd = open((root + "/dev/fb0").c_str(), O_RDONLY);
  void* m = fd >= 0 ? mmap(nullptr, 800 * 480 * 4, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (m == MAP_FAILED) {
    fprintf(stderr, "no screen file\n");
    return 1;
  }
  const uint8_t* fb = static_cast<const uint8_t*>(m);

  // How often the watched area changes by itself (it should not, at rest).
  fprintf(stderr, "press_latency: watching the screen at rest for 2 s, then %d presses (about %d s)\n", presses,
          presses * 8 / 10 + 1);
  int spontaneous = 0;
  uint64_t last = Fingerprint(fb);
  for (auto end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t h = Fingerprint(fb);
    if (h != last) ++spontaneous, last = h;
  }

  const double tickMs = 40.0;
  std::vector<double> ms;
  auto lastProgress = Clock::now();
  for (int i = 0; i < presses; ++i) {
    if (Clock::now() - lastProgress >= std::chrono::seconds(5)) {
      lastProgress = Clock::now();
      fprintf(stderr, "press_latency: %d of %d presses\n", i, presses);
    }
    const uint64_t before = Fingerprint(fb);
    const char* button = i % 2 ? "1" : "5";  // back to the main screen, or SET
    panel.Control(std::string("press ") + button);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    panel.Control(std::string("release ") + button);
    bool seen = false;
    while (Clock::now() - t0 < std::chrono::seconds(3)) {
      if (Fingerprint(fb) != before) {
        seen = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (seen) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  panel.Control("key F12");
  p.Wait(30000);
  munmap(m, 800 * 480 * 4);
  close(fd);
  std::filesystem::remove_all(root);

  std::sort(ms.begin(), ms.end());
  printf("SET / back presses: %d, frames changed: %zu, spontaneous changes at rest in 2 s: %d\n", presses, ms.size(),
         spontaneous);
  if (ms.empty()) return 1;
  auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
  printf("release -> first changed frame: min %.1f ms, median %.1f ms, max %.1f ms\n", ms.front(), at(0.5), ms.back());
  printf("in timer ticks of %.0f ms: min %.2f, median %.2f, max %.2f (goal: within the next tick, < 1 + debounce)\n",
         tickMs, ms.front() / tickMs, at(0.5) / tickMs, ms.back() / tickMs);
  return 0;
}
