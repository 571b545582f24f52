// The server against the npm "ws" client library. Without node it fails: ./test
// installs it (Debian's nodejs and npm).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "server_fixture.h"

namespace {

// The shell exits with 0 only when `command -v` finds node on the PATH. Its output is discarded.
bool HaveNode() { return system("command -v node >/dev/null 2>&1") == 0; }

// The pinned client library, installed into the build folder on first use.
bool NodeDeps() {
  const std::string dir = PAXION_NODE_DIR;
  // A readable ws manifest means an earlier run installed the packages, so npm runs once per build
  // folder.
  if (access((dir + "/node_modules/ws/package.json").c_str(), R_OK) == 0) return true;
  // Installs from a copy of the pinned package.json. npm's output goes to npm.log, which the
  // failure message names.
  const std::string cmd = "mkdir -p " + dir + " && cp " + PAXION_NODE_SRC + "/package.json " + dir +
                          " && cd " + dir + " && npm install --no-audit --no-fund --silent >npm.log 2>&1";
  return system(cmd.c_str()) == 0;
}

TEST(WsPeer, StandardClientLibraryHandshakesSendsAndReceives) {
  ASSERT_TRUE(HaveNode()) << "node is not installed (Debian packages nodejs and npm): the peer cannot run";
  ASSERT_TRUE(NodeDeps()) << "npm install of ws failed, see " << PAXION_NODE_DIR << "/npm.log";
  ServerFixture s(10000, true);
  int p[2];
  // Non-blocking, so the read at the end returns at once instead of hanging if the server wrote
  // nothing to catFD.
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  s.w->catFD = p[1];
  std::atomic<bool> stop{false};
  std::thread spectrum([&] {
    std::vector<char> levels(854, 3);
    while (!stop) {
      // Every 5 ms an 854-level spectrum of 3s goes out until stop, so the peer gets spectrum
      // frames while it is connected.
      remote::sendWebSockSerSpectrFrame(*s.w, levels.data(), 854);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const std::string cmd = "cd " + std::string(PAXION_NODE_DIR) + " && NODE_PATH=" + PAXION_NODE_DIR +
                          "/node_modules node " + PAXION_NODE_SRC + "/ws_peer.js " + std::to_string(s.port) +
                          " 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char b[512];
  while (fgets(b, sizeof b, f)) out += b;
  int rc = pclose(f);
  // Set only after pclose has waited for node to exit, so frames flow for the whole session.
  stop = true;
  spectrum.join();
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
  EXPECT_NE(out.find("open protocol=chat"), std::string::npos) << out;
  EXPECT_NE(out.find("ST 58 SSSS"), std::string::npos) << out;
  EXPECT_NE(out.find("SP total=854 offset=512 bytes=512"), std::string::npos) << out;
  EXPECT_EQ(s.w->divide, 25);
  char cat[16] = {};
  EXPECT_EQ(read(p[0], cat, sizeof cat), 3);
  EXPECT_STREQ(cat, "FA;");
  close(p[0]);
  close(p[1]);
}

}  // namespace
