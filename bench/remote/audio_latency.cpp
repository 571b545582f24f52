// Latency of the remote audio both ways, in the simulator: the real program with the
// amplifier, front-panel and transceiver emulators in a temporary root, the maker's
// transceiver as the band table's interface, keyed by its operator ("tx on"), and one
// remote client written here from the wire format.
//
// frame-to-playback: the client sends raw "SO" chunks of silence paced in real time,
//   and every --pulse-ms one chunk whose first frame holds a pulse (its value tells
//   which pulse it is). Measured from the send of that chunk to the pulse appearing in
//   DIR/sim/audio/playback.raw, which is looked at every millisecond. (ALSA's file
//   plugin holds back one device buffer before it writes: a sample reaches the file
//   once a buffer more has been handed to the device, which, with the device kept
//   full, is about when the device plays it.)
// capture-to-frame: the capture device delivers a sample counter and writes, at each
//   start, the monotonic time of its sample 0 (the simulated device's "counter" and
//   "stamp" fields). Measured from the time the last sample of an "SO" frame was made
//   (start + index / rate) to the frame's arrival at the client.
//
//   audio_latency [--seconds S] [--pulse-ms MS] [--chunk-time MS] [--buffering MS] [--buffers N]
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp_server.h"
#include "panel_server.h"
#include "remote/ws_test_client.h"
#include "support/process.h"
#include "xcvr/xcvr_server.h"

namespace {

constexpr int kRate = 48000;
constexpr int kPulseBase = 8192;  // pulse k holds kPulseBase + kPulseStep * (k % kPulseKinds)
constexpr int kPulseStep = 16;
constexpr int kPulseKinds = 1024;

// CLOCK_MONOTONIC seconds: the clock the simulated sound device runs on.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void SleepUntil(double when) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(when);
  t.tv_nsec = static_cast<long>((when - t.tv_sec) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

int16_t Sample(const char* p) {
  return static_cast<int16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

struct Stats {
  std::vector<double> ms;
  std::string Line() {
    if (ms.empty()) return "no measurements";
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<size_t>(std::lround(q * (ms.size() - 1)))]; };
    char b[160];
    snprintf(b, sizeof b, "min %.1f ms, median %.1f ms, p99 %.1f ms, max %.1f ms (%zu)", ms.front(), at(0.5), at(0.99),
             ms.back(), ms.size());
    return b;
  }
};

// One start of the capture device, as its stamp file gives it.
struct Stamp {
  double start = 0;   // monotonic seconds of sample 0 of the run
  uint64_t first = 0;  // counter value of sample 0
  unsigned rate = 0;
};

bool ReadStamp(const std::string& path, Stamp* s) {
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  unsigned long long first = 0;
  const bool ok = fscanf(f, "%lf %llu %u", &s->start, &first, &s->rate) == 3 && s->rate > 0;
  fclose(f);
  s->first = first;
  return ok;
}

// A value the program kept in setup.txt, or "?".
std::string SetupValue(const std::string& setup, const std::string& key) {
  std::smatch m;
  if (std::regex_search(setup, m, std::regex("(^|\n)" + key + ": *([^\n]*)"))) return m[2];
  return "?";
}

// The capture side: every "SO" frame the program sends.
class CaptureWatch {
 public:
  explicit CaptureWatch(std::string stampPath) : stampPath_(std::move(stampPath)) {}

