// The real program against a temporary root: start-up, settings written, shutdown.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_root.h"

namespace {

// A thread this build has no body for is logged at its start and has no join line;
// any other started thread has one.
void ExpectJoinedUnlessMissing(const std::string& out, const char* thread, const char* line) {
  const bool missing = out.find(std::string("thread ") + thread + " is not part of this build") != std::string::npos;
  EXPECT_EQ(out.find(line) != std::string::npos, !missing) << line << "\n" << out;
}

TEST(Startup, MissingSetupWritesDefaultsAndSigtermJoinsEnabledThreads) {
  TempRoot root;
  std::string err = root.dir() + "/stderr.txt";
  // A countdown of 33 s in 3 s steps: stopped at its first step, a countdown that held
  // the stop would still have 30 s to go.
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir(), 33000), err, root.dir());
  ASSERT_TRUE(WaitFor([&] { return root.exists("/opt/set/setup.txt"); }, 5000));
  EXPECT_NE(root.read("/opt/set/setup.txt").find("EnableKeyb: 1\nEnableSpi: 0\n"), std::string::npos);
  // Let the start-up reach its countdown, then stop it as a service manager would.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("Time Loading ...") != std::string::npos; }, 15000));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(15000), 0);
  std::string out = ReadAll(err);
  EXPECT_NE(out.find("START Main ---"), std::string::npos);
  EXPECT_NE(out.find("PAX ION version 01.004"), std::string::npos);
  // A join line says a thread was really joined. Stopped during the countdown, the
  // program has started the front panel and the amplifier link, but not yet the timer
  // loop or the WebSocket server.
  size_t last = 0;
  for (const char* line : {"Close..", "Communicator joined Linear end", "Closed!"}) {
    size_t at = out.find(line, last);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out;
    last = at;
  }
  EXPECT_EQ(out.find("Communicator joined Time end"), std::string::npos) << out;
  EXPECT_EQ(out.find("Communicator joined Wsocket end"), std::string::npos) << out;
  ExpectJoinedUnlessMissing(out, "GPIO", "Communicator joined GPIO end");

  EXPECT_EQ(out.find("Communicator joined Cat end"), std::string::npos);
}

TEST(Startup, OneRemoteSwitchStartsTheWholeRemoteGroup) {
  TempRoot root;
  root.write("/opt/set/setup.txt", "EnableCAT: 1\nEnableGPIO: 0\n");
  std::string err = root.dir() + "/stderr.txt";
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("REMOTE STOP") != std::string::npos; }, 20000));
  // After the stop comes the start: the switches on and saved. The receiver thread
  // finds no receiver on this bus and turns its own switch off again.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string s = root.read("/opt/set/setup.txt");
        return s.find("EnableRead: 1") != std::string::npos && s.find("EnableWrite: 1") != std::string::npos &&
               s.find("EnableCAT: 1") != std::string::npos;
      },
      8000))
      << root.read("/opt/set/setup.txt");
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("Cannot find KLV Device") != std::string::npos; }, 8000));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(8000), 0);
  std::string out = ReadAll(err);
  ExpectJoinedUnlessMissing(out, "Cat", "Communicator joined Cat end");
}

TEST(Startup, RejectsABadCountdown) {
  TempRoot root;
  for (const char* ms : {"-1", "60001", "1x", ""}) {
    ChildProcess p({PAXION_BIN, "--root", root.dir(), "--countdown-ms", ms}, root.dir() + "/stderr.txt", root.dir());
    EXPECT_EQ(p.Wait(5000), 2) << ms;
    EXPECT_NE(ReadAll(root.dir() + "/stderr.txt").find("usage:"), std::string::npos) << ms;
  }
}

}  // namespace
