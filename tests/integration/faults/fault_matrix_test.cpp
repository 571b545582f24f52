// The fault matrix: the real program against the emulators, one link at a time put
// through silence, line noise, the peer vanishing and coming back, and a slow peer.
// Each cell checks that the error the link raises for the fault is raised, that the
// link is back within a bounded time once the fault ends, that the error is cleared
// by the acknowledgement (the network rig's by the daemon's return alone), that the
// timer loop keeps ticking throughout (watchdog pings to a notification socket of the
// test), and that SIGTERM with the fault active ends
// the program within 3 s. Each cell is a test of its own (ctest runs them side by
// side) and appends its row to fault_matrix.txt in the build folder.
//
// The USB receiver and the sound interface are seen the way a remote operator sees
// them: a client that stays logged in counts the spectrum ("SP") and audio ("SO")
// frames, keys the transceiver and talks; what it said lands in the playback file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp_server.h"
#include "integration/rig/rig_peer.h"
#include "panel_server.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "xcvr/xcvr_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The service manager's side: counts the watchdog pings the timer loop sends.
class Watchdog {
 public:
  explicit Watchdog(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      char b[512];
      while (!stop_) {
        ssize_t n = recv(fd_, b, sizeof b, 0);
        if (n <= 0) continue;
        std::string m(b, static_cast<size_t>(n));
        if (m.find("WATCHDOG=1") != std::string::npos) ++pings_;
        if (m.find("READY=1") != std::string::npos) ready_ = true;
      }
    });
  }
  ~Watchdog() {
    stop_ = true;
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  bool ready() const { return ready_; }
  int pings() const { return pings_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false}, ready_{false};
  std::atomic<int> pings_{0};
  std::thread thread_;
};