  // A frame of n bytes of 16-bit stereo arrived at time t.
  void Frame(const char* data, size_t n, double t, bool measure) {
    const size_t frames = n / 4;
    if (frames == 0) return;
    Stamp s;
    if (ReadStamp(stampPath_, &s) && (stamps_.empty() || s.start != stamps_.back().start)) {
      if (!stamps_.empty() && measure) ++restarts_;
      stamps_.push_back(s);
    }
    if (stamps_.empty()) {
      ++unplaced_;
      return;
    }
    // The counter must run on within the frame, the same in both channels.
    const int first = Sample(data) & 0xFFFF;
    for (size_t i = 0; i < frames; ++i)
      if ((Sample(data + 4 * i) & 0xFFFF) != ((first + static_cast<int>(i)) & 0xFFFF) ||
          Sample(data + 4 * i) != Sample(data + 4 * i + 2)) {
        ++broken_;
        return;
      }
    const int last = (first + static_cast<int>(frames) - 1) & 0xFFFF;
    // The newest start this frame can belong to; its place among the run's samples
    // from the counter, the 16-bit wrap resolved by the arrival time (nothing arrives
    // before it is made; a millisecond of slack for the clock reads).
    for (size_t k = stamps_.size(); k-- > 0;) {
      const Stamp& st = stamps_[k];
      const int64_t newest = static_cast<int64_t>(st.first) + static_cast<int64_t>((t - st.start) * st.rate) + st.rate / 1000;
      const int64_t index = newest - ((newest - last) & 0xFFFF);
      if (index < static_cast<int64_t>(st.first) + static_cast<int64_t>(frames) - 1 && k > 0) continue;
      if (measure) {
        const double made = st.start + static_cast<double>(index - static_cast<int64_t>(st.first)) / st.rate;
        latency_.ms.push_back((t - made) * 1000.0);
        ++frames_;
        if (haveLast_ && index - static_cast<int64_t>(frames) + 1 != lastIndex_ + 1) {
          const int64_t gap = index - static_cast<int64_t>(frames) + 1 - (lastIndex_ + 1);
          if (gap > 0)
            lostSamples_ += gap;
          else
            ++outOfOrder_;
        }
      }
      lastIndex_ = index;
      haveLast_ = true;
      return;
    }
  }

  Stats latency_;
  int frames_ = 0, restarts_ = 0, broken_ = 0, unplaced_ = 0, outOfOrder_ = 0;
  int64_t lostSamples_ = 0;

 private:
  std::string stampPath_;
  std::vector<Stamp> stamps_;
  int64_t lastIndex_ = 0;
  bool haveLast_ = false;
};

// The playback side: pulses sent, and found in the playback file.
struct Pulses {
  std::mutex mu;
  std::vector<double> sent;     // send time of pulse k
  std::vector<double> found;    // time it was seen in the file (0: not yet)
  std::vector<off_t> where;     // and its place there
  std::vector<double> againMs;  // a pulse seen again: how much audio after its first place
  int strange = 0, truncations = 0;
};

void WatchPlayback(const std::string& path, Pulses& pulses, const std::atomic<bool>& stop) {
  off_t offset = 0;
  std::vector<char> buf(1 << 16);
  while (!stop) {
    timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
    FILE* f = fopen(path.c_str(), "re");
    if (!f) continue;
    struct stat st {};
    if (fstat(fileno(f), &st) == 0) {
      if (st.st_size < offset) {
        offset = 0;  // the device was opened again: the file starts over
        std::lock_guard l(pulses.mu);
        ++pulses.truncations;
      }
      const double t = Now();
      while (offset + 4 <= st.st_size) {
        const size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(st.st_size - offset) / 4 * 4);
        const ssize_t got = pread(fileno(f), buf.data(), want, offset);
        if (got < 4) break;
        const size_t frames = static_cast<size_t>(got) / 4;
        for (size_t i = 0; i < frames; ++i) {
          const int v = Sample(buf.data() + 4 * i);
          if (v == 0) continue;
          std::lock_guard l(pulses.mu);
          const int kind = (v - kPulseBase) / kPulseStep;
          if (v < kPulseBase || (v - kPulseBase) % kPulseStep || kind >= kPulseKinds) {
            ++pulses.strange;
            continue;
          }
          // The newest pulse of that kind sent so far.
          int k = static_cast<int>(pulses.sent.size()) - 1;
          while (k >= 0 && k % kPulseKinds != kind) --k;
          if (k < 0) {
            ++pulses.strange;
          } else if (pulses.found[k] != 0) {
            pulses.againMs.push_back((offset + 4 * static_cast<off_t>(i) - pulses.where[k]) / 4 * 1000.0 / kRate);
          } else {
            pulses.found[k] = t;
            pulses.where[k] = offset + 4 * static_cast<off_t>(i);
          }
        }
        offset += static_cast<off_t>(frames * 4);
      }
    }
    fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10, pulseMs = 100, chunkTime = 5, buffering = 100;
  int buffers = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const double v = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--seconds")) seconds = std::max(1.0, v);
    else if (!strcmp(argv[i], "--pulse-ms")) pulseMs = std::max(10.0, v);
    else if (!strcmp(argv[i], "--chunk-time")) chunkTime = std::clamp(v, 1.0, 100.0);
    else if (!strcmp(argv[i], "--buffering")) buffering = std::max(0.0, v);
    else if (!strcmp(argv[i], "--buffers")) buffers = std::max(2, static_cast<int>(v));
    else {
      fprintf(stderr, "usage: audio_latency [--seconds S] [--pulse-ms MS] [--chunk-time MS] [--buffering MS] [--buffers N]\n");
      return 2;
    }
  }
  const int chunkFrames = static_cast<int>(chunkTime * 240 / 5);
  const size_t chunkBytes = static_cast<size_t>(chunkFrames) * 4;

