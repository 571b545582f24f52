// The exchange with the front-panel micro at the register level, against a small
// scripted peer that watches the register writes like the micro watches the lines.
#include "ui/tiny_link.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/lifecycle.h"
#include "support/works_fixture.h"
#include "ui/gpio_panel.h"

namespace {

using namespace platform::gpioreg;

// Clocks command bits in on falling edges while the data line is an output; once the
// line is an input it puts its reply bits out, the next one after each rising edge.
class ScriptedPeer : public platform::GpioRegs {
 public:
  uint16_t reply = 0;        // 12 bits, most significant first
  uint8_t buttons = 0x3F;    // lines 22..27: 1 released
  std::vector<uint8_t> got;  // commands received
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  int bitsWhileInput = 0;    // clock edges seen with the data line an input before 8 bits

  uint32_t Read(uint32_t off) override {
    if (off != kLev0) return regs_[off / 4];
    uint32_t level = latch_ & 0x3FF;
    if (!Output(4)) level = (level & ~0x10u) | (replying_ && ((reply >> (11 - idx_)) & 1) ? 0x10 : 0);
    return level | static_cast<uint32_t>(buttons) << 22;
  }
  void Write(uint32_t off, uint32_t v) override {
    writes.push_back({off, v});
    regs_[off / 4] = v;
    if (off == kSet0) latch_ |= v;
    if (off == kClr0) latch_ &= ~v;
    const bool clk = latch_ & 0x40, out = Output(4);
    if (out && !prevOut_) replying_ = false;
    if (clk != prevClk_) {
      if (!clk && out && !replying_) {
        shift_ = static_cast<uint8_t>(shift_ << 1 | ((latch_ >> 4) & 1));
        if (++n_ == 8) {
          got.push_back(shift_);
          n_ = 0;
          replying_ = true;
          idx_ = 0;
        }
      } else if (clk && replying_ && !out) {
        if (idx_ < 11) ++idx_;
      } else if (!out && !replying_) {
        ++bitsWhileInput;
      }
    }
    prevClk_ = clk;
    prevOut_ = out;
  }
  bool Output(int line) const { return ((regs_[line / 10] >> (3 * (line % 10))) & 7) == 1; }
  uint32_t latch() const { return latch_; }