// A remote client with the amplifier's WebSocket dialect, as far as the cells need it.
class WsClient {
 public:
  ~WsClient() { Close(); }
  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    const std::string req = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n";
    if (!Send(req)) return false;
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < 4096) {
      char c;
      if (!Read(&c, 1, 5000)) return false;
      answer += c;
    }
    return answer.compare(0, 12, "HTTP/1.1 101") == 0;
  }
  // The access phrase as a text frame with its 4-byte key.
  bool Login() {
    const std::string phrase = "quenderolima";
    std::string f = "\x81";
    f += static_cast<char>(phrase.size());
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(key, 4);
    for (size_t i = 0; i < phrase.size(); ++i) f += static_cast<char>(phrase[i] ^ key[i % 4]);
    return Send(f);
  }
  // True when a status frame ("ST") arrives within ms.
  bool StatusWithin(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      std::string pl;
      int r = NextFrame(&pl, 1000);
      if (r < 0) return false;
      if (r > 0 && pl.compare(0, 2, "ST") == 0) return true;
    }
    return false;
  }
  // One frame's payload: 1, 0 when none began within ms, -1 when the connection broke.
  int NextFrame(std::string* payload, int ms) {
    unsigned char h[4];
    if (!Read(reinterpret_cast<char*>(h), 1, ms)) return broken_ ? -1 : 0;
    if (!Read(reinterpret_cast<char*>(h + 1), 1, 1000)) return -1;
    size_t len = h[1] & 0x7F;
    if (len == 126) {
      if (!Read(reinterpret_cast<char*>(h + 2), 2, 1000)) return -1;
      len = (h[2] << 8) | h[3];
    } else if (len == 127) {
      return -1;
    }
    payload->assign(len, '\0');
    if (len && !Read(payload->data(), len, 1000)) return -1;
    return 1;
  }
  // A binary frame as the amplifier's clients send it: no mask, the length in one byte
  // or (126) in the next two.
  bool SendBinary(const std::string& payload) {
    std::string f = "\x82";
    if (payload.size() < 126) {
      f += static_cast<char>(payload.size());
    } else {
      f += static_cast<char>(126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    }
    return Send(f + payload);
  }
  bool Send(const std::string& s) { return send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // Gone without a goodbye: a reset instead of a close.
  void Vanish() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  bool Read(char* into, size_t n, int ms) {
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      ssize_t r = recv(fd_, into + got, n - got, 0);
      if (r <= 0) {
        broken_ = true;
        return false;
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int fd_ = -1;
  bool broken_ = false;
};

// The remote operator: stays logged in (connecting again whenever the amplifier drops
// it), reads everything and counts the spectrum and audio frames. Talking, it keys the
// transceiver with the EXT IO command "TX;" (again every second: the amplifier's tuning
// releases the transceiver when it ends) and sends a raw chunk of a tone every
// 5 ms, as the client's microphone does (raw chunks of 5 ms fit the amplifier's
// receive buffer; the cells set that chunk time).
class StreamClient {
 public:
  explicit StreamClient(int port) : port_(port) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StreamClient() {
    stop_ = true;
    thread_.join();
  }
  int spectra() const { return spectra_; }
  int audio() const { return audio_; }
  int logins() const { return logins_; }
  // Audio frames with a sample near full scale (the test tones stay far below).
  int loud() const { return loud_; }
  void Talk(bool on) { talk_ = on; }

 private:
  static constexpr int kChunkBytes = 240 * 4;  // 5 ms of 16-bit stereo at 48 kHz
  void Run() {
    std::string chunk = std::string("SO") + '\0' + '\0' + static_cast<char>(kChunkBytes >> 8) +
                        static_cast<char>(kChunkBytes & 0xFF);
    for (int k = 0; k < kChunkBytes / 4; ++k) {
      auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * k / 48.0));  // 1 kHz
      for (int ch = 0; ch < 2; ++ch) {
        chunk += static_cast<char>(v & 0xFF);
        chunk += static_cast<char>((v >> 8) & 0xFF);
      }
    }
    while (!stop_) {
      WsClient c;
      if (!c.Connect(port_) || !c.Login()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        continue;
      }
      ++logins_;
      bool keyed = false;
      auto next = Clock::now(), rekey = Clock::now();
      while (!stop_) {
        if (talk_ != keyed || (keyed && Clock::now() >= rekey)) {
          if (!c.SendBinary(talk_ ? "PATX;" : "PARX;")) break;
          if (!keyed) next = Clock::now();
          keyed = talk_;
          rekey = Clock::now() + std::chrono::seconds(1);
        }
        if (keyed && Clock::now() >= next) {
          if (!c.SendBinary(chunk)) break;
          next += std::chrono::milliseconds(5);
          if (Clock::now() - next > std::chrono::milliseconds(200)) next = Clock::now();
        }
        std::string pl;
        int r = c.NextFrame(&pl, 2);
        if (r < 0) break;
        if (r > 0 && pl.compare(0, 2, "SP") == 0) ++spectra_;
        if (r > 0 && pl.compare(0, 2, "SO") == 0) {
          ++audio_;
          for (size_t i = 6; i + 1 < pl.size(); i += 2) {
            const int v = static_cast<int16_t>(static_cast<uint8_t>(pl[i]) | (static_cast<uint8_t>(pl[i + 1]) << 8));
            if (std::abs(v) > 24000) {
              ++loud_;
              break;
            }
          }
        }
      }
    }
  }
  int port_;
  std::atomic<bool> stop_{false}, talk_{false};
  std::atomic<int> spectra_{0}, audio_{0}, logins_{0}, loud_{0};
  std::thread thread_;
};

// The USB receiver's emulator's control socket: one line in, one line out.
std::string ReceiverControl(const std::string& root, const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s/sim/usbrx-ctl.sock", root.c_str());
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    char b[256];
    ssize_t n = poll(&p, 1, 2000) > 0 ? recv(fd, b, sizeof b, 0) : 0;
    if (n > 0) answer.assign(b, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

enum class Link { Amp, ExtIo, Cat, Ft817, Panel, Remote, Receiver, Sound, Rig };
enum class Fault { Silence, Noise, Vanish, Slow };

const char* LinkName(Link l) {
  switch (l) {
    case Link::Amp: return "amplifier";
    case Link::ExtIo: return "EXT IO";
    case Link::Cat: return "CAT";
    case Link::Ft817: return "FT-817";
    case Link::Panel: return "front panel";
    case Link::Remote: return "remote";
    case Link::Receiver: return "USB receiver";
    case Link::Sound: return "sound";
    case Link::Rig: return "network rig";
  }
  return "?";
}
const char* FaultName(Fault f) {
  switch (f) {
    case Fault::Silence: return "silence";
    case Fault::Noise: return "line noise";
    case Fault::Vanish: return "vanish+return";
    case Fault::Slow: return "slow peer";
  }
  return "?";
}

#ifdef PAXION_SANITIZED
// Under the thread sanitizer the program runs several times slower: the races of the
// recovery paths are what it checks, the timing is the plain build's.
constexpr int kPingsDuringFault = 1;
constexpr double kShutdownSeconds = 10.0;
#else
constexpr int kPingsDuringFault = 3;  // a ping every half second
constexpr double kShutdownSeconds = 3.0;
#endif

struct Cell {
  Link link;
  Fault fault;
  int error;  // error code the fault must raise (and the acknowledgement clear); 0 none
};

std::ostream& operator<<(std::ostream& o, const Cell& c) { return o << LinkName(c.link) << " / " << FaultName(c.fault); }

class FaultMatrix : public ::testing::TestWithParam<Cell> {
 protected:
  FaultMatrix() : amp(root.dir(), 5), xcvr(root.dir(), 7) {}
  ~FaultMatrix() override {
    StopFaultPump();
    stream.reset();
    program.reset();
    usbrx.reset();
    xcvr.Stop();
    amp.Stop();
    panel.Stop();
  }

  void SetUp() override {
    const Cell c = GetParam();
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
    // The receiver and the sound interface belong to the maker's transceiver.
    const bool remoteGroup = c.link == Link::Receiver || c.link == Link::Sound;
    const char* iface = c.link == Link::ExtIo || c.link == Link::Cat || remoteGroup ? "Pax"
                        : c.link == Link::Ft817                                   ? "817"
                        : c.link == Link::Rig                                     ? "Net"
                                                                                  : "Gen";
    std::string table = ReadAll(std::string(PAXION_SAMPLE_DIR) + "/antenna.txt");
    root.write("/opt/set/antenna.txt", std::regex_replace(table, std::regex("!Gen"), std::string("!") + iface));
    if (c.link == Link::Rig) {
      ASSERT_TRUE(rig.Start()) << ReadAll(root.dir() + "/rigctld.txt");
    }
    // A port of its own: cells run side by side.
    wsPort = 20000 + static_cast<int>(getpid() % 20000);
    root.write("/opt/set/setup.txt", "AutoTuneMode: 1\nTcpPort: " + std::to_string(wsPort) + "\n" +
                                         (c.link == Link::Cat ? "EnableCAT: 1\n" : "") +
                                         (remoteGroup ? "EnableFFT: 1\nDivide: 2\nAudioIn: paxrx\nAudioOut: paxtx\n"
                                                        "InChannels: 1\nChunkTime: 5\nBufferingTime: 50\n"
                                                      : "") +
                                         (c.link == Link::Rig ? "RigPollMs: 100\nRigPort: " + std::to_string(rig.port()) + "\n"
                                                              : ""));
    if (remoteGroup) {
      // The whole remote group runs: the receiver is on the bus for both cells.
      usbrx = std::make_unique<ChildProcess>(std::vector<std::string>{PAXION_USBRX_EMU, "--root", root.dir()},
                                             root.dir() + "/usbrx.txt");
      ASSERT_TRUE(WaitFor([&] { return ReceiverControl(root.dir(), "state").rfind("OK", 0) == 0; }, 10000))
          << ReadAll(root.dir() + "/usbrx.txt");
      lsusb = ReadAll(root.dir() + "/sim/answers/lsusb");
      ASSERT_NE(lsusb.find("0d8c:01af"), std::string::npos) << "the sound interface on the simulated bus";
    }
    ASSERT_TRUE(amp.Start()) << amp.error();
    ASSERT_TRUE(xcvr.Start()) << xcvr.error();
    ASSERT_TRUE(panel.Start()) << panel.error();
    ASSERT_EQ(xcvr.Control("ft817 freq 7100000"), "OK");

    watchdog = std::make_unique<Watchdog>("/tmp/paxion-fm-" + std::to_string(getpid()));
    ASSERT_TRUE(watchdog->bound());
    setenv("NOTIFY_SOCKET", ("/tmp/paxion-fm-" + std::to_string(getpid())).c_str(), 1);
    setenv("WATCHDOG_USEC", "1000000", 1);  // a ping every half second
    program = std::make_unique<ChildProcess>(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(WaitFor([&] { return watchdog->ready(); }, 60000)) << ReadAll(err);
    if (remoteGroup) {
      stream = std::make_unique<StreamClient>(wsPort);
      stream->Talk(c.link == Link::Sound);
    }
    ASSERT_TRUE(LinkUp(30000)) << "link up before the fault\n" << ReadAll(err) << Counts();
  }

  // --- the link's own proof of life, within ms ---
  bool LinkUp(int ms) {
    switch (GetParam().link) {
      case Link::Amp: {
        // "FM;" follows only a status reply that was read and decoded.
        amp.ClearFrames();
        return WaitFor(
            [&] {
              auto f = amp.Frames();
              return std::any_of(f.begin(), f.end(), [](const std::string& s) { return s.size() > 2 && s.substr(2) == "FM;"; });
            },
            ms);
      }
      case Link::Rig: {
        // The radio back on receive at a new frequency: the band row follows.
        freq = freq == 7100000 ? 7150000 : 7100000;
        const std::string hz = std::to_string(freq);
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
          if (rig.Rigctl({"T", "0"}) == 0 && rig.Rigctl({"F", hz}) == 0)
            return WaitFor([&] { return AmpField("fa") == hz; }, static_cast<int>(std::max<int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count(), 1)));
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
      }
      case Link::ExtIo:
      case Link::Ft817: {
        // A new frequency at the radio reaches the amplifier wire.
        freq = freq == 7100000 ? 7150000 : 7100000;
        const std::string hz = std::to_string(freq);
        xcvr.Control((GetParam().link == Link::Ft817 ? "ft817 freq " : "freq ") + hz);
        return WaitFor([&] { return AmpField("fa") == hz; }, ms);
      }
      case Link::Cat:
        // The search found the transceiver's CAT port (it answered "DT;").
        return WaitFor([&] { return ReadAll(err).find("received DT001;", catMark) != std::string::npos; }, ms);
      case Link::Panel: {
        // The controller keeps exchanging with the front-panel micro.
        int before = PanelExchanges();
        return WaitFor([&] { return PanelExchanges() > before + 2; }, ms);
      }
      case Link::Remote: {
        // A new client is served: handshake and a status frame.
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
          WsClient c;
          if (c.Connect(wsPort) && c.Login() && c.StatusWithin(3000)) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
      }
      case Link::Receiver: {
        // Spectra of the receiver's blocks reach the remote client.
        const int before = stream->spectra();
        return WaitFor([&] { return stream->spectra() >= before + 3; }, ms);
      }
      case Link::Sound: {
        // Both ways: the captured audio reaches the client (about 200 chunks a second)
        // and what the client says is played (a fifth of a second of it at least).
        // The playback file starts again each time the device is opened.
        const int before = stream->audio();
        long from = FileSize(root.dir() + "/sim/audio/playback.raw");
        return WaitFor(
            [&] {
              const long now = FileSize(root.dir() + "/sim/audio/playback.raw");
              from = std::min(from, now);
              return stream->audio() >= before + 20 && now >= from + 48000 * 4 / 5;
            },
            ms);
      }
    }
    return false;
  }

  // What the remote operator saw, for the failure messages.
  std::string Counts() {
    if (!stream) return "";
    return "client: " + std::to_string(stream->logins()) + " logins, " + std::to_string(stream->spectra()) +
           " spectrum frames, " + std::to_string(stream->audio()) + " audio frames, playback file " +
           std::to_string(FileSize(root.dir() + "/sim/audio/playback.raw")) + " bytes\n";
  }
  static long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  }
  // Files the simulated devices read while the program runs are replaced whole, never
  // seen half-written.
  void Replace(const std::string& logical, const std::string& text) {
    root.write(logical + ".new", text);
    rename(root.path(logical + ".new").c_str(), root.path(logical).c_str());
  }
  void SoundControl(const std::string& word) { Replace("/sim/sound.ctl", word + "\n"); }

  std::string AmpField(const std::string& key) {
    std::string s = amp.Control("state");
    size_t p = s.find(" " + key + "=");
    if (p == std::string::npos) return "";
    p += key.size() + 2;
    return s.substr(p, s.find(' ', p) - p);
  }
  int PanelExchanges() {
    std::string s = panel.Control("state");
    size_t p = s.find("exchanges=");
    return p == std::string::npos ? -1 : atoi(s.c_str() + p + 10);
  }

  // --- the fault, on and off ---
  void FaultOn() {
    const Cell c = GetParam();
    switch (c.link) {
      case Link::Amp:
        if (c.fault == Fault::Silence || c.fault == Fault::Vanish) amp.Control("silence on");
        if (c.fault == Fault::Noise) Pump([&] { amp.Control("noise 40"); });
        if (c.fault == Fault::Slow) amp.Control("delay 1000");
        break;
      case Link::ExtIo:
        if (c.fault == Fault::Silence) xcvr.Control("silence on");
        if (c.fault == Fault::Noise) Pump([&] { xcvr.Control("noise 3000"); });
        if (c.fault == Fault::Vanish) xcvr.Stop();
        if (c.fault == Fault::Slow) xcvr.SetPeriods(1000, 1000);
        break;
      case Link::Cat:
        if (c.fault == Fault::Vanish) xcvr.Stop();
        break;
      case Link::Ft817:
        if (c.fault == Fault::Silence) xcvr.Control("ft817 silence on");
        if (c.fault == Fault::Noise) xcvr.Control("ft817 badbcd on");
        if (c.fault == Fault::Vanish) xcvr.Stop();
        if (c.fault == Fault::Slow) xcvr.Control("ft817 delay 1000");  // inside the 1.5 s time-out
        break;
      case Link::Panel:
        if (c.fault == Fault::Silence) panel.Control("micro silent");
        if (c.fault == Fault::Noise) panel.Control("micro ones");
        if (c.fault == Fault::Vanish) panel.Stop();
        if (c.fault == Fault::Slow) panel.Control("delay 3000");  // every register write 3 ms late
        break;
      case Link::Remote:
        client = std::make_unique<WsClient>();
        ASSERT_TRUE(client->Connect(wsPort));
        if (c.fault == Fault::Noise) {
          ASSERT_TRUE(client->Login());
          Pump([&] {
            std::string junk(200, '\0');
            for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + pumpRound) & 0xFF);
            client->Send(junk);
          });
        }
        if (c.fault == Fault::Vanish) {
          ASSERT_TRUE(client->Login());
          client->Vanish();
        }
        if (c.fault == Fault::Slow) {
          // Logged in, never reading: the amplifier's frames pile up in the socket.
          int small = 4096;
          setsockopt(client->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
          ASSERT_TRUE(client->Login());
        }
        break;
      case Link::Receiver:
        // Silence: the stream stops and every transfer times out. Noise: stalled
        // transfers in bursts short of the limit, and full-scale blocks. Slow: one
        // block in eight.
        if (c.fault == Fault::Silence) ReceiverControl(root.dir(), "hold on");
        if (c.fault == Fault::Noise) {
          ReceiverControl(root.dir(), "mode full");
          Pump([&] { ReceiverControl(root.dir(), "stall 3"); });
        }
        if (c.fault == Fault::Vanish) ReceiverControl(root.dir(), "vanish");
        if (c.fault == Fault::Slow) ReceiverControl(root.dir(), "slow 8");
        break;
      case Link::Rig:
        // The operator transmits when the daemon goes away (vanishes, or stops
        // answering): the program must not stay holding the band once it is back.
        ASSERT_EQ(rig.Rigctl({"T", "1"}), 0);
        if (c.fault == Fault::Vanish) rig.Kill();
        if (c.fault == Fault::Silence) rig.Pause(true);
        break;
      case Link::Sound:
        // The interface unplugged is gone from the bus as well.
        if (c.fault == Fault::Silence) SoundControl("silence");
        if (c.fault == Fault::Noise) SoundControl("xrun");
        if (c.fault == Fault::Vanish) {
          SoundControl("vanish");
          std::string bus;
          for (size_t at = 0; at < lsusb.size();) {
            size_t nl = lsusb.find('\n', at);
            std::string line = lsusb.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
            if (line.find("0d8c:") == std::string::npos) bus += line;
            at = nl == std::string::npos ? lsusb.size() : nl + 1;
          }
          Replace("/sim/answers/lsusb", bus);
        }
        if (c.fault == Fault::Slow) SoundControl("slow 0.5");
        break;
    }
  }
  void FaultOff() {
    const Cell c = GetParam();
    StopFaultPump();
    switch (c.link) {
      case Link::Amp:
        if (c.fault == Fault::Vanish) amp.Control("restart");  // the micro comes back from a reset
        amp.Control("silence off");
        amp.Control("delay 0");
        break;
      case Link::ExtIo:
      case Link::Cat:
      case Link::Ft817:
        catMark = Mark();
        xcvr.Control("silence off");
        xcvr.Control("ft817 silence off");
        xcvr.Control("ft817 badbcd off");
        xcvr.Control("ft817 delay 0");
        xcvr.SetPeriods(200, 100);
        if (c.fault == Fault::Vanish) {
          ASSERT_TRUE(xcvr.Start()) << xcvr.error();
        }
        break;
      case Link::Panel:
        panel.Control("micro normal");
        panel.Control("delay 0");
        if (c.fault == Fault::Vanish) {
          ASSERT_TRUE(panel.Start()) << panel.error();
        }
        break;
      case Link::Remote:
        client.reset();
        break;
      case Link::Receiver:
        for (const char* line : {"hold off", "mode tones", "stall 0", "slow 1", "appear"})
          ReceiverControl(root.dir(), line);
        break;
      case Link::Rig:
        rigMark = Mark();
        if (c.fault == Fault::Vanish) {
          ASSERT_TRUE(rig.Start(rig.port())) << ReadAll(root.dir() + "/rigctld.txt");
        }
        if (c.fault == Fault::Silence) rig.Pause(false);
        break;
      case Link::Sound:
        SoundControl("normal");
        Replace("/sim/answers/lsusb", lsusb);
        break;
    }
  }
  // A fault made of repeated bursts (line noise) keeps going on a thread of its own.
  void Pump(std::function<void()> f) {
    pumpStop = false;
    pump = std::thread([this, f] {
      while (!pumpStop) {
        f();
        ++pumpRound;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void StopFaultPump() {
    pumpStop = true;
    if (pump.joinable()) pump.join();
  }

  // Error codes raised and deleted in the trace after the given offset.
  std::set<int> Codes(const char* re, size_t from) {
    std::string t = ReadAll(err);
    t = from < t.size() ? t.substr(from) : "";
    std::set<int> out;
    std::regex r(re);
    for (auto it = std::sregex_iterator(t.begin(), t.end(), r); it != std::sregex_iterator(); ++it)
      out.insert(std::stoi((*it)[1]));
    return out;
  }
  std::set<int> Raised(size_t from) { return Codes(R"(Add: (?:j \d+ , \d+  e>|N: \d+ err:)(\d+))", from); }
  std::set<int> Deleted(size_t from) { return Codes(R"((?:Del ERROR: N: \d+ err:|Del temp err: )(\d+))", from); }
  size_t Mark() { return ReadAll(err).size(); }

  TempRoot root;
  ampemu::AmpServer amp;
  xcvremu::XcvrServer xcvr;
  RigDaemon rig{root.dir() + "/rigctld.txt"};
  panelemu::PanelServer panel{root.dir()};
  std::string err = root.dir() + "/stderr.txt";
  std::unique_ptr<Watchdog> watchdog;
  std::unique_ptr<ChildProcess> program;
  std::unique_ptr<WsClient> client;
  std::unique_ptr<StreamClient> stream;
  std::unique_ptr<ChildProcess> usbrx;
  std::string lsusb;  // the simulated bus as prepared
  std::thread pump;
  std::atomic<bool> pumpStop{false};
  std::atomic<int> pumpRound{0};
  int wsPort = 0;
  int freq = 7100000;
  size_t catMark = 0;
  size_t rigMark = 0;  // the peer back
};

std::string Join(const std::set<int>& s) {
  std::string out;
  for (int c : s) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out.empty() ? "-" : out;
}

TEST_P(FaultMatrix, RecoversKeepsTickingAndStops) {
  const Cell c = GetParam();
  // The fault, long enough for every link's time-out (the amplifier's four attempts
  // of 1.5 s, the EXT IO's 1.5 s) to run out, and never shorter than 2.5 s.
  // The receiver's and the sound's faults must show at the client as well: the
  // stream's rate before the fault and while it lasts (from half a second in).
  const bool streamed = c.link == Link::Receiver || c.link == Link::Sound;
  auto frames = [&] { return c.link == Link::Receiver ? stream->spectra() : stream->audio(); };
  double rateBefore = 0, rateDuring = 0;
  if (streamed) {
    const int n0 = frames();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rateBefore = frames() - n0;
  }
  const int loudBefore = streamed ? stream->loud() : 0;
  size_t mark = Mark();
  int pings = watchdog->pings();
  auto faultAt = Clock::now();
  FaultOn();
  int n1 = 0;
  if (streamed) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    n1 = frames();
  }
  const auto sampledAt = Clock::now();
  if (c.error) {
    EXPECT_TRUE(WaitFor([&] { return Raised(mark).count(c.error) > 0; }, 15000))
        << "error " << c.error << " raised\n" << ReadAll(err);
  }
  std::this_thread::sleep_until(std::max(Clock::now(), faultAt + std::chrono::milliseconds(c.error ? 2500 : 3000)));
  const int duringFault = watchdog->pings() - pings;
  EXPECT_GE(duringFault, kPingsDuringFault) << "the screen kept ticking during the fault";
  if (streamed) {
    rateDuring = (frames() - n1) / SecondsSince(sampledAt);
    const std::string rates = "frames a second before " + std::to_string(rateBefore) + ", during the fault " +
                              std::to_string(rateDuring) + "\n" + Counts();
    EXPECT_GT(rateBefore, 0) << rates;
    if (c.fault == Fault::Silence || c.fault == Fault::Vanish) {
      EXPECT_LT(rateDuring, 0.1 * rateBefore) << rates;
    }
    if (c.fault == Fault::Slow) {
      EXPECT_GT(rateDuring, 0) << rates;
      EXPECT_LT(rateDuring, 0.75 * rateBefore) << rates;
    }
    if (c.fault == Fault::Noise && c.link == Link::Receiver) {
      EXPECT_NE(ReadAll(err).find("CB result: Stalled", mark), std::string::npos) << "stalled transfers seen";
    }
    if (c.fault == Fault::Noise && c.link == Link::Sound) {
      EXPECT_GT(stream->loud(), loudBefore) << "noise heard";
    }
  }

  // The acknowledgement (VIEW on the main screen) clears what the fault raised; a
  // user presses again while boxes remain. The codes the cell expects must go.
  std::set<int> left;
  auto acknowledge = [&] {
    const std::set<int> now = Raised(mark);
    if (now.empty()) return;
    size_t m2 = Mark();
    auto remaining = [&] {
      std::set<int> r;
      auto d = Deleted(m2);
      for (int e : now)
        if (!d.count(e)) r.insert(e);
      return r;
    };
    for (int press = 0; press < 3; ++press) {
      panel.Control("hold 6 100");
      if (WaitFor([&] { return remaining().empty(); }, 3000)) break;
    }
    left = remaining();
  };

  FaultOff();
  auto t0 = Clock::now();
  // A thread of the remote group that ended on its fault (the CAT link, the receiver,
  // the sound interface) comes back through the acknowledgement, which restarts the
  // group; the others by themselves.
  const bool restartedByAck = c.link == Link::Cat || ((c.link == Link::Receiver || c.link == Link::Sound) && c.error);
  if (restartedByAck) acknowledge();
  const bool back = LinkUp(20000);
  const double recovery = SecondsSince(t0);
  EXPECT_TRUE(back) << "link back after the fault\n" << ReadAll(err) << Counts();
  // What the fault raised, the return of the peer included (a micro back from a reset
  // reports it).
  const std::set<int> raised = Raised(mark);
  if (c.link == Link::Rig) {
    // The daemon's return clears its error by itself, with no acknowledgement.
    EXPECT_TRUE(WaitFor([&] { return Deleted(rigMark).count(c.error) > 0; }, 5000)) << ReadAll(err);
    if (!Deleted(rigMark).count(c.error)) left.insert(c.error);
    // Nothing stuck: once cleared it is not raised again while the daemon answers.
    const size_t cleared = Mark();
    EXPECT_TRUE(LinkUp(10000)) << "followed again after the return\n" << ReadAll(err);
    EXPECT_EQ(Raised(cleared).count(c.error), 0u) << ReadAll(err);
  } else if (!restartedByAck) {
    acknowledge();
  }
  if (c.error) {
    EXPECT_EQ(left.count(c.error), 0u) << "error " << c.error << " cleared\n" << ReadAll(err);
  }

  // Stopped with the fault active again.
  FaultOn();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto t1 = Clock::now();
  program->Signal(SIGTERM);
  const int status = program->Wait(15000);
  const double shutdown = SecondsSince(t1);
  EXPECT_EQ(status, 0) << ReadAll(err);
  EXPECT_LT(shutdown, kShutdownSeconds) << ReadAll(err);
  EXPECT_NE(ReadAll(err).find("Closed!"), std::string::npos);
  EXPECT_EQ(ReadAll(err).find("WARNING: ThreadSanitizer"), std::string::npos) << ReadAll(err);
  FaultOff();

  char row[200];
  snprintf(row, sizeof row, "| %-12s | %-13s | %-10s | %-10s | %-15s | %-7d | %5.2f s |\n", LinkName(c.link),
           FaultName(c.fault), Join(raised).c_str(), raised.empty() ? "-" : left.empty() ? "yes" : ("not " + Join(left)).c_str(),
           back ? (std::to_string(recovery).substr(0, 4) + " s").c_str() : "NOT BACK", duringFault, shutdown);
  printf("%s", row);
  if (FILE* f = fopen(PAXION_FAULT_TABLE, "a")) {
    fputs(row, f);
    fclose(f);
  }
}

// The cells the emulators can produce. The amplifier's serial line cannot vanish (it
// is the board's own UART): its peer vanishing is the micro going quiet and coming
// back from a reset. The FT-817's "noise" is replies with a broken BCD frequency. The
// CAT link only carries what a remote client asks, so only its port vanishing (the
// transceiver switched off) is a fault of its own. The receiver's thread ends when its
// transfers keep failing (silence, the receiver unplugged) and comes back with the
// acknowledgement; stalls short of the limit and a slow stream are ridden out. The
// sound interface is noticed gone only when it leaves the bus (both audio threads end
// and come back with the acknowledgement); a stopped clock, overruns and underruns,
// and a slow clock are ridden out by the audio threads.
// The network rig's daemon (Debian's rigctld) stops answering (SIGSTOP) or is killed
// and started again on its port, each time while the radio transmits.
const Cell kCells[] = {
    {Link::Amp, Fault::Silence, 4},   {Link::Amp, Fault::Noise, 0},   {Link::Amp, Fault::Vanish, 4},
    {Link::Amp, Fault::Slow, 0},      {Link::ExtIo, Fault::Silence, 8}, {Link::ExtIo, Fault::Noise, 0},
    {Link::ExtIo, Fault::Vanish, 0},  {Link::ExtIo, Fault::Slow, 0},  {Link::Cat, Fault::Vanish, 20},  {Link::Ft817, Fault::Silence, 0},
    {Link::Ft817, Fault::Noise, 0},   {Link::Ft817, Fault::Vanish, 0}, {Link::Ft817, Fault::Slow, 0},
    {Link::Panel, Fault::Silence, 0}, {Link::Panel, Fault::Noise, 0},   {Link::Panel, Fault::Vanish, 0},
    {Link::Panel, Fault::Slow, 0}, {Link::Remote, Fault::Silence, 0},
    {Link::Remote, Fault::Noise, 0},  {Link::Remote, Fault::Vanish, 0}, {Link::Remote, Fault::Slow, 0},
    {Link::Receiver, Fault::Silence, 5}, {Link::Receiver, Fault::Noise, 0}, {Link::Receiver, Fault::Vanish, 5},
    {Link::Receiver, Fault::Slow, 0},    {Link::Sound, Fault::Silence, 0},  {Link::Sound, Fault::Noise, 0},
    {Link::Sound, Fault::Vanish, 9},     {Link::Sound, Fault::Slow, 0},
    {Link::Rig, Fault::Silence, 28},     {Link::Rig, Fault::Vanish, 28},
};

// Under the thread sanitizer: each link once, its peer vanishing and coming back (the
// reopen and restart paths, where the threads meet).
const Cell kSanitizedCells[] = {
    {Link::Amp, Fault::Vanish, 4},    {Link::ExtIo, Fault::Vanish, 0},  {Link::Cat, Fault::Vanish, 20},
    {Link::Ft817, Fault::Vanish, 0},  {Link::Panel, Fault::Vanish, 0},  {Link::Remote, Fault::Vanish, 0},
    {Link::Receiver, Fault::Vanish, 5}, {Link::Sound, Fault::Vanish, 9},  {Link::Rig, Fault::Vanish, 28},
};
#ifdef PAXION_SANITIZED
#define PAXION_FAULT_CELLS kSanitizedCells
#else
#define PAXION_FAULT_CELLS kCells
#endif

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(PAXION_FAULT_CELLS), [](const auto& info) {
  std::string n = std::string(LinkName(info.param.link)) + "_" + FaultName(info.param.fault);
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
