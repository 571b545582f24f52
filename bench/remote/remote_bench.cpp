// Processor cost of the remote status stream: one status frame built and sent to a
// connected client (over loopback TCP, drained by a reader thread), and the timer
// tick of the main screen with a connected client next to the same tick without one.
//   build/release/bench/remote/remote_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "amp/errors.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "remote/ws_send.h"
#include "remote/ws_server.h"
#include "screen/grid.h"
#include "app/wiring.h"
#include "screen/status_frame.h"
#include "screen/timer_loop.h"
#include "support/works_fixture.h"
#include "ui/menu.h"

namespace {

// A loopback TCP connection whose far end a thread reads and throws away.
struct Client {
  // server is the accepted end that the benchmarks hand to the status sender; client is the far
  // end that the reader thread drains.
  int server = -1, client = -1;
  std::atomic<bool> stop{false};
  std::thread reader;
  Client() {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so the kernel picks a free loopback port, which getsockname
    // then reads back.
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(ls, 1);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    client = socket(AF_INET, SOCK_STREAM, 0);
    // The listen backlog lets this blocking connect finish before accept is called on the same
    // thread.
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Only the accepted end is nonblocking, so a send on it returns rather than waits when the
    // socket buffers are full.
    server = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK);
    close(ls);
    reader = std::thread([this] {
      char b[65536];
      // A recv that is blocked does not see stop, so the loop ends only when the destructor's
      // shutdown makes recv return 0.
      while (!stop && recv(client, b, sizeof b, 0) > 0) {
      }
    });
  }
  ~Client() {
    stop = true;
    // Wakes the reader before join; without it, join could wait forever on a blocked recv.
    shutdown(client, SHUT_RDWR);
    reader.join();
    close(client);
    close(server);
  }
};

void Quiet() {
  static std::once_flag once;
  // Several benchmarks call Quiet, but the logging, runner, fonts and remote wiring are set up
  // only once per process.
  std::call_once(once, [] {
    platform::SetTraceEnabled(false);
    platform::SetSyslogEnabled(false);
    platform::SetRunner(std::make_shared<platform::SimulatedRunner>());
    gfx::LoadScreenFonts(true);
    remote::RegisterRemote();
    WireRemoteStatus();
  });
}

void BM_StatusFrame(benchmark::State& state) {
  Quiet();
  TestWorks w;
  Client c;
  w->clientSocket = c.server;
  w->wsActive = 1;
  w->forwardPower = 98.5;
  w->swr = 1.3;
  for (auto _ : state) {
    char status[64];
    int n = CreaBufferDiStato(*w, status);
    remote::sendWebSockStatusFrame(*w, status, n);
  }
  // If wsActive is no longer set, the timings did not cover sending to a live client, so the
  // result is marked as an error.
  if (!w->wsActive) state.SkipWithError("client dropped");
}
BENCHMARK(BM_StatusFrame);

void BM_TickRemote(benchmark::State& state) {
  Quiet();
  TestWorks w;
  FrameBuffer* fb = gfx::fbCreateInMemory(800, 480, 4);
  w->fb = fb;
  InitGrid();
  w->viewType = 1;
  w->interfaceType = 0;
  w->amplifierFrequency = 7150000;
  w->forwardPower = 42;
  // A last key time this far ahead keeps the screen saver from starting during the ticks.
  w->lastKeyTime = 4000000000LL;
  w->lanReadBusy = 1;
  w->reloadBackground = 0;
  InitMenuNova(*w);
  WirePagePainters();
  std::unique_ptr<Client> c;
  // Arg 0 runs the tick with no client, and Arg 1 runs it with a connected loopback client.
  if (state.range(0)) {
    c = std::make_unique<Client>();
    w->clientSocket = c->server;
    w->wsActive = 1;
  }
  TimerState st;
  for (auto _ : state) {
    TimerTick(*w, st);
    benchmark::ClobberMemory();
  }
  if (state.range(0) && !w->wsActive) state.SkipWithError("client dropped");
  state.SetLabel(state.range(0) ? "client connected" : "no client");
  gfx::fbRelease(fb);
}
BENCHMARK(BM_TickRemote)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
