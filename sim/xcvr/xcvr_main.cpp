// paxion-xcvr-emu: the maker's transceiver (EXT IO and CAT) and an FT-817 on
// pseudo-terminals under a root folder.
//   paxion-xcvr-emu --root DIR [--seed N]
// Control lines on DIR/sim/xcvr.sock, for example:
//   echo "freq 14074000" | socat - UNIX-CONNECT:DIR/sim/xcvr.sock
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "xcvr/xcvr_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string root;
  unsigned long seed = 1;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--root") && i + 1 < argc) root = argv[++i];
    else if (!strcmp(argv[i], "--seed") && i + 1 < argc) seed = strtoul(argv[++i], nullptr, 10);
    else root.clear(), i = argc;
  }
  if (root.empty()) {
    fprintf(stderr, "usage: %s --root DIR [--seed N]\n", argv[0]);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  xcvremu::XcvrServer server(root, static_cast<uint32_t>(seed));
  if (!server.Start()) {
    fprintf(stderr, "paxion-xcvr-emu: %s\n", server.error().c_str());
    return 1;
  }
  fprintf(stderr, "paxion-xcvr-emu: %s/dev/TARQSER (EXT IO), TARQCAT0 (CAT), TARQ817 (FT-817), control %s/sim/xcvr.sock\n",
          root.c_str(), root.c_str());
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}
