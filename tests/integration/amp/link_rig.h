/*
 * Wires a temporary root, a TestWorks, the amplifier emulator and the Linear thread into one
 * fixture. Construction enables the linear link and starts the emulator, StartLink runs LinearRun
 * on a thread of its own, and destruction stops and joins it.
 */
#pragma once
// The Linear thread against the emulated amplifier, both in this process, in a
// temporary root: DIR/dev/ttyAMA0 is the emulator's pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp_server.h"
#include "amp/errors.h"
#include "amp/linear.h"
#include "core/setup.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

struct LinkRig {
  // Members initialise in declaration order, so root already exists when emu takes root.dir().
  explicit LinkRig(uint32_t seed = 7) : emu(root.dir(), seed) {
    w->setup->set(setuppos::EnableLinear, '1');
    FillErrorDescriptors(*w);
    started = emu.Start();
    EXPECT_TRUE(started) << emu.error();
  }
  ~LinkRig() { StopLink(); }

  void StartLink(LinkOptions o = {}) {
    link = std::thread([this, o] {
      LinearRun(*w, o, &stats);
      ended = true;
    });
  }
  void StopLink() {
    // Clearing running is what makes LinearRun return; the join then waits for it.
    w->running = 0;
    if (link.joinable()) link.join();
  }
  // Command texts received by the emulator, without check characters.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    // Frames shorter than three characters are kept whole.
    for (const auto& f : emu.Frames()) out.push_back(f.size() > 2 ? f.substr(2) : f);
    return out;
  }
  std::string Ctl(const std::string& line) {
    std::string r = emu.Control(line);
    EXPECT_EQ(r.substr(0, 2), "OK") << line << ": " << r;
    return r;
  }
  bool WaitReplies(uint64_t more, int timeoutMs = 5000) {
    // The target counts from now, so this waits for more new replies, not for a total.
    uint64_t target = stats.replies + more;
    return WaitFor([&] { return stats.replies >= target; }, timeoutMs);
  }

  TempRoot root;
  TestWorks w;
  ampemu::AmpServer emu;
  LinkStats stats;
  std::thread link;
  std::atomic<bool> ended{false};
  bool started = false;
};
