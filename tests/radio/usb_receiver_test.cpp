// The receiver thread and its transfer callback against a scripted USB host.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "amp/errors.h"
#include "core/setup.h"
#include "core/threads.h"
#include "fake_usb_host.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "radio/radio_hooks.h"
#include "radio/usb_receiver.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

using platform::LogKind;
using platform::UsbStatus;

namespace {

// Shared by every test. SetUp makes a fresh host that the factory hands out, and TearDown drops
// it. g_spectra collects each spectrum passed to the sendSpectrum hook, and g_lowPass is what the
// LowPassOn hook answers.
std::shared_ptr<FakeUsbHost> g_host;
std::vector<std::vector<uint8_t>> g_spectra;
int g_lowPass = 0;

// Repeats an I/Q pair of native-order 4-byte integers through the buffer. The default 32768 bytes
// gives 4096 pairs, which is 8192 values, matching the 8192-float sample buffer. With 96 bytes it
// gives 12 pairs, or 24 values.
std::vector<uint8_t> Block(int32_t i, int32_t q, int bytes = 32768) {
  std::vector<uint8_t> b(bytes);
  // Stops before a partial pair, so when the size is not a multiple of 8 the tail keeps the zeros
  // the vector was created with.
  for (int k = 0; k + 8 <= bytes; k += 8) {
    memcpy(&b[k], &i, 4);
    memcpy(&b[k + 4], &q, 4);
  }
  return b;
}

class Receiver : public ::testing::Test {
 protected:
  // The hooks and the host factory are installed before RegisterUsbReceiver. The flags enable FFT
  // and the spectrum switch, set the divider to 1 and mark a client active, and together they let
  // every completed block produce a spectrum unless a test changes them.
  void SetUp() override {
    g_host = std::make_shared<FakeUsbHost>();
    g_spectra.clear();
    g_lowPass = 0;
    platform::SetUsbHostFactory([]() -> std::shared_ptr<platform::UsbHost> { return g_host; });
    radioHooks.sendSpectrum = [](Works&, const uint8_t* d, int n) { g_spectra.emplace_back(d, d + n); };
    radioHooks.LowPassOn = [](Works&) { return g_lowPass; };
    w->running = 1;
    w->errorsMuted = 0;
    FillErrorDescriptors(*w);
    w->setup->set(setuppos::EnableFFT, '1');
    w->setup->set(setuppos::SpectrumSwitch, '1');
    w->setup->set(setuppos::Enable1600, '0');
    w->divide = 1;
    w->wsActive = 1;
    RegisterUsbReceiver();
  }
  // running is cleared before JoinAllThreads so the receiver thread can see it and leave. The host
  // is released last, after the factory that hands it out and the hooks are cleared.
  void TearDown() override {
    w->running = 0;
    JoinAllThreads();
    platform::SetUsbHostFactory(nullptr);
    radioHooks = {};
    g_host.reset();
  }

  // One transfer context wired to the fake host, for driving cb_in directly.
  struct Direct {
    // Samples start at 7.0 rather than 0, so a test can tell samples the callback never touched
    // from samples it zeroed.
    platform::UsbTransfer t;
    usbrx::TransferCtx ctx;
    std::vector<uint8_t> raw = std::vector<uint8_t>(32768);
    std::vector<float> floats = std::vector<float>(8192, 7.0f);
    std::atomic<bool> stop{false};
  };
  // Resets the receiver's shared state and binds it to the fake host. It then submits one
  // 32768-byte bulk transfer whose callback is cb_in. This first submit counts: after two
  // completions, each resubmitted, the host has seen 3 submits.
  void Wire(Direct& d) {
    usbrx::State() = {};
    usbrx::State().host = g_host.get();
    d.ctx.works = &*w;
    d.ctx.samples = d.floats.data();
    d.ctx.divide = &w->divide;
    d.ctx.stop = &d.stop;
    platform::FillBulkTransfer(&d.t, 0x86, d.raw.data(), 32768, cb_in, &d.ctx, 2000);
    g_host->SubmitTransfer(&d.t);
  }

  // Polls every 2 ms and checks once more after the deadline, so a condition that turns true right
  // at the end still passes.
  bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
    for (int64_t end = platform::NowMs() + ms; platform::NowMs() < end; platform::SleepMs(2))
      if (cond()) return true;
    return cond();
  }

