// paxion-sim against a temporary root: the prepared folder, and the controller's start
// picture reaching the screen file and the snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "gfx/png_image.h"
#include "support/process.h"
#include "support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr own a FrameBuffer, so every path out of a test hands the buffer back through
// gfx::fbRelease.
struct FbDeleter {
  void operator()(FrameBuffer* fb) const { gfx::fbRelease(fb); }
};
using FbPtr = std::unique_ptr<FrameBuffer, FbDeleter>;

// Loads into a fresh in-memory buffer of 800 x 480 at 4 bytes per pixel. It returns null when
// getPng fails, so callers can test the result as a bool.
FbPtr LoadPicture(const std::string& base) {
  FbPtr fb(gfx::fbCreateInMemory(800, 480, 4));
  if (!getPng(fb.get(), base.c_str(), 0, 0, 1)) return nullptr;
  return fb;
}

// Rows [y0, y1) of two B, G, R, 0 pictures are the same.
bool SameRows(const uint8_t* a, const uint8_t* b, int y0, int y1) {
  // Each row is 800 pixels x 4 bytes = 3200 bytes, so row y starts at byte y * 3200. For example,
  // rows 0 to 360 compare the first 1152000 bytes.
  return memcmp(a + y0 * 3200, b + y0 * 3200, size_t(y1 - y0) * 3200) == 0;
}

// Puts the simulator binary in front of the given arguments. It waits up to 20 s and returns the
// exit status, with stderr going to the err file.
int RunSim(const std::vector<std::string>& args, const std::string& err) {
  std::vector<std::string> argv{PAXION_SIM_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p(argv, err);
  return p.Wait(20000);
}

TEST(SimFront, PrepareMakesARootTheControllerCanUse) {
  TempRoot root;
  root.write("/opt/set/name.txt", "my own name\n");
  std::string err = root.dir() + "/prepare.txt";
  ASSERT_EQ(RunSim({"prepare", root.dir()}, err), 0) << ReadAll(err);
  EXPECT_EQ(root.read("/opt/set/name.txt"), "my own name\n") << "existing settings are kept";
  EXPECT_TRUE(root.exists("/opt/set/config.txt"));
  for (const char* font : {"/opt/fonts/PTS55F_W.ttf", "/opt/fonts/PTS75F_W.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"}) {
    // Each font is expected as a symbolic link whose target is more than 10000 bytes.
    // fs::file_size follows the link, so a dangling link fails here.
    EXPECT_TRUE(fs::is_symlink(root.path(font))) << font;
    EXPECT_GT(fs::file_size(root.path(font)), 10000u) << font;
  }
  for (const char* pic : {"start", "start120", "img1", "img1b", "img3", "img3b", "m5a", "status", "statusB"})
    EXPECT_TRUE(LoadPicture(root.dir() + "/" + pic)) << pic << " is an 800 x 480 RGBA picture the loader takes";
  // The screen file holds 800 x 480 pixels at 4 bytes each: 1536000 bytes.
  EXPECT_EQ(fs::file_size(root.path("/dev/fb0")), 1536000u);
  // Preparing again changes nothing that is there.
  ASSERT_EQ(RunSim({"prepare", root.dir()}, err), 0) << ReadAll(err);
  EXPECT_EQ(root.read("/opt/set/name.txt"), "my own name\n");
}

TEST(SimFront, HeadlessRunShowsTheStartPictureAndTheClosingMessage) {
  TempRoot root;
  std::string err = root.dir() + "/sim.txt";
  ChildProcess sim({PAXION_SIM_BIN, "--headless", "--period", "0", root.dir()}, err);
  ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("Time Loading ...") != std::string::npos; }, 20000))
      << ReadAll(err);
  std::string screen = root.read("/dev/fb0");
  ASSERT_EQ(screen.size(), 1536000u);
  const auto* shown = reinterpret_cast<const uint8_t*>(screen.data());
  // The emulated amplifier (when built) may already have reported the 120 W model.
  FbPtr start = LoadPicture(root.dir() + "/start");
  FbPtr start120 = LoadPicture(root.dir() + "/start120");
  ASSERT_TRUE(start && start120);
  if (!SameRows(shown, start->background, 0, 360)) start = std::move(start120);
  EXPECT_TRUE(SameRows(shown, start->background, 0, 360)) << "the start picture is on the screen";
  // Rows 370 to 415 are where the countdown is written, so they must differ from the bare picture.
  EXPECT_FALSE(SameRows(shown, start->background, 370, 415)) << "with the countdown written on it";

  // A snapshot on request is the screen as a PNG.
  sim.Signal(SIGUSR1);
  // SIGUSR1 asks for a snapshot. The file is polled for because it appears some time after the
  // signal.
  ASSERT_TRUE(WaitFor([&] { return root.exists("/snapshots/latest.png"); }, 5000)) << ReadAll(err);
  FbPtr snap = LoadPicture(root.dir() + "/snapshots/latest");
  ASSERT_TRUE(snap);
  EXPECT_TRUE(SameRows(snap->background, start->background, 0, 360));

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(30000), 0) << ReadAll(err);
  std::string out = ReadAll(err);
  EXPECT_NE(out.find("Closed!"), std::string::npos) << out;
  // The closing message is whole: nothing white spills onto the left edge.
  screen = root.read("/dev/fb0");
  shown = reinterpret_cast<const uint8_t*>(screen.data());
  int white = 0, leftWhite = 0;
  for (int y = 370; y < 415; ++y)
    for (int x = 0; x < 800; ++x) {
      const uint8_t* p = shown + y * 3200 + x * 4;
      // A pixel counts as white when its first three bytes are all above 200. The fourth byte is
      // ignored.
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
        ++white;
        // The left edge is the first 40 columns of the closing-message band.
        if (x < 40) ++leftWhite;
      }
    }
  // More than 500 white pixels show that the message was drawn. Zero white pixels at the left edge
  // show that it did not spill over.
  EXPECT_GT(white, 500);
  EXPECT_EQ(leftWhite, 0);
}

}  // namespace
