// The web panel of the real program in Debian's Chromium: the program against the
// emulated amplifier, front panel and transceiver with the panel switched on, and
// panel_test.js driving the browser (log-in, the canvas against DIR/dev/fb0, the
// buttons and keys). The npm packages come from the browser_npm_ci test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "amp/amp_server.h"
#include "panel_server.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/temp_root.h"
#include "xcvr/xcvr_server.h"

namespace {

// Sets one "Key: value" line of setup.txt (in place of the key's lines, or appended).
void SetSetupKey(TempRoot& root, const std::string& key, const std::string& value) {
  std::istringstream in(root.read("/opt/set/setup.txt"));
  std::string line, text;
  bool set = false;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      if (!set) text += key + ": " + value + "\n";
      set = true;
    } else {
      text += line + "\n";
    }
  }
  if (!set) text += key + ": " + value + "\n";
  root.write("/opt/set/setup.txt", text);
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; its exit status and its output (standard error too).
int RunShell(const std::string& cmd, std::string* out) {
  FILE* f = popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return -1;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) out->append(b, n);
  const int st = pclose(f);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

class WebPanelRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ChildProcess prep({PAXION_SIM_BIN, "prepare", root.dir()}, root.dir() + "/prepare.txt");
    ASSERT_EQ(prep.Wait(20000), 0) << ReadAll(root.dir() + "/prepare.txt");
    ASSERT_TRUE(amp.Start()) << amp.error();
    ASSERT_TRUE(panel.Start()) << panel.error();
    ASSERT_TRUE(xcvr.Start());
    port = FreeTcpPort();
    ASSERT_GT(port, 0);
    SetSetupKey(root, "EnableWebPanel", "1");
    SetSetupKey(root, "WebPanelPort", std::to_string(port));
    SetSetupKey(root, "WebPanelAddress", "127.0.0.1");
    SetSetupKey(root, "ViewType", "1");
  }

  // The program's own option writes the password's hash into setup.txt.
  void SetPassword(const std::string& password) {
    std::string out;
    const std::string cmd = "printf '%s\\n' " + Quoted(password) + " | " + PAXION_BIN + " --root " +
                            Quoted(root.dir()) + " --set-web-password";
    ASSERT_EQ(RunShell(cmd, &out), 0) << out;
    const std::string setup = root.read("/opt/set/setup.txt");
    ASSERT_NE(setup.find("WebPanelPassword: "), std::string::npos) << setup;
    ASSERT_EQ(setup.find(password), std::string::npos) << "the password itself is in setup.txt";
  }

  // Starts the program, waits for the panel to listen, runs panel_test.js against it
  // and ends the program through its F12 shutdown.
  void RunBrowser(const std::string& password, const std::string& screenshot = "") {
    const std::string err = root.dir() + "/stderr.txt";
    ChildProcess p(ProgramArgs(PAXION_BIN, root.dir()), err, root.dir());
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(WaitFor([&] { return ReadAll(err).find("web panel: listening on " + url) != std::string::npos; }, 60000))
        << ReadAll(err);
    std::string out;
    const std::string cmd = "cd " + Quoted(PAXION_NODE_DIR) + " && NODE_PATH=" + Quoted(PAXION_NODE_DIR) +
                            "/node_modules PAXION_URL=" + url + " PAXION_ROOT=" + Quoted(root.dir()) +
                            " PAXION_PASSWORD=" + Quoted(password) + " PAXION_SCREENSHOT=" + Quoted(screenshot) +
                            " node --test " + Quoted(std::string(PAXION_BROWSER_SRC) + "/panel_test.js");
    const int rc = RunShell(cmd, &out);
    EXPECT_EQ(rc, 0) << out << "\n--- program:\n" << ReadAll(err);
    printf("%s", out.c_str());
    EXPECT_EQ(panel.Control("key F12"), "OK");
    EXPECT_EQ(p.Wait(30000), 0) << ReadAll(err);
  }

  TempRoot root;
  ampemu::AmpServer amp{root.dir(), 3};
  panelemu::PanelServer panel{root.dir()};
  xcvremu::XcvrServer xcvr{root.dir()};
  int port = 0;
};

TEST_F(WebPanelRig, WithAPasswordLogInScreenButtonsAndKeys) {
  SetPassword("two words, 'quoted'");
  RunBrowser("two words, 'quoted'");
}

// As ./run has it: on 127.0.0.1 without a password the panel opens at once. The
// README's picture of the panel comes from here.
TEST_F(WebPanelRig, OnLoopbackWithoutAPasswordOpensAtOnce) {
  RunBrowser("", PAXION_SCREENSHOT_FILE);
}

}  // namespace