  TempRoot root;
  TestWorks w;
};

TEST_F(Receiver, FullScaleBlockUsesTheScaleOfTheOffsets) {
  // The scale is 10^((21.4 - a + b)/20) / 2^31, where b counts only when the flag is true. A
  // full-scale INT32_MAX sample therefore maps to 10^(21.4/20), about 11.75.
  const double fullScale = std::pow(10.0, 21.4 / 20) / 2147483648.0;
  EXPECT_DOUBLE_EQ(usbrx::ScaleFactor(0, 0, false), fullScale);
  EXPECT_DOUBLE_EQ(usbrx::ScaleFactor(3.0f, 6.0f, true), std::pow(10.0, (21.4 - 3 + 6) / 20) / 2147483648.0);
  EXPECT_DOUBLE_EQ(usbrx::ScaleFactor(3.0f, 6.0f, false), std::pow(10.0, (21.4 - 3) / 20) / 2147483648.0);

  Direct d;
  Wire(d);
  ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(INT32_MAX, INT32_MIN + 1)));
  EXPECT_DOUBLE_EQ(usbrx::State().scale, fullScale);
  const float s = static_cast<float>(fullScale);
  EXPECT_FLOAT_EQ(d.floats[0], static_cast<float>(INT32_MAX) * s);
  EXPECT_FLOAT_EQ(d.floats[8191], static_cast<float>(INT32_MIN + 1) * s);
  EXPECT_NEAR(d.floats[0], std::pow(10.0, 21.4 / 20), 1e-5);
  ASSERT_EQ(g_spectra.size(), 1u);
  // One spectrum of 854 level bytes per block. A DC carrier lands in column 427, half of 854, at
  // 192 + 20·log10 of its peak, within one step.
  ASSERT_EQ(g_spectra[0].size(), 854u);
  // A carrier at zero frequency, |I + jQ| = sqrt(2) full scale, in the middle column.
  const double peak = std::sqrt(2.0) * std::pow(10.0, 21.4 / 20) * 0.35875 * 2;
  EXPECT_NEAR(g_spectra[0][427], 192 + static_cast<int>(20 * std::log10(peak)), 1);

  // The receive low-pass flag adds its offset.
  usbrx::State().lpOffset = 6.0f;
  g_lowPass = 1;
  ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(1000, 0)));
  EXPECT_DOUBLE_EQ(usbrx::State().scale, usbrx::ScaleFactor(0, 6.0f, true));
}

TEST_F(Receiver, ShortAndEmptyTransfersLeaveNoStaleSamples) {
  Direct d;
  Wire(d);
  // Only 24 values arrive; the other 8168 floats must be zeroed rather than keep the prefill. An
  // empty transfer then zeros all 8192 and yields an all-zero spectrum.
  ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(1 << 20, -(1 << 20), 96)));  // 24 values
  EXPECT_NE(d.floats[23], 0.0f);
  for (int i = 24; i < 8192; ++i) ASSERT_EQ(d.floats[i], 0.0f) << i;
  ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, {}));
  for (float f : d.floats) ASSERT_EQ(f, 0.0f);
  ASSERT_EQ(g_spectra.size(), 2u);
  for (uint8_t b : g_spectra[1]) ASSERT_EQ(b, 0);  // all zeros: the lowest level everywhere
  EXPECT_EQ(g_host->submits.load(), 3);
}

