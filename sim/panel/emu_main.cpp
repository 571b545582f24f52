// paxion-panel-emu: the front panel (six buttons, the supervisory micro, the service
// keyboard) for the controller's GPIO register block and keyboard device.
//   paxion-panel-emu --root DIR
// Control lines on DIR/sim/panel.sock, for example:
//   echo "press 2" | socat - UNIX-CONNECT:DIR/sim/panel.sock
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "panel_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--root") && i + 1 < argc) {
      root = argv[++i];
    } else {
      root.clear();
      break;
    }
  }
  if (root.empty()) {
    fprintf(stderr, "usage: %s --root DIR\n", argv[0]);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  panelemu::PanelServer server(root);
  if (!server.Start()) {
    fprintf(stderr, "paxion-panel-emu: %s\n", server.error().c_str());
    return 1;
  }
  fprintf(stderr, "paxion-panel-emu: registers %s/sim/gpio.sock, control %s/sim/panel.sock, keyboard %s/dev/input/by-id/sim-event-kbd\n",
          root.c_str(), root.c_str(), root.c_str());
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}
