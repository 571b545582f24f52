// paxion-usbrx-emu: the USB receiver on the simulator's socket. It answers the vendor
// requests of the receiver (versions, serial, calibration offsets, FIFO control) and,
// once the stream is enabled, produces one 32768-byte block of I/Q samples per block
// period (4096 complex samples at 192 kHz: 21.3 ms) for the bulk requests waiting;
// a block nobody asked for is lost, as in the device's FIFO.
//
// The signal: three tones over noise, at frequencies on the display columns:
//   +15000 Hz at -20 dBFS, -37500 Hz at -50 dBFS, +60000 Hz at -70 dBFS.
//
//   paxion-usbrx-emu --root DIR [--product 0x0101] [--seed N]
// Control lines on DIR/sim/usbrx-ctl.sock (one answer line each):
//   vanish | appear            the receiver leaves the bus / comes back
//   mode tones|zeros|full      what the blocks hold (full: every sample at full scale)
//   short N                    blocks of N bytes (0: whole blocks)
//   stall N                    the next N transfers end stalled
//   hold on|off                the stream stops: requests wait, no block comes
//   slow N                     one block every N block periods (1: full rate)
//   state                      blocks sent, lost, requests waiting
//
// Wire format (shared with nothing but these constants): 32-bit little-endian length,
// then 'L' list, 'C' control, 'B' bulk, 'X' cancel, answered with the same letter.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// Vendor ID that the 'L' answer reports for the receiver, next to the product ID set by --product.
constexpr uint16_t kVendor = 0x3A1C;
constexpr double kRate = 192000.0;
// Each complex sample is two int32 values (I, then Q), so a block holds 32768 / 8 = 4096 samples.
constexpr int kBlockBytes = 32768;
constexpr int kPairs = kBlockBytes / 8;
// Readable drops the host when a frame's length prefix is 0 or larger than this.
constexpr size_t kMaxMessage = 1024;

// Set only by the SIGTERM/SIGINT handler and read once per pass of the main loop; volatile
// sig_atomic_t makes the handler's write visible to it.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Tone {
  double hz, dbfs;
};
// Block turns each level into an amplitude with 10^(dbfs/20): -20 dBFS gives 0.1, -50 gives about
// 0.0032 and -70 gives about 0.0003, so their sum stays far below full scale.
const Tone kTones[] = {{15000, -20}, {-37500, -50}, {60000, -70}};