TEST_F(Receiver, StreamingSwitchOffAndDivider) {
  Direct d;
  Wire(d);
  // With the spectrum switch off, blocks are neither scaled nor transformed. Each one is still
  // resubmitted, so the count is 1 from Wire plus 5 resubmits, giving 6.
  w->setup->set(setuppos::SpectrumSwitch, '0');
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(1 << 24, 0)));
  EXPECT_EQ(d.floats[0], 7.0f);  // never scaled
  EXPECT_EQ(usbrx::State().blocksTransformed, 0);
  EXPECT_TRUE(g_spectra.empty());
  EXPECT_EQ(g_host->submits.load(), 6);  // still resubmitted

  w->setup->set(setuppos::SpectrumSwitch, '1');
  w->divide = 3;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(1 << 24, 0)));
  EXPECT_EQ(g_spectra.size(), 3u);  // blocks 1 (countdown started at 1), 4 and 7

  w->divide = 0;  // a divider of 0 must not stop the spectrum for good
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(1 << 24, 0)));
  // Divider 3 gave spectra on blocks 1, 4 and 7, three in all. After that the six divider-0 blocks
  // add four more, for seven.
  EXPECT_EQ(g_spectra.size(), 7u);  // countdown 3, 2, 1 left from before, then every block

  // Without an active client, completed blocks send no spectrum.
  w->wsActive = 0;  // no client: transformed nothing, sent nothing
  size_t before = g_spectra.size();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(1 << 24, 0)));
  EXPECT_EQ(g_spectra.size(), before);
}

// Four failure kinds are cycled. Nine failures and then a good block reset the counter to 0. Ten
// consecutive failures are still resubmitted, while the eleventh leaves nothing in flight and is
// logged with its count.
TEST_F(Receiver, TenthFailureIsResubmittedEleventhIsNot) {
  Direct d;
  Wire(d);
  const UsbStatus kinds[] = {UsbStatus::Error, UsbStatus::TimedOut, UsbStatus::Stall, UsbStatus::Overflow};
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(g_host->Complete(kinds[i % 4]));
  ASSERT_TRUE(g_host->Complete(UsbStatus::Completed, Block(5, 5)));  // a good block clears the count
  EXPECT_EQ(usbrx::State().errCounter, 0);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(g_host->Complete(kinds[i % 4]));
  EXPECT_EQ(usbrx::State().errCounter, 10);
  EXPECT_EQ(g_host->inFlight.size(), 1u);  // the tenth went back out
  ASSERT_TRUE(g_host->Complete(UsbStatus::Stall));
  EXPECT_EQ(usbrx::State().errCounter, 11);
  EXPECT_TRUE(g_host->inFlight.empty());
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "libusb_err_counter (11)"));
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "CB result: Stalled 0"));
}

// Each case starts from a fresh host and a cleared error 5. Every refusal must log its line, raise
// error 5, switch EnableFFT back to '0', set remoteFailed, and submit no transfer.
TEST_F(Receiver, MissingOrRefusedDeviceRaisesErrorFive) {
  struct Case {
    const char* name;
    std::function<void(FakeUsbHost&)> setup;
    const char* line;
  } cases[] = {
      {"none", [](FakeUsbHost& h) { h.devices = {{0, 0x1d6b, 0x0002, 1, 1}}; }, "Cannot find KLV Device"},
      {"M2", [](FakeUsbHost& h) { h.StandardReceiver(usbrx::kProductM2); }, "KLV M2 not supported"},
      {"M1", [](FakeUsbHost& h) { h.StandardReceiver(usbrx::kProductM1); }, "KLV M1 not supported"},
      {"offset", [](FakeUsbHost& h) {
         h.StandardReceiver(usbrx::kProductPax);
         // Answers that one control request with status 2, and the reader reports it in its log
         // line.
         h.replies[{0xA2, 0x402C, 0x0151}] = {2, {0, 0}};
       }, "LP Offset failed (2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_host = std::make_shared<FakeUsbHost>();
    c.setup(*g_host);
    DeleteErrore(*w, 5);
    w->remoteFailed = 0;
    w->setup->set(setuppos::EnableFFT, '1');
    platform::ClearCapture();
    PAXRead(*w);
    EXPECT_TRUE(platform::Captured(LogKind::Trace, c.line));
    EXPECT_EQ(ExistError(*w, 5), 1);
    EXPECT_EQ(w->setup->at(setuppos::EnableFFT), '0');
    EXPECT_EQ(w->remoteFailed.load(), 1);
    EXPECT_EQ(g_host->submits.load(), 0);
  }
}

TEST_F(Receiver, StreamsThenStopsWhenTheReceiverGoesAway) {
  // 1.5 is the offset the device reports; it appears in the log as the global offset.
  g_host->StandardReceiver(usbrx::kProductPax, 1.5f);
  std::atomic<int> blocks{0};
  std::atomic<bool> vanish{false};
  // Completes one good block per call until vanish is set. After that, submits fail and every
  // transfer still in flight completes with NoDevice, so the thread has to notice the loss and end
  // by itself.
  g_host->onEvents = [&](FakeUsbHost& h) {
    if (vanish) {
      h.submitResult = platform::usberr::NoDevice;
      while (h.Complete(UsbStatus::NoDevice)) {
      }
      return;
    }
    if (h.Complete(UsbStatus::Completed, Block(1 << 26, 1 << 25))) ++blocks;
  };
  ASSERT_TRUE(StartThread(ThreadId::FFT, *w));
  ASSERT_TRUE(WaitFor([&] { return blocks > 20; }));
  vanish = true;
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::FFT); }));
  JoinThread(ThreadId::FFT);

  // Start-up requests in the order of the table.
  using K = FakeUsbHost::Key;
  // The exact sequence of control requests the start-up sends, compared in order.
  std::vector<K> want = {{0xFF, 0, 0},         {0xA2, 0x404C, 0x0151}, {0xA2, 0x4000, 0x0151},
                         {0xA2, 0x4028, 0x0151}, {0xA2, 0x402C, 0x0151}, {0xA2, 0x4030, 0x0151},
                         {0xE1, 0, 0xE900},      {0xE1, 0, 0xE800},      {0xE1, 1, 0xE900}};
  EXPECT_EQ(g_host->requests, want);
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "Serial: SN-0042"));
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "Global Offset: 1.500000"));
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "CB result: Nodevice"));
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "libusb_submit_transfer failed (-4)"));
  EXPECT_GT(g_spectra.size(), 10u);
  EXPECT_EQ(ExistError(*w, 5), 1);
  EXPECT_EQ(w->setup->at(setuppos::EnableFFT), '0');
  EXPECT_TRUE(g_host->closed);
  EXPECT_TRUE(g_host->inFlight.empty());
}

