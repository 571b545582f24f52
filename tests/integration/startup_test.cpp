// The real program against a temporary root: start-up, settings written, shutdown.
#include <gtest/gtest.h>

#include <chrono>

#include "support/process.h"
#include "support/temp_root.h"

namespace {

TEST(Startup, MissingSetupWritesDefaultsAndSigtermJoinsEnabledThreads) {
  TempRoot root;
  std::string err = root.dir() + "/stderr.txt";
  ChildProcess p({PAXION_BIN, "--root", root.dir()}, err, root.dir());
  ASSERT_TRUE(WaitFor([&] { return root.exists("/opt/set/setup.txt"); }, 5000));
  EXPECT_NE(root.read("/opt/set/setup.txt").find("EnableKeyb: 1\nEnableSpi: 0\n"), std::string::npos);
  // Let the start-up reach its countdown, then stop it as a service manager would.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("Time Loading ...") != std::string::npos; }, 8000));
  auto t0 = std::chrono::steady_clock::now();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(8000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
  std::string out = ReadAll(err);
  EXPECT_NE(out.find("START Main ---"), std::string::npos);
  EXPECT_NE(out.find("PAX ION version 01.004"), std::string::npos);
  size_t last = 0;
  // Defaults enable the keyboard, WebSocket, Linear, Time and GPIO threads: joined in this order.
  for (const char* line : {"Close..", "Communicator joined Key end", "Communicator joined Wsocket end",
                           "Communicator joined Linear end", "Communicator joined Time end",
                           "Communicator joined GPIO end", "Closed!"}) {
    size_t at = out.find(line, last);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out;
    last = at;
  }
  EXPECT_EQ(out.find("Communicator joined Cat end"), std::string::npos);
}

TEST(Startup, OneRemoteSwitchStartsTheWholeRemoteGroup) {
  TempRoot root;
  root.write("/opt/set/setup.txt", "EnableCAT: 1\nEnableGPIO: 0\n");
  std::string err = root.dir() + "/stderr.txt";
  ChildProcess p({PAXION_BIN, "--root", root.dir()}, err, root.dir());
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
  EXPECT_NE(out.find("Communicator joined Cat end"), std::string::npos);
}

}  // namespace