  char tmpl[] = "/tmp/paxion-audiolat-XXXXXX";
  const std::string root = mkdtemp(tmpl);
  auto fail = [&](const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root}, root + "/prepare.txt");
    if (prep.Wait(30000) != 0) return fail("prepare failed: " + ReadAll(root + "/prepare.txt"));
  }
  // The maker's transceiver as the bank's interface, the remote group on.
  const std::string table = ReadAll(std::string(PAXION_SAMPLE_DIR) + "/antenna.txt");
  if (table.empty()) return fail("no sample band table");
  std::ofstream(root + "/opt/set/antenna.txt") << std::regex_replace(table, std::regex("!Gen"), "!Pax");
  const int port = FreePort();
  if (port <= 0) return fail("no free port");
  {
    std::ofstream s(root + "/opt/set/setup.txt");
    s << "EnableRead: 1\nEnableWrite: 1\nAudioIn: paxrx\nAudioOut: paxtx\nInChannels: 1\nAudioCompress: 0\n"
      << "TcpPort: " << port << "\nChunkTime: " << chunkTime << "\nBufferingTime: " << buffering
      << "\nAudioBuffers: " << buffers << "\n";
  }
  // The capture device counts its samples and says when it starts.
  const std::string stampPath = root + "/sim/audio/capture.stamp";
  {
    std::istringstream conf(ReadAll(root + "/etc/asound.conf"));
    std::string out, line;
    bool replaced = false;
    while (std::getline(conf, line)) {
      if (line.rfind("pcm.paxrx ", 0) == 0) {
        line = "pcm.paxrx { type paxsim counter 1 stamp \"" + stampPath + "\" control \"" + root + "/sim/sound.ctl\" }";
        replaced = true;
      }
      out += line + "\n";
    }
    if (!replaced) return fail("no simulated capture device in " + root + "/etc/asound.conf");
    std::ofstream(root + "/etc/asound.conf") << out;
  }

  ampemu::AmpServer amp(root, 1);
  panelemu::PanelServer panel(root);
  xcvremu::XcvrServer xcvr(root, 1);
  if (!amp.Start() || !panel.Start() || !xcvr.Start())
    return fail("emulators: " + amp.error() + " " + panel.error() + " " + xcvr.error());
  const std::string err = root + "/stderr.txt";
  // The start-up countdown and the remote group's pauses shortened: nothing here
  // measures them.
  fprintf(stderr, "audio_latency: starting the program...\n");
  ChildProcess program({PAXION_BIN, "--root", root, "--countdown-ms", "500"}, err, root);
  if (!WaitFor([&] { return ReadAll(err).find("Continuous keyboard loop started") != std::string::npos; }, 60000))
    return fail("the program did not start");

  // Log in.
  int fd = -1;
  for (auto end = Now() + 20; fd < 0 && Now() < end;) {
    fd = wstest::Connect(port);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (fd < 0) return fail("no remote server on port " + std::to_string(port));
  if (!wstest::SendAll(fd, wstest::Request("dGhlIHNhbXBsZSBub25jZQ==")) ||
      wstest::ReadResponse(fd).rfind("HTTP/1.1 101", 0) != 0 || !wstest::SendAll(fd, wstest::TextFrame("quenderolima")))
    return fail("handshake refused");
  std::string payload;
  bool status = false;
  for (auto end = Now() + 10; !status && Now() < end;)
    status = wstest::ReadFrame(fd, &payload, 2000) && payload.compare(0, 2, "ST") == 0;
  if (!status) return fail("no status frame after the login");
  fprintf(stderr, "audio_latency: logged in; keying the transceiver and waiting for the playback to start\n");
  const std::string keyed = xcvr.Control("tx on");
  if (keyed.rfind("OK", 0) != 0) return fail("transceiver not keyed: " + keyed);

  // Warm-up (the playback device opens, the pre-buffer fills, playback starts: the
  // file grows; then a second more), the measured window, and a tail in which the
  // last pulses play out.
  const double warmup = 1.0, tail = 1.5, t0 = Now();
  std::atomic<double> from{1e300}, to{1e300};
  std::atomic<bool> stop{false}, broken{false};
  const std::string playbackPath = root + "/sim/audio/playback.raw";
  CaptureWatch capture(stampPath);
  int otherFrames = 0;
  std::thread receiver([&] {
    std::string p;
    while (!stop) {
      if (!wstest::ReadFrame(fd, &p, 1000)) {
        if (!stop) broken = true;
        return;
      }
      const double t = Now();
      if (p.size() >= 6 && p.compare(0, 2, "SO") == 0) {
        const uint32_t n = (uint32_t{static_cast<uint8_t>(p[2])} << 24) | (uint32_t{static_cast<uint8_t>(p[3])} << 16) |
                           (uint32_t{static_cast<uint8_t>(p[4])} << 8) | static_cast<uint8_t>(p[5]);
        if (n <= p.size() - 6) capture.Frame(p.data() + 6, n, t, t >= from && t < to);
      } else {
        ++otherFrames;
      }
    }
  });
  Pulses pulses;
  std::thread watcher([&] { WatchPlayback(playbackPath, pulses, stop); });

  std::string chunk = std::string("SO") + '\0' + '\0' + static_cast<char>(chunkBytes >> 8) +
                      static_cast<char>(chunkBytes & 0xFF) + std::string(chunkBytes, '\0');
  const std::string silence = wstest::ExtendedFrame(0x82, chunk);
  const double period = static_cast<double>(chunkFrames) / kRate;
  int late = 0, chunks = 0;
  double next = t0, nextPulse = 0;
  bool playing = false;
  double lastProgress = t0;
  while (!broken && next < to + tail) {
    if (playing && Now() - lastProgress >= 5) {
      lastProgress = Now();
      fprintf(stderr, "audio_latency: %.0f of %.0f s measured\n", std::clamp(Now() - from, 0.0, seconds), seconds);
    }
    if (!playing) {
      struct stat st {};
      if (stat(playbackPath.c_str(), &st) == 0 && st.st_size > 0) {
        playing = true;
        fprintf(stderr, "audio_latency: playing; measuring %.0f s after a %.0f s warm-up\n", seconds, warmup);
        from = Now() + warmup;
        to = from + seconds;
        nextPulse = from;
      } else if (next - t0 > 30) {
        break;
      }
    }
    SleepUntil(next);
    const double now = Now();
    if (now - next > 0.1) {
      ++late;  // fell behind by more than 100 ms: go on from now
      next = now;
    }
    bool ok;
    if (playing && next >= nextPulse && next < to) {
      std::string frame = silence;
      int k;
      {
        std::lock_guard l(pulses.mu);
        k = static_cast<int>(pulses.sent.size());
      }
      const auto v = static_cast<int16_t>(kPulseBase + kPulseStep * (k % kPulseKinds));
      for (int c = 0; c < 2; ++c) {  // frame 0, both channels; the header is 4 + 6 bytes
        frame[10 + 2 * c] = static_cast<char>(v & 0xFF);
        frame[11 + 2 * c] = static_cast<char>((v >> 8) & 0xFF);
      }
      {
        std::lock_guard l(pulses.mu);
        pulses.sent.push_back(Now());
        pulses.found.push_back(0);
        pulses.where.push_back(0);
      }
      ok = wstest::SendAll(fd, frame);
      nextPulse += pulseMs / 1000.0;
    } else {
      ok = wstest::SendAll(fd, silence);
    }
    if (!ok) break;
    ++chunks;
    next += period;
  }
  stop = true;
  xcvr.Control("tx off");
  shutdown(fd, SHUT_RDWR);
  receiver.join();
  watcher.join();
  close(fd);
  const std::string setup = ReadAll(root + "/opt/set/setup.txt");
  panel.Control("key F12");
  if (program.Wait(30000) < 0) program.Signal(SIGKILL);

  Stats playback;
  int lost = 0;
  for (size_t k = 0; k < pulses.sent.size(); ++k)
    if (pulses.found[k] != 0)
      playback.ms.push_back((pulses.found[k] - pulses.sent[k]) * 1000.0);
    else
      ++lost;

  const double ct = atof(SetupValue(setup, "ChunkTime").c_str()), bt = atof(SetupValue(setup, "BufferingTime").c_str());
  const int ab = atoi(SetupValue(setup, "AudioBuffers").c_str());
  if (!playing) fprintf(stderr, "nothing was played in 30 s\n");
  printf("remote audio, raw 16-bit stereo at %d Hz, %.0f s measured from %.1f s after the login (a second after "
         "the playback began)\n",
         kRate, seconds, from - t0);
  printf("settings kept by the program: ChunkTime %s (%d frames, %zu bytes a chunk), BufferingTime %s (pre-buffer %d "
         "chunks), AudioBuffers %s (playback buffer %d frames, %.0f ms), AudioCompress %s\n",
         SetupValue(setup, "ChunkTime").c_str(), static_cast<int>(ct * 240 / 5), static_cast<size_t>(ct * 240 / 5) * 4,
         SetupValue(setup, "BufferingTime").c_str(), ct > 0 ? static_cast<int>(bt / ct) : 0,
         SetupValue(setup, "AudioBuffers").c_str(), ab * 48 * 4, ab * 48 * 4 * 1000.0 / kRate,
         SetupValue(setup, "AudioCompress").c_str());
  printf("client: %d chunks sent (%d times more than 100 ms late), %d other frames received%s\n", chunks, late,
         otherFrames, broken ? ", connection broken" : "");
  printf("frame-to-playback (pulse chunk sent -> pulse in playback.raw, looked at every 1 ms): %zu pulses every %.0f ms, "
         "%d not found, %d found again, %d unexpected samples, file restarted %d times\n",
         pulses.sent.size(), pulseMs, lost, static_cast<int>(pulses.againMs.size()), pulses.strange, pulses.truncations);
  if (!pulses.againMs.empty()) {
    std::string again;
    for (size_t i = 0; i < pulses.againMs.size() && i < 8; ++i) again += " " + std::to_string(std::lround(pulses.againMs[i]));
    printf("  pulses found again this many ms of audio after their first place:%s\n", again.c_str());
  }
  printf("  %s\n", playback.Line().c_str());
  printf("capture-to-frame (last sample of an \"SO\" frame made -> frame at the client): %d frames, %lld samples lost "
         "(%.1f frames), %d out of order, %d malformed, %d before any start stamp, capture restarted %d times\n",
         capture.frames_, static_cast<long long>(capture.lostSamples_),
         static_cast<double>(capture.lostSamples_) / chunkFrames, capture.outOfOrder_, capture.broken_,
         capture.unplaced_, capture.restarts_);
  printf("  %s\n", capture.latency_.Line().c_str());
  std::filesystem::remove_all(root);
  return playback.ms.empty() || capture.latency_.ms.empty() ? 1 : 0;
}
