// The amplifier link against the emulated amplifier on a pseudo-terminal:
//  - exchanges per second and link-thread CPU time per exchange, with the specified
//    pauses (10 ms after a status reply, 20 ms after others) and without them, next
//    to the floor that 115200 baud plus those pauses would set on a real line;
//  - link-thread CPU time while it waits on a silent amplifier (poll() with a
//    time-out), next to a reference loop that looks every 1 ms (FIONREAD + sleep);
//  - the decoder alone on one status reply.
//   build/release/bench/amp/bench_amp_link
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <thread>

#include "amp/amp_server.h"
#include "amp/errors.h"
#include "amp/linear.h"
#include "amp/reply_decoder.h"
#include "core/setup.h"
#include "platform/paths.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

double ThreadCpuSeconds(std::thread& t) {
  clockid_t id;
  pthread_getcpuclockid(t.native_handle(), &id);
  timespec ts;
  clock_gettime(id, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Steady rhythm ST, FM: command "xxST;" 5 bytes, reply 2 + 37; "xxFM;" 5, reply 2 + 15.
constexpr double kBytesPerPair = 5 + 39 + 5 + 17;
constexpr double kWireSecondsPerPair = kBytesPerPair * 10 / 115200.0;

struct Rig {
  explicit Rig(bool silent) : emu(root.dir(), 1) {
    w->setup->set(setuppos::EnableLinear, '1');
    FillErrorDescriptors(*w);
    if (!emu.Start()) abort();
    emu.Control("tx on");
    emu.Control("drive 3");
    if (silent) emu.Control("silence on");
  }
  void Start(LinkOptions o) {
    link = std::thread([this, o] { LinearRun(*w, o, &stats); });
  }
  ~Rig() {
    w->running = 0;
    if (link.joinable()) link.join();
  }
  TempRoot root;
  TestWorks w;
  ampemu::AmpServer emu;
  LinkStats stats;
  std::thread link;
};

void Exchanges(benchmark::State& state) {
  const bool pauses = state.range(0) != 0;
  Rig rig(false);
  LinkOptions o;
  if (!pauses) o.pauses = {0, 0};
  rig.Start(o);
  while (rig.stats.replies < 10) usleep(1000);  // past the first exchanges
  const uint64_t r0 = rig.stats.replies;
  const double c0 = ThreadCpuSeconds(rig.link), t0 = Now();
  for (auto _ : state) {
    uint64_t target = rig.stats.replies + 20;
    while (rig.stats.replies < target) usleep(2000);
  }
  const double n = static_cast<double>(rig.stats.replies - r0);
  const double wall = Now() - t0, cpu = ThreadCpuSeconds(rig.link) - c0;
  const double floorPerPair = kWireSecondsPerPair + (pauses ? 0.030 : 0.0);
  state.counters["exchanges_per_s"] = n / wall;
  state.counters["floor_115200_per_s"] = 2.0 / floorPerPair;
  state.counters["cpu_us_per_exchange"] = cpu / n * 1e6;
  state.counters["wire_us_per_exchange_115200"] = kWireSecondsPerPair / 2 * 1e6;
}
BENCHMARK(Exchanges)->Arg(1)->Arg(0)->ArgName("pauses")->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void IdleWait(benchmark::State& state) {
  Rig rig(true);
  rig.Start(LinkOptions{});
  usleep(200000);
  const double c0 = ThreadCpuSeconds(rig.link), t0 = Now();
  for (auto _ : state) usleep(250000);
  state.counters["cpu_us_per_s"] = (ThreadCpuSeconds(rig.link) - c0) / (Now() - t0) * 1e6;
}
BENCHMARK(IdleWait)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: the same wait done by looking every millisecond.
void IdleWaitPolling1ms(benchmark::State& state) {
  TempRoot root;
  ampemu::AmpServer emu(root.dir(), 1);
  if (!emu.Start()) abort();
  int fd = open(platform::MapPath("/dev/ttyAMA0").c_str(), O_RDWR | O_NOCTTY);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) {
      int n = 0;
      ioctl(fd, FIONREAD, &n);
      if (n == 0) usleep(1000);
    }
  });
  usleep(100000);
  const double c0 = ThreadCpuSeconds(t), t0 = Now();
  for (auto _ : state) usleep(250000);
  state.counters["cpu_us_per_s"] = (ThreadCpuSeconds(t) - c0) / (Now() - t0) * 1e6;
  stop = true;
  t.join();
  close(fd);
}
BENCHMARK(IdleWaitPolling1ms)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void DecodeStatusReply(benchmark::State& state) {
  TempRoot root;
  TestWorks w;
  FillErrorDescriptors(*w);
  const std::string st = "ST001234098700120345204819870000000;";
  for (auto _ : state) {
    DecodeCatCmd(*w, st, static_cast<int>(st.size()) + 2, LinkPauses{0, 0});
    w->cmdRing.clear();
  }
}
BENCHMARK(DecodeStatusReply);

}  // namespace

BENCHMARK_MAIN();
