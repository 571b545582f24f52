// The error list and the acknowledgement.
#include <gtest/gtest.h>

#include <thread>

#include "amp/errors.h"
#include "core/link_queue.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"

namespace {

// Fixture for the error list held in Works. SetUp fills the error descriptors and unmutes the
// list. Codes reads ErrorListSnapshot in list order, and Drain empties cmdRing to show which link
// states an operation queued. The tests add and delete codes, acknowledge them through
// GPIO_Errori, finish a sweep with GestErroreSerial, and run the list from several threads. root
// is declared before w, so it is built first and outlives it.
class Errors : public ::testing::Test {
 protected:
  void SetUp() override {
    FillErrorDescriptors(*w);
    // AddErrore ignores codes while errorsMuted is set, so each test starts unmuted.
    w->errorsMuted = 0;
  }
  std::vector<int> Codes() {
    std::vector<int> out;
    for (const auto& e : ErrorListSnapshot(*w)) out.push_back(e.code);
    return out;
  }
  std::vector<int> Drain() {
    std::vector<int> out;
    int32_t s;
    while (w->cmdRing.pop(s)) out.push_back(s);
    return out;
  }
  TempRoot root;
  TestWorks w;
};

TEST_F(Errors, DescriptorsListAndQueries) {
  auto d = ErrorDescriptorOf(*w, 19);
  EXPECT_EQ(d.flags, 6);
  EXPECT_EQ(d.line1, "Band warn");
  EXPECT_EQ(d.line2, "StdBy");
  for (int c : {1, 3, 4, 15, 16, 17, 19}) AddErrore(*w, c);
  // Adding code 1 again leaves a single entry in its first place.
  AddErrore(*w, 1);
  EXPECT_EQ(Codes(), (std::vector<int>{1, 3, 4, 15, 16, 17, 19})) << "a code is held once, oldest first";
  EXPECT_EQ(ExistAnError(*w), 1);
  DeleteErrore(*w, 4);
  EXPECT_EQ(Codes(), (std::vector<int>{1, 3, 15, 16, 17, 19}));
  // Deleting an absent code changes nothing, and DeleteErrore does not remove code 25.
  DeleteErrore(*w, 4);
  AddErrore(*w, 25);
  DeleteErrore(*w, 25);
  EXPECT_EQ(ExistError(*w, 25), 1) << "code 25 stays";
  // Works::kErrorCodes and -1 lie outside the codes and are ignored, leaving 7 entries: the six
  // codes plus 25.
  AddErrore(*w, Works::kErrorCodes);  // past the last code
  AddErrore(*w, -1);
  EXPECT_EQ(ErrorCount(*w), 7);
  w->errorsMuted = 1;
  // While muted, a new code is not stored.
  AddErrore(*w, 2);
  EXPECT_EQ(ExistError(*w, 2), 0);
}

TEST_F(Errors, VerifyErrorIgnoresTemperatureCodes) {
  for (int c : {2, 22, 23, 24}) AddErrore(*w, c);
  // Codes 2, 22, 23 and 24 alone give 0; adding 12 makes VerifyError report 1.
  EXPECT_EQ(VerifyError(*w), 0);
  AddErrore(*w, 12);
  EXPECT_EQ(VerifyError(*w), 1);
}

TEST_F(Errors, AcknowledgeTemperatureOnlyLeavesTheKeyItsWork) {
  AddErrore(*w, 2);
  // With only code 2, the acknowledge returns 0, keeps the code and queues nothing.
  EXPECT_EQ(GPIO_Errori(*w), 0);
  EXPECT_EQ(ExistError(*w, 2), 1);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(Errors, AcknowledgeProtectionResetsAmplifierThenSweepClearsList) {
  // ampStatus2 at 2 with the amplifier not bypassed is the case in which code 1 sets
  // ProtectionPending.
  w->ampStatus2 = 2;
  w->ampBypassed = 0;
  AddErrore(*w, 1);
  EXPECT_EQ(w->errorFlags & errstate::ProtectionPending, errstate::ProtectionPending);
  EXPECT_EQ(GPIO_Errori(*w), 1);
  // States 13, 17, 19 and 14 are queued in that order as a burst; errorSweep starts at 1 and
  // currentBand is set to -1.
  EXPECT_EQ(Drain(), (std::vector<int>{13, 17, 19, 14}));
  EXPECT_EQ(w->cmdBurst, 1);
  EXPECT_EQ(w->errorSweep, 1);
  EXPECT_EQ(w->currentBand, -1);
  // The burst has drained and the next status reply runs the end of the sweep.
  GestErroreSerial(*w);
  EXPECT_EQ(ErrorCount(*w), 0);
  EXPECT_NE(w->errorFlags & errstate::DisplayCleared, 0);
}

TEST_F(Errors, TemporaryCodeSetsResetPendingAndAcknowledgeRemovesAllTemporary) {
  AddErrore(*w, 12);
  AddErrore(*w, 17);
  AddErrore(*w, 2);
  // Codes 12 and 17 set exactly ResetPending.
  EXPECT_EQ(w->errorFlags, errstate::ResetPending);
  EXPECT_EQ(GPIO_Errori(*w), 1);
  // The acknowledge removes 12 and 17, keeps 2, clears the flags and queues nothing.
  EXPECT_EQ(Codes(), std::vector<int>{2});
  EXPECT_EQ(w->errorFlags, 0);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(Errors, RestartErrorRequeuesStartupSequence) {
  AddErrore(*w, 16);
  // Acknowledging code 16 deletes it, logs a trace and queues the startup sequence again.
  GPIO_Errori(*w);
  EXPECT_EQ(ExistError(*w, 16), 0);
  auto q = Drain();
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(q[0], 0) << "VSM first";
  EXPECT_TRUE(platform::Captured(platform::LogKind::Trace, "DELETE Err RESET MICRO"));
}

TEST_F(Errors, ManyThreadsAddAndDelete) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Codes cycle through 0 to 26; two of every three steps add and one deletes, so adds,
        // deletes and lookups race on one list.
        int code = (i + t * 7) % 27;
        if (i % 3) AddErrore(*w, code);
        else DeleteErrore(*w, code);
        ExistError(*w, code);
      }
    });
  for (auto& t : ts) t.join();
  auto c = Codes();
  std::sort(c.begin(), c.end());
  // After sorting, equal neighbours would mean a duplicate; with none, at most 27 codes can
  // remain.
  EXPECT_TRUE(std::adjacent_find(c.begin(), c.end()) == c.end()) << "no code twice";
  EXPECT_LE(c.size(), 27u);
}

}  // namespace