TEST_F(Receiver, SwitchOffCancelsTransfersInOrder) {
  g_host->StandardReceiver(usbrx::kProductPax);
  ASSERT_TRUE(StartThread(ThreadId::FFT, *w));
  // Four transfers in flight before the switch-off. All four must come back cancelled with none
  // resubmitted, and the device closed.
  ASSERT_TRUE(WaitFor([] { return g_host->submits == 4; }));
  w->setup->set(setuppos::EnableFFT, '0');
  ASSERT_TRUE(WaitFor([] { return !ThreadRunning(ThreadId::FFT); }));
  JoinThread(ThreadId::FFT);
  ASSERT_EQ(g_host->cancelled.size(), 4u);
  EXPECT_TRUE(g_host->inFlight.empty());
  EXPECT_EQ(g_host->submits.load(), 4);  // none went back out after its cancellation
  EXPECT_TRUE(g_host->closed);
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "CB result: Cancelled 3"));
}

TEST(AudioPax, LsusbAnswersFromTheSimulator) {
  TempRoot root;
  TestWorks w;
  // The simulator file stands in for the lsusb output. Two of the three lines count, and with only
  // the root hub listed the count is 0. Without the file, the pipe error is logged and both calls
  // answer 0.
  root.write("/sim/answers/lsusb",
             "Bus 001 Device 001: ID 1d6b:0002 root hub\n"
             "Bus 001 Device 004: ID 0d8c:01af USB audio\n"
             "Bus 001 Device 005: ID 0d8c:0012 USB audio\n");
  EXPECT_EQ(Get_AudioPAX(*w), 2);
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "----------------- Bus 001 Device 004: ID 0d8c:01af USB audio"));
  EXPECT_EQ(VerifyAudioPAX(*w), 1);
  root.write("/sim/answers/lsusb", "Bus 001 Device 001: ID 1d6b:0002 root hub\n");
  EXPECT_EQ(Get_AudioPAX(*w), 0);
  EXPECT_EQ(VerifyAudioPAX(*w), 0);
  std::filesystem::remove(root.path("/sim/answers/lsusb"));
  EXPECT_EQ(Get_AudioPAX(*w), 0);
  EXPECT_TRUE(platform::Captured(LogKind::Trace, "Error opening pipe."));
  EXPECT_EQ(VerifyAudioPAX(*w), 0);
}

}  // namespace
