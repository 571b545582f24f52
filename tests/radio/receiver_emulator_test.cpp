// The receiver thread against the USB receiver's emulator over the simulator's
// socket: the emulator's three tones show at their display columns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "amp/errors.h"
#include "core/setup.h"
#include "core/threads.h"
#include "platform/clock.h"
#include "radio/usb_receiver.h"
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
      usbrx::hooks = {};
    }
  } joiner{*w};
  std::filesystem::create_directories(root.path("/sim"));
  ChildProcess emu({PAXION_USBRX_EMU, "--root", root.dir()}, root.dir() + "/emu.txt");
  // Listening once its control socket answers (the bus socket is bound before it).
  ASSERT_TRUE(WaitFor([&] { return Control(root.dir(), "state").rfind("OK", 0) == 0; }));
  usbrx::hooks.SendSpectrum = [](Works&, const uint8_t* d, int n) {
    std::lock_guard l(g_mu);
    g_spectra.emplace_back(d, d + n);
  };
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

  // The receiver leaves the bus: the stream ends with error 5.
  EXPECT_EQ(Control(root.dir(), "vanish").rfind("OK", 0), 0u);
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::FFT); }));
  JoinThread(ThreadId::FFT);
  EXPECT_EQ(ExistError(*w, 5), 1);
  EXPECT_EQ(w->setup->at(setuppos::EnableFFT), '0');
  usbrx::hooks = {};
  emu.Signal(SIGTERM);
  emu.Wait(3000);
}

}  // namespace
