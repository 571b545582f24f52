// The receiver thread against the USB receiver's emulator over the simulator's
// socket: the emulator's three tones show at their display columns of the spectrum
// frames ("SP") a remote client receives.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <thread>

#include "amp/errors.h"
#include "core/setup.h"
#include "core/threads.h"
#include "platform/clock.h"
#include "radio/radio_hooks.h"
#include "radio/usb_receiver.h"
#include "remote/ws_send.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

std::mutex g_mu;
std::vector<std::vector<uint8_t>> g_spectra;

bool WaitFor(const std::function<bool()>& cond, int ms = 15000) {
  for (int64_t end = platform::NowMs() + ms; platform::NowMs() < end; platform::SleepMs(5))
    if (cond()) return true;
  return cond();
}

std::string Control(const std::string& root, const std::string& line) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = root + "/sim/usbrx-ctl.sock";
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    send(fd, line.data(), line.size(), 0);
    char b[256];
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n > 0) answer.assign(b, n);
  }
  close(fd);
  return answer;
}

TEST(ReceiverEmulator, TonesAppearAtTheirColumnsUntilTheReceiverLeaves) {
  TempRoot root;
  TestWorks w;
  struct Joiner {
    Works& w;
    ~Joiner() {
      w.running = 0;
      JoinAllThreads();
      radioHooks = {};
    }
  } joiner{*w};
  std::filesystem::create_directories(root.path("/sim"));
  ChildProcess emu({PAXION_USBRX_EMU, "--root", root.dir()}, root.dir() + "/emu.txt");
  // Listening once its control socket answers (the bus socket is bound before it).
  ASSERT_TRUE(WaitFor([&] { return Control(root.dir(), "state").rfind("OK", 0) == 0; }));
  // The spectrum goes out through the remote's sender to a client socket; the client
  // side reassembles each spectrum from its "SP" frames (total, offset, 512 bytes).
  radioHooks.sendSpectrum = [](Works& w, const uint8_t* d, int n) {
    remote::sendWebSockSerSpectrFrame(w, reinterpret_cast<const char*>(d), n);
  };
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  w->clientSocket = fds[0];
  std::atomic<bool> stopClient{false};
  std::atomic<int> badFrames{0};
  std::thread client([&] {
    std::vector<uint8_t> in, spectrum;
    uint8_t b[8192];
    while (!stopClient) {
      pollfd p{fds[1], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t r = recv(fds[1], b, sizeof b, 0);
      if (r <= 0) break;
      in.insert(in.end(), b, b + r);
      while (in.size() >= 4) {
        const size_t len = (size_t{in[2]} << 8) | in[3];
        if (in[0] != 0x82 || in[1] != 0x7E) {
          ++badFrames;
          in.clear();
          break;
        }
        if (in.size() < 4 + len) break;
        const uint8_t* f = in.data() + 4;
        if (len == remote::kSpectrumFrame - 4 && f[0] == 'S' && f[1] == 'P') {
          auto be = [](const uint8_t* q) { return (uint32_t{q[0]} << 24) | (q[1] << 16) | (q[2] << 8) | q[3]; };
          const uint32_t total = be(f + 2), off = be(f + 6);
          if (off == 0) spectrum.assign(total, 0);
          if (total == spectrum.size() && off < total) {
            const uint32_t have = std::min<uint32_t>(total - off, remote::kSpectrumChunk);
            std::copy(f + 10, f + 10 + have, spectrum.begin() + off);
            if (off + have == total) {
              std::lock_guard l(g_mu);
              g_spectra.push_back(spectrum);
            }
          }
        } else {
          ++badFrames;
        }
        in.erase(in.begin(), in.begin() + static_cast<long>(4 + len));
      }
    }
  });
  struct ClientEnd {
    Works& w;
    std::atomic<bool>& stop;
    std::thread& t;
    int* fds;
    ~ClientEnd() {
      w.running = 0;  // the receiver thread ends before its client socket closes
      JoinAllThreads();
      stop = true;
      t.join();
      close(fds[0]);
      close(fds[1]);
    }
  } clientEnd{*w, stopClient, client, fds};
  w->running = 1;
  w->errorsMuted = 0;
  FillErrorDescriptors(*w);
  w->setup->set(setuppos::EnableFFT, '1');
  w->setup->set(setuppos::SpectrumSwitch, '1');
  w->setup->set(setuppos::Enable1600, '0');
  w->divide = 1;
  w->wsActive = 1;
  RegisterUsbReceiver();
  ASSERT_TRUE(StartThread(ThreadId::FFT, *w));
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard l(g_mu);
    return g_spectra.size() >= 5;
  })) << [] {
    std::string t;
    for (auto& l : platform::CapturedLines()) t += l.text;
    return t.substr(0, 3000);
  }();
  std::vector<uint8_t> s;
  {
    std::lock_guard l(g_mu);
    s = g_spectra.back();
  }
  ASSERT_EQ(s.size(), 854u);
  // +15 kHz, -37.5 kHz and +60 kHz at 192 kHz: column 427 + f / 187.5.
  struct Tone {
    int column;
    int level;  // dB byte: dBFS + 21.4 - 2.9 (window) truncated, + 192
  } tones[] = {{507, 192 - 1}, {227, 192 - 31}, {747, 192 - 51}};
  for (const Tone& t : tones) {
    EXPECT_NEAR(s[t.column], t.level, 2) << "column " << t.column;
    EXPECT_GT(s[t.column], s[t.column - 8] + 20) << "column " << t.column;
    EXPECT_GT(s[t.column], s[t.column + 8] + 20) << "column " << t.column;
  }
  EXPECT_LT(s[100], 192 - 90);  // the noise floor
  EXPECT_EQ(badFrames.load(), 0);

  // The receiver leaves the bus: the stream ends with error 5.
  EXPECT_EQ(Control(root.dir(), "vanish").rfind("OK", 0), 0u);
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::FFT); }));
  JoinThread(ThreadId::FFT);
  EXPECT_EQ(ExistError(*w, 5), 1);
  EXPECT_EQ(w->setup->at(setuppos::EnableFFT), '0');
  radioHooks = {};
  emu.Signal(SIGTERM);
  emu.Wait(3000);
}

}  // namespace