// Unlinks any leftover socket file so that bind does not fail on the old path; returns -1 when the
// path, with its terminator, does not fit sun_path or when socket, bind or listen fails.
int Listen(const std::string& path) {
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof a.sun_path) return -1;
  // Copies the terminating zero too; the size check above leaves room for it.
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// p[3] is widened to uint32_t before the shift so that bit 31 is set in unsigned arithmetic.
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Prefixes the body with its 32-bit length and loops until every byte is written, retrying on
// EINTR; a zero write or another error returns false, and callers then Drop the host. MSG_NOSIGNAL
// keeps a closed peer from raising SIGPIPE.
bool SendAll(int fd, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m;
  Put32(m, static_cast<uint32_t>(body.size()));
  m.insert(m.end(), body.begin(), body.end());
  size_t off = 0;
  while (off < m.size()) {
    ssize_t w = send(fd, m.data() + off, m.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Holds at most one host connection. Readable queues that host's requests, Tick serves them one
// per block period, and Command changes the presentation and the faults between those calls.
struct Emulator {
  uint16_t product = 0x0101;
  std::mt19937 rng{1};
  std::normal_distribution<double> noise{0.0, 1.0};
  bool present = true;
  // Stream enabled: set by control request 0xE1 with value 1 and index 0xE900, cleared by value 0
  // or by Drop; Tick produces nothing while it is false.
  bool syn = false;
  std::string mode = "tones";
  int shortBytes = 0;
  int stalls = 0;
  bool hold = false;
  int slowEvery = 1;
  // Counts only the block periods in which the stream runs and is not held; Tick divides it by
  // slowEvery.
  uint64_t ticks = 0;
  // Running sample index, so the tone phase continues across blocks, including blocks that were
  // lost.
  uint64_t sample = 0;
  uint64_t sent = 0, lost = 0;
  int client = -1;
  std::vector<uint8_t> in;
  struct Req {
    uint32_t id;
    uint32_t length;
  };
  // Bulk requests in arrival order; Message caps the queue at 64.
  std::deque<Req> waiting;

  // Resets only per-connection state; presence, mode, faults and counters are kept. With no client
  // connected it closes nothing.
  void Drop() {
    if (client >= 0) close(client);
    client = -1;
    in.clear();
    waiting.clear();
    syn = false;
  }

  std::vector<uint8_t> Block() {
    std::vector<uint8_t> b(kBlockBytes);
    for (int k = 0; k < kPairs; ++k, ++sample) {
      double i = 0, q = 0;
      // In "zeros" mode, and in any mode other than "tones" and "full", i and q stay 0.
      if (mode == "tones") {
        const double t = sample / kRate;
        for (const Tone& tone : kTones) {
          const double a = std::pow(10.0, tone.dbfs / 20);
          i += a * std::cos(2 * M_PI * tone.hz * t);
          q += a * std::sin(2 * M_PI * tone.hz * t);
        }
        // Noise with a standard deviation of 3e-6 of full scale, about -110 dBFS per component.
        i += 3e-6 * noise(rng);
        q += 3e-6 * noise(rng);
      } else if (mode == "full") {
        i = q = 1.0;
      }
      // Scales to int32 with full scale 2147483647 and clamps symmetrically, so 1.0 gives
      // 2147483647 and -1.0 gives -2147483647, never INT32_MIN.
      auto conv = [](double v) {
        double s = std::round(v * 2147483647.0);
        s = std::max(-2147483647.0, std::min(2147483647.0, s));
        return static_cast<int32_t>(s);
      };
      int32_t vi = conv(i), vq = conv(q);
      memcpy(&b[8 * k], &vi, 4);
      memcpy(&b[8 * k + 4], &vq, 4);
    }
    return b;
  }

  // Called by main once per block period. With slowEvery 3, ticks 1 and 2 return early and tick 3
  // produces a block.
  void Tick() {
    if (client < 0 || !syn || hold) return;
    if (++ticks % static_cast<uint64_t>(slowEvery) != 0) return;
    // The block is built before the queue is checked, so the sample index advances and an
    // unrequested block is counted as lost.
    std::vector<uint8_t> block = Block();
    if (waiting.empty()) {
      ++lost;
      return;
    }
    Req r = waiting.front();
    waiting.pop_front();
    std::vector<uint8_t> m{'B'};
    Put32(m, r.id);
    uint8_t status = 0;
    // E.g. a request for 65536 bytes with short 1000 gets 1000 bytes; with short 0 it gets the
    // whole 32768.
    uint32_t n = std::min<uint32_t>(r.length, kBlockBytes);
    if (shortBytes > 0) n = std::min<uint32_t>(n, shortBytes);
    // A stalled transfer still consumes the request: it answers status 4 with no data and uses up
    // one stall.
    if (stalls > 0) {
      --stalls;
      status = 4;
      n = 0;
    }
    // Answer layout: 'B', request id, status byte, 32-bit byte count, data.
    m.push_back(status);
    Put32(m, n);
    m.insert(m.end(), block.begin(), block.begin() + n);
    if (!SendAll(client, m)) Drop();
    ++sent;
  }

  // p[0] is 'C' and p[2] the request; value, index and length follow as little-endian 16-bit
  // fields. Under 9 bytes the answer is -2.
  void Control(const uint8_t* p, size_t n) {
    std::vector<uint8_t> r{'C'};
    if (n < 9) {
      Put32(r, static_cast<uint32_t>(-2));
      SendAll(client, r);
      return;
    }
    uint8_t req = p[2];
    uint16_t value = Get16(p + 3), index = Get16(p + 5), length = Get16(p + 7);
    std::vector<uint8_t> data;
    auto f = [&](float v) {
      uint8_t b[4];
      memcpy(b, &v, 4);
      data.assign(b, b + 4);
    };
    // Each recognised request fills data; anything else leaves it empty and gets -9 below.
    if (req == 0xFF && value == 0 && index == 0) {
      data = {1, 3};
    } else if (req == 0xA2 && index == 0x0151) {
      switch (value) {
        case 0x404C: data = {2, 0}; break;
        case 0x4000: {
          const char serial[] = "PAXSIM-0001";
          // The serial is padded with zeros to 32 bytes; its terminator is not copied.
          data.assign(32, 0);
          memcpy(data.data(), serial, sizeof serial - 1);
          break;
        }
        case 0x4028: f(0.0f); break;
        case 0x402C: f(2.0f); break;
        case 0x4030: f(10.0f); break;
      }
    } else if (req == 0xE1 && value == 0 && (index == 0xE900 || index == 0xE800)) {
      // Value 0 with either index stops the stream and answers one zero byte.
      syn = false;
      data = {0};
    } else if (req == 0xE1 && value == 1 && index == 0xE900) {
      syn = true;
      data = {0xE9};
    }
    if (data.empty()) {
      Put32(r, static_cast<uint32_t>(-9));  // the device stalls requests it does not know
    } else {
      // The reply is cut to the host's length field; a length of 0 yields a count of 0 and no
      // data.
      if (data.size() > length) data.resize(length);
      Put32(r, static_cast<uint32_t>(data.size()));
      r.insert(r.end(), data.begin(), data.end());
    }
    if (!SendAll(client, r)) Drop();
  }

  // p[0] is the letter; Readable never passes an empty frame, and unknown letters get no answer.
  void Message(const uint8_t* p, size_t n) {
    switch (p[0]) {
      case 'L': {
        std::vector<uint8_t> r{'L'};
        // Device count, then the root hub's vendor, product and two bytes; the receiver's entry
        // follows only while it is present.
        Put16(r, present ? 2 : 1);
        Put16(r, 0x1d6b);  // the root hub
        Put16(r, 0x0002);
        r.push_back(1);
        r.push_back(1);
        if (present) {
          Put16(r, kVendor);
          Put16(r, product);
          r.push_back(1);
          r.push_back(5);
        }
        if (!SendAll(client, r)) Drop();
        break;
      }
      case 'C': Control(p, n); break;
      case 'B':
        // Id at p+1 and length at p+6; a request that arrives while 64 are waiting is ignored
        // without an answer.
        if (n >= 10 && waiting.size() < 64) waiting.push_back({Get32(p + 1), Get32(p + 6)});
        break;
      // Removes the first waiting request with that id and answers 1, or 0 when no waiting request
      // has that id.
      case 'X': {
        if (n < 5) break;
        uint32_t id = Get32(p + 1);
        uint8_t dropped = 0;
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
          if (it->id == id) {
            waiting.erase(it);
            dropped = 1;
            break;
          }
        std::vector<uint8_t> r{'X'};
        Put32(r, id);
        r.push_back(dropped);
        if (!SendAll(client, r)) Drop();
        break;
      }
    }
  }

  // One nonblocking recv per wake-up. A closed peer (0) or any error other than EAGAIN/EINTR drops
  // the host.
  void Readable() {
    uint8_t buf[4096];
    ssize_t r = recv(client, buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) {
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) return;
      Drop();
      return;
    }
    in.insert(in.end(), buf, buf + r);
    size_t off = 0;
    // Handles every complete frame; a partial one stays in `in`, e.g. a 14-byte frame that arrives
    // as 6 then 8 bytes is handled after the second read.
    while (in.size() - off >= 4) {
      uint32_t len = Get32(&in[off]);
      if (len == 0 || len > kMaxMessage) {
        Drop();
        return;
      }
      if (in.size() - off - 4 < len) break;
      Message(&in[off + 4], len);
      // Message may have called Drop after a failed send, which clears `in`; stop before indexing
      // it.
      if (client < 0) return;
      off += 4 + len;
    }
    in.erase(in.begin(), in.begin() + off);
  }

  // Reads at most two words; returns the answer line without its newline.
  std::string Command(const std::string& line) {
    char word[32] = {};
    int n = 0;
    char arg[32] = {};
    int fields = sscanf(line.c_str(), "%31s %31s", word, arg);
    if (fields < 1) return "ERR empty";
    std::string w = word;
    // While present is false, main closes new bus connections at once.
    if (w == "vanish") {
      present = false;
      Drop();
      return "OK gone";
    }
    if (w == "appear") {
      present = true;
      return "OK present";
    }
    if (w == "mode" && fields == 2 && (!strcmp(arg, "tones") || !strcmp(arg, "zeros") || !strcmp(arg, "full"))) {
      mode = arg;
      return "OK mode " + mode;
    }
    // Both take n >= 0; short 0 restores whole blocks and stall 0 clears pending stalls.
    if ((w == "short" || w == "stall") && fields == 2 && sscanf(arg, "%d", &n) == 1 && n >= 0) {
      (w == "short" ? shortBytes : stalls) = n;
      return "OK " + w;
    }
    if (w == "hold" && fields == 2 && (!strcmp(arg, "on") || !strcmp(arg, "off"))) {
      hold = !strcmp(arg, "on");
      return std::string("OK hold ") + arg;
    }
    // The range 1..1000 keeps Tick's modulo from ever dividing by zero.
    if (w == "slow" && fields == 2 && sscanf(arg, "%d", &n) == 1 && n >= 1 && n <= 1000) {
      slowEvery = n;
      return "OK slow";
    }
    if (w == "state") {
      char b[128];
      snprintf(b, sizeof b, "OK sent %llu lost %llu waiting %zu syn %d", static_cast<unsigned long long>(sent),
               static_cast<unsigned long long>(lost), waiting.size(), syn ? 1 : 0);
      return b;
    }
    return "ERR unknown " + w;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  Emulator emu;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--root") && i + 1 < argc) {
      root = argv[++i];
    } else if (!strcmp(argv[i], "--product") && i + 1 < argc) {
      emu.product = static_cast<uint16_t>(strtoul(argv[++i], nullptr, 0));
    } else if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
      emu.rng.seed(static_cast<unsigned>(strtoul(argv[++i], nullptr, 0)));
    } else {
      fprintf(stderr, "usage: %s --root DIR [--product ID] [--seed N]\n", argv[0]);
      return 2;
    }
  }
  if (root.empty()) {
    fprintf(stderr, "paxion-usbrx-emu: --root DIR is required\n");
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  const int bus = Listen(root + "/sim/usbrx.sock");
  const int ctl = Listen(root + "/sim/usbrx-ctl.sock");
  if (bus < 0 || ctl < 0) {
    fprintf(stderr, "paxion-usbrx-emu: cannot listen under %s/sim\n", root.c_str());
    return 1;
  }
  fprintf(stderr, "paxion-usbrx-emu: receiver on %s/sim/usbrx.sock\n", root.c_str());

  using Clock = std::chrono::steady_clock;
  // 4096 / 192000 s, about 21.33 ms, converted to the steady clock's units.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kPairs / kRate));
  auto next = Clock::now() + period;
  while (!g_stop) {
    pollfd p[3] = {{bus, POLLIN, 0}, {ctl, POLLIN, 0}, {emu.client, POLLIN, 0}};
    // Milliseconds until the next tick, plus one so that poll wakes after the deadline rather than
    // just before it; 0 when already late.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // The client entry is polled only while connected; a count of 2 leaves it out.
    int r = poll(p, emu.client >= 0 ? 3 : 2, wait < 0 ? 0 : static_cast<int>(wait) + 1);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p[0].revents & POLLIN)) {
      int c = accept4(bus, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        if (!emu.present) {
          close(c);  // nothing on the bus to talk to
        } else {
          emu.Drop();  // one host at a time
          emu.client = c;
        }
      }
    }
    if (r > 0 && (p[1].revents & POLLIN)) {
      int c = accept4(ctl, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        char line[128] = {};
        pollfd q{c, POLLIN, 0};
        // The loop waits up to one second for the control line, and produces no block meanwhile.
        if (poll(&q, 1, 1000) > 0) {
          ssize_t n = recv(c, line, sizeof line - 1, 0);
          if (n > 0) {
            // recv reads at most 127 bytes, so the terminator fits.
            line[n] = 0;
            std::string answer = emu.Command(line) + "\n";
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
          }
        }
        close(c);
      }
    }
    // POLLHUP and POLLERR also go to Readable, whose recv then returns 0 or an error and drops the
    // host.
    if (emu.client >= 0 && r > 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) emu.Readable();
    const auto now = Clock::now();
    if (now >= next) {
      emu.Tick();
      next += period;
      // More than 10 periods behind (about 213 ms), the schedule restarts from now.
      if (now - next > 10 * period) next = now + period;  // after a stall, no burst of catch-up blocks
    }
  }
  emu.Drop();
  unlink((root + "/sim/usbrx.sock").c_str());
  unlink((root + "/sim/usbrx-ctl.sock").c_str());
  return 0;
}
