// The real program against the emulated amplifier.
#include "link_rig.h"

namespace {

TEST(AmpProgram, TalksToTheEmulatedAmplifier) {
  TempRoot root;
  ampemu::AmpServer emu(root.dir(), 3);
  ASSERT_TRUE(emu.Start()) << emu.error();
  emu.Control("tx on");
  emu.Control("drive 3");
  std::string err = root.dir() + "/stderr.txt";
  // Runs the real binary against the temporary root, with stderr in a file that each wait below
  // rereads.
  ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
  ASSERT_TRUE(WaitFor([&] { return emu.FrameCount() > 40; }, 15000)) << ReadAll(err);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("amp: fwd") != std::string::npos; }, 10000)) << ReadAll(err);
  // SIGTERM must end the program with status 0 within 10 s.
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(10000), 0);
  std::string out = ReadAll(err);
  EXPECT_NE(out.find("OK works->linFD="), std::string::npos);
  EXPECT_NE(out.find("EE0:SN1E-00000003"), std::string::npos) << out;
  EXPECT_NE(out.find("Communicator joined Linear end"), std::string::npos);
  auto fr = emu.Frames();
  EXPECT_EQ(fr[0], "4dST;");
  std::vector<std::string> queued;
  // Collects the queued commands, leaving out the ST and FM polls as in the link tests.
  for (const auto& f : fr)
    if (f.substr(2) != "ST;" && f.substr(2) != "FM;") queued.push_back(f.substr(2));
  // The start-up sequence, with the threshold command of the tuner's threshold search
  // right after "MP0;".
  ASSERT_GE(queued.size(), 18u);
  EXPECT_EQ(queued[0], "VSM;");
  // Unlike the Linear-thread test, index 6 holds a TS command, so the rest shifts by one and
  // CM1.000000000; lands at 17 rather than 16.
  EXPECT_EQ(queued[5], "MP0;");
  EXPECT_EQ(queued[6].substr(0, 2), "TS");
  EXPECT_EQ(queued[17], "CM1.000000000;");
}

}  // namespace
