// The web panel's stream next to the timer: the real timer tick draws the main screen
// every 40 ms while the real panel server sends it to raw-socket panels on loopback.
// For each case, side by side: bytes per second each panel receives, processor time
// per second of the panel thread, and the mean and 99th-percentile wall time of the
// timer tick. "still": nothing on the screen changes but the clock; "moving": the
// power meter moves every tick, as while transmitting. Goals: still <= 2 kB/s per
// panel, moving <= 300 kB/s per panel, tick with 4 panels <= 1.1 x the tick with none.
//   build/bench/remote/web_panel_bench [seconds per case]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amp/errors.h"
#include "core/setup.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "remote/web_panel.h"
#include "screen/grid.h"
#include "app/wiring.h"
#include "screen/timer_loop.h"
#include "support/free_port.h"
#include "support/thread_cpu.h"
#include "support/web_client.h"
#include "support/works_fixture.h"
#include "ui/menu.h"

namespace {

struct Result {
  const char* name;
  int panels;
  double bytesPerPanelPerS, serverCpuMsPerS, tickMeanUs, tickP99Us;
};

Result RunCase(const char* name, int panels, bool moving, double seconds) {
  TestWorks w;
  FrameBuffer* fb = gfx::fbCreateInMemory(800, 480, 4);
  for (int y = 0; y < 480; ++y) DrawHorizontalLine(0, y, 800, 30, 60, 90, fb, 1);
  w->fb = fb;
  InitGrid();
  SetGridSpan(1);
  w->viewType = 1;
  w->interfaceType = 0;
  w->amplifierFrequency = 7150000;
  w->forwardPower = 42;
  w->lastKeyTime = 4000000000LL;  // no screen saver
  w->lanReadBusy = 1;             // no LAN thread from a benchmark
  InitMenuNova(*w);
  WirePagePainters();
  w->running = 1;
  w->setup->set(setuppos::EnableWebPanel, '1');
  const int port = FreeTcpPort();
  w->webPanelPort = static_cast<uint16_t>(port);
  std::thread server([&] { remote::WebPanel(*w); });

  std::atomic<bool> stop{false};
  std::vector<std::atomic<int64_t>> received(static_cast<size_t>(panels));
  std::vector<std::thread> readers;
  webclient::WaitUntil([&] {
    int fd = webclient::Connect(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
  });
  std::atomic<int> open{0};
  for (int i = 0; i < panels; ++i)
    readers.emplace_back([&, i] {
      webclient::WsClient c;
      if (!c.Open(port)) return;
      c.NextOf(2);  // the whole screen first: not part of the steady stream
      ++open;
      if (getenv("WEB_BENCH_SHOW")) {
        while (!stop)
          if (auto m = c.Next(100)) {
            received[static_cast<size_t>(i)] += static_cast<int64_t>(m->second.size());
            if (m->first != 2) {
              printf("text %s\n", m->second.c_str());
              continue;
            }
            const auto* d = reinterpret_cast<const unsigned char*>(m->second.data());
            printf("frame %zu bytes:", m->second.size());
            size_t at = 3;
            for (int k = 0; k < (d[1] | d[2] << 8) && at + 12 <= m->second.size(); ++k) {
              printf(" %dx%d@%d,%d", d[at + 4] | d[at + 5] << 8, d[at + 6] | d[at + 7] << 8, d[at] | d[at + 1] << 8,
                     d[at + 2] | d[at + 3] << 8);
              at += 12 + (d[at + 8] | d[at + 9] << 8 | d[at + 10] << 16 | static_cast<size_t>(d[at + 11]) << 24);
            }
            printf("\n");
          }
        return;
      }
      while (!stop) {
        pollfd p{c.fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char b[65536];
        ssize_t n = recv(c.fd, b, sizeof b, 0);
        if (n <= 0) break;
        received[static_cast<size_t>(i)] += n;
      }
    });
  webclient::WaitUntil([&] { return open.load() == panels; });

  TimerState st;
  for (int i = 0; i < 10; ++i) TimerTick(*w, st);  // the first frames draw everything
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // and go out before the count starts
  for (auto& r : received) r = 0;
  const double cpu0 = ThreadCpuMs(server.native_handle());
  std::vector<double> ticks;
  const auto t0 = std::chrono::steady_clock::now();
  auto next = t0;
  int i = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds) {
    if (moving) w->forwardPower = 30 + (++i % 40) * 2;
    const auto a = std::chrono::steady_clock::now();
    TimerTick(*w, st);
    ticks.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
    next += std::chrono::milliseconds(40);
    std::this_thread::sleep_until(next);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = ThreadCpuMs(server.native_handle()) - cpu0;
  int64_t bytes = 0;
  for (auto& r : received) bytes += r;
  stop = true;
  for (auto& t : readers) t.join();
  w->running = 0;
  server.join();
  gfx::fbRelease(fb);

  std::sort(ticks.begin(), ticks.end());
  double mean = 0;
  for (double t : ticks) mean += t;
  mean /= static_cast<double>(std::max<size_t>(ticks.size(), 1));
  const double p99 = ticks.empty() ? 0 : ticks[ticks.size() * 99 / 100];
  return {name, panels, panels ? static_cast<double>(bytes) / panels / elapsed : 0, cpu / elapsed, mean, p99};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  platform::SetTraceEnabled(false);
  platform::SetSyslogEnabled(false);
  platform::SetRunner(std::make_shared<platform::SimulatedRunner>());
  gfx::LoadScreenFonts(true);
  std::vector<Result> results;
  results.push_back(RunCase("still", 1, false, seconds));
  results.push_back(RunCase("moving", 1, true, seconds));
  results.push_back(RunCase("moving", 0, true, seconds));
  results.push_back(RunCase("moving", 4, true, seconds));
  printf("%-8s %6s %16s %16s %12s %12s\n", "screen", "panels", "B/s per panel", "server cpu ms/s", "tick mean us",
         "tick p99 us");
  for (const Result& r : results)
    printf("%-8s %6d %16.0f %16.1f %12.0f %12.0f\n", r.name, r.panels, r.bytesPerPanelPerS, r.serverCpuMsPerS,
           r.tickMeanUs, r.tickP99Us);
  const double none = results[2].tickMeanUs, four = results[3].tickMeanUs;
  printf("tick with 4 panels / none: %.2f (goal <= 1.10)\n", none > 0 ? four / none : 0.0);
  printf("still per panel: %.0f B/s (goal <= 2000); moving per panel: %.0f B/s (goal <= 300000)\n",
         results[0].bytesPerPanelPerS, results[1].bytesPerPanelPerS);
  return 0;
}