 private:
  uint32_t regs_[1024] = {};
  uint32_t latch_ = 0;
  bool prevClk_ = false, prevOut_ = false, replying_ = false;
  uint8_t shift_ = 0;
  int n_ = 0, idx_ = 0;
};

TEST(TinyLink, ConfigureSetsDirectionsOutputsAndPullUps) {
  ScriptedPeer peer;
  PanelLines lines(peer, [](int) {});
  lines.Configure();
  EXPECT_TRUE(peer.Output(4) && peer.Output(6) && peer.Output(13) && peer.Output(16));
  for (int line = 22; line < 28; ++line) EXPECT_FALSE(peer.Output(line)) << line;
  EXPECT_EQ(peer.latch() & (1u << 13), 1u << 13);
  // Pull-ups: control 2, clock the six button lines, then both back to 0.
  std::vector<std::pair<uint32_t, uint32_t>> pud;
  for (auto& w : peer.writes) {
    if (w.first == kPud || w.first == kPudClk0) pud.push_back(w);
  }
  EXPECT_EQ(pud, (std::vector<std::pair<uint32_t, uint32_t>>{{kPud, 2}, {kPudClk0, 0x0FC00000}, {kPud, 0}, {kPudClk0, 0}}));
}

TEST(TinyLink, ExchangeSendsMostSignificantFirstAndReadsTwelveBits) {
  struct Case {
    uint8_t cmd;
    uint16_t reply;
  } cases[] = {{0xD2, 0xA5C}, {0xD0, 0x001}, {0xB0, 0x800}, {0x85, 0xFFF}, {0xD1, 0x000}};
  for (auto c : cases) {
    ScriptedPeer peer;
    PanelLines lines(peer, [](int) {});
    lines.Configure();
    peer.reply = c.reply;
    EXPECT_EQ(TinyExchange(lines, c.cmd), c.reply);
    EXPECT_EQ(peer.got, std::vector<uint8_t>{c.cmd});
    EXPECT_EQ(peer.bitsWhileInput, 0);
    // Back to rest: data line an output, clock and data high.
    EXPECT_TRUE(peer.Output(4));
    EXPECT_EQ(peer.latch() & 0x50, 0x50u);
  }
}

TEST(TinyLink, PollRotationQueuedCommandsAndReplySlots) {
  TestWorks w;
  ScriptedPeer peer;
  PanelLines lines(peer, [](int) {});
  lines.Configure();
  peer.reply = 0x3C7;  // the micro answers 0xC7 to everything
  std::vector<std::pair<int, uint8_t>> exchanges;  // cycle, command
  size_t seen = 0;
  for (int cycle = 0; cycle < 2000; ++cycle) {
    if (cycle == 300) {
      ASSERT_TRUE(w->tinyPending.post(0x95, 0));
    }
    TinyPollStep(*w);
    TinyExchangeStep(*w, lines);
    if (peer.got.size() > seen) exchanges.push_back({cycle, peer.got[seen++]});
  }
  // 0xB0 at once (set at start-up), then one exchange every 201 cycles at most; the
  // empty slot sends nothing; the queued command takes the next slot and the rotation
  // goes on where it stopped.
  std::vector<uint8_t> cmds;
  for (auto& e : exchanges) cmds.push_back(e.second);
  EXPECT_EQ(cmds, (std::vector<uint8_t>{0xB0, 0xD1, 0xD2, 0x95, 0xD3, 0xD0, 0xD1, 0xD2, 0xD3, 0xD0}));
  EXPECT_EQ(exchanges[1].first, 1);
  EXPECT_EQ(exchanges[2].first - exchanges[1].first, 201);
  EXPECT_EQ(exchanges[6].first - exchanges[5].first, 402);  // across the empty slot
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(w->tinyReplies[slot], 0xC7);
  EXPECT_EQ(w->tinyCmd, kTinyIdle);
  EXPECT_EQ(w->tinyPending.pending(), 0);
}

TEST(TinyLink, GpioCycleDrivesTheOutputsAndHoldsButtonsDuringStartUp) {
  TestWorks w;
  ScriptedPeer peer;
  PanelLines lines(peer, [](int) {});
  lines.Configure();
  GpioPanel panel(lines);
  int keys = 0;
  KeyFn key = [&](int, int) { return ++keys, 0; };
  w->serviceFlags = 0x01;  // firmware-update mode: line 13 low
  startInitThread = 1;
  // Button 2 held through the start-up, long enough for a long press and a release
  // in the middle of it: nothing reaches the dispatcher, no hold notice either.
  peer.buttons = 0x3F & ~0x02;
  for (int i = 0; i < 20; ++i) GpioCycle(*w, panel, 1000 + i * 100'000, key);
  peer.buttons = 0x3F;
  for (int i = 20; i < 30; ++i) GpioCycle(*w, panel, 1000 + i * 100'000, key);
  peer.buttons = 0x3F & ~0x02;
  for (int i = 30; i < 40; ++i) GpioCycle(*w, panel, 1000 + i * 100'000, key);
  EXPECT_EQ(peer.latch() & (1u << 16), 1u << 16);
  EXPECT_EQ(peer.latch() & (1u << 13), 0u);
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(w->noticeFlags & kNoticeKeyHeld, 0);
  // One cycle after start-up, the button still held: the press that began during
  // start-up is not taken for a new one yet.
  w->serviceFlags = 0;
  startInitThread = 0;
  GpioCycle(*w, panel, 4'100'000, key);
  EXPECT_EQ(peer.latch() & (1u << 13), 1u << 13);
  EXPECT_EQ(keys, 0);
}

// The thread's loop on a fake clock: each cycle's returned sleep advances the time,
// or every cycle is 2 ms when quiet sampling is off (as the loop ran without it).
struct PanelRun {
  std::vector<int64_t> exchanges;  // times of the micro's commands
  std::vector<std::pair<int64_t, int>> keys;  // time, key (short presses: mask 0)
  int wakeUps = 0;
};

PanelRun RunPanel(bool quietSampling, const std::vector<std::pair<int64_t, int64_t>>& presses /* button 3 */) {
  TestWorks w;
  ScriptedPeer peer;
  PanelLines lines(peer, [](int) {});
  lines.Configure();
  GpioPanel panel(lines);
  PanelRun r;
  int64_t now = 0;
  const KeyFn key = [&](int k, int mask) { return r.keys.push_back({now, mask ? -k : k}), 0; };
  startInitThread = 0;
  while (now < 3'000'000) {
    peer.buttons = 0x3F;
    for (auto& p : presses)
      if (now >= p.first && now < p.second) peer.buttons = 0x3F & ~0x04;
    const size_t before = peer.got.size();
    if (!quietSampling) panel.cycles = 1;
    const int sleep = GpioCycle(*w, panel, now, key);
    if (peer.got.size() > before) r.exchanges.push_back(now);
    now += quietSampling ? sleep : kGpioCycleUs;
    ++r.wakeUps;
  }
  return r;
}

TEST(GpioPanel, QuietPanelIsSampledEvery10MsWithTheSameExchangesAndPresses) {
  // A press of 200 ms that starts between two quiet samples; a 6 ms glitch.
  const std::vector<std::pair<int64_t, int64_t>> presses = {{1'000'300, 1'200'300}, {2'000'100, 2'006'100}};
  const PanelRun cycle = RunPanel(false, presses);
  const PanelRun quiet = RunPanel(true, presses);
  // The micro sees the same exchanges at the same moments (one slot every 201 cycles).
  ASSERT_GE(cycle.exchanges.size(), 6u);
  EXPECT_EQ(quiet.exchanges, cycle.exchanges);
  // One short press at its release, at the same moment; the glitch is no press.
  ASSERT_EQ(cycle.keys.size(), 1u);
  EXPECT_EQ(cycle.keys[0].second, 3);
  EXPECT_EQ(quiet.keys, cycle.keys);
  EXPECT_LE(cycle.keys[0].first - 1'200'300, 14'000);
  // Far fewer wake-ups: the quiet stretches at 10 ms, the press and the exchanges at 2 ms.
  EXPECT_EQ(cycle.wakeUps, 1500);
  EXPECT_LT(quiet.wakeUps, 450);
}

TEST(GpioPanel, HoldTimingRunsOnTheTwoMillisecondCycle) {
  // Held 1.2 s: the long press fires at about 0.5 s of holding, whatever the quiet
  // sampling did before the first edge.
  const std::vector<std::pair<int64_t, int64_t>> presses = {{500'700, 1'700'700}};
  const PanelRun cycle = RunPanel(false, presses);
  const PanelRun quiet = RunPanel(true, presses);
  ASSERT_EQ(cycle.keys.size(), 1u);
  EXPECT_EQ(cycle.keys[0].second, -3);  // a long press, no short one at release
  ASSERT_EQ(quiet.keys.size(), 1u);
  EXPECT_EQ(quiet.keys[0].second, -3);
  EXPECT_NEAR(static_cast<double>(quiet.keys[0].first - cycle.keys[0].first), 0.0, 10'000.0);
}

}  // namespace

namespace {

// Item 2's ENTER runs on the GPIO thread and posts to the mailbox that thread empties:
// with a byte already waiting it must not wait for a slot only it can free.
TEST(TinyMailboxTest, ThreadThatEmptiesTheMailboxPostsWithoutWaiting) {
  TestWorks w;
  ASSERT_EQ(w->tinyPending.take(), 0);  // this thread serves the mailbox
  std::thread other([&] { EXPECT_TRUE(w->tinyPending.post(kTinyLoading, 0)); });
  other.join();
  EXPECT_TRUE(PostTiny(*w, kTinyRemoteOn));
  EXPECT_EQ(w->tinyPending.pending(), kTinyLoading);
  EXPECT_EQ(w->tinyPending.take(), kTinyLoading);
  EXPECT_EQ(w->tinyPending.take(), kTinyRemoteOn);
  EXPECT_EQ(w->tinyPending.take(), 0);
  // Both slots full: the serving thread's next byte is dropped at once, not waited for.
  std::thread again([&] { EXPECT_TRUE(w->tinyPending.post(kTinyLoading, 0)); });
  again.join();
  EXPECT_TRUE(PostTiny(*w, kTinyRemoteOn));
  EXPECT_FALSE(PostTiny(*w, kTinyRemoteOff));
  EXPECT_EQ(w->tinyPending.take(), kTinyLoading);
  EXPECT_EQ(w->tinyPending.take(), kTinyRemoteOn);
}

}  // namespace
