// paxion-amp-emu: the amplifier's microcontroller on a pseudo-terminal.
//   paxion-amp-emu --root DIR [--seed N] [--time-scale X] [--control LINE]...
// Links DIR/dev/ttyAMA0 to the terminal and takes control lines on DIR/sim/amp.sock
// (for example: echo "tx on" | socat - UNIX-CONNECT:DIR/sim/amp.sock); each --control
// line is applied before the controller can see the amplifier (for example its
// starting frequency: --control "freq 7100000").
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string root;
  unsigned long seed = 1;
  double scale = 1.0;
  std::vector<std::string> controls;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
    else if (!strcmp(argv[i], "--seed") && i + 1 < argc) seed = strtoul(argv[++i], nullptr, 10);
    else if (!strcmp(argv[i], "--time-scale") && i + 1 < argc) scale = strtod(argv[++i], nullptr);
    else if (!strcmp(argv[i], "--control") && i + 1 < argc) controls.push_back(argv[++i]);
    else {
      fprintf(stderr, "usage: %s --root DIR [--seed N] [--time-scale X] [--control LINE]...\n", argv[0]);
      return 2;
    }
  }
  if (root.empty()) {
    fprintf(stderr, "usage: %s --root DIR [--seed N] [--time-scale X] [--control LINE]...\n", argv[0]);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ampemu::AmpServer server(root, static_cast<uint32_t>(seed));
  if (scale > 0) server.SetTimeScale(scale);
  for (const std::string& line : controls) {
    const std::string reply = server.Control(line);
    if (reply.rfind("ERR", 0) == 0) {
      fprintf(stderr, "paxion-amp-emu: --control \"%s\": %s\n", line.c_str(), reply.c_str());
      return 2;
    }
  }
  if (!server.Start()) {
    fprintf(stderr, "paxion-amp-emu: %s\n", server.error().c_str());
    return 1;
  }
  fprintf(stderr, "paxion-amp-emu: %s/dev/ttyAMA0 -> %s, control %s/sim/amp.sock\n", root.c_str(),
          server.slavePath().c_str(), root.c_str());
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}
