#include "ui/lan_params.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <string>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "support/temp_root.h"
#include "support/works_fixture.h"
#include "ui/param_edit.h"
#include "ui/ui_hooks.h"

namespace {

const char kSample[] =
    "# interfaces(5) file used by ifup(8) and ifdown(8)\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "    address 192.168.1.10\n"
    "    netmask 255.255.255.0\n"
    "    gateway 192.168.1.1\n"
    "nameserver 8.8.8.8\n"
    "# the end\n";

struct LanFile : ::testing::Test {
  void SetUp() override {
    uiHooks = UiHooks{};
    uiHooks.Sleep = [](Works&, int) {};
  }
  void TearDown() override { uiHooks = UiHooks{}; }
  TempRoot root;
  TestWorks w;
};

std::string Octets(const LanAddress& a) {
  return std::to_string(a.octets[0]) + "." + std::to_string(a.octets[1]) + "." + std::to_string(a.octets[2]) + "." +
         std::to_string(a.octets[3]);
}

}  // namespace

TEST_F(LanFile, ReadEditSaveKeepsEveryOtherByte) {
  root.write("/etc/network/interfaces", kSample);
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_EQ(IP.text.get(), "192.168.1.10");
  EXPECT_EQ(Octets(NetMask), "255.255.255.0");
  EXPECT_EQ(Octets(Gateway), "192.168.1.1");
  EXPECT_EQ(Octets(DNS), "8.8.8.8");
  EXPECT_EQ(Gateway_none, 0);
  EXPECT_EQ(DNS_none, 0);

  // Through the menu: IP item, last octet plus, then ENTER.
  CntIP = 3;
  w->menuItem = 18;
  ModifyParameter(*w, kEditPlus);
  ModifyParameter(*w, kEditEnter);
  std::string expect = kSample;
  expect.replace(expect.find("192.168.1.10"), 12, "192.168.1.11");
  EXPECT_EQ(root.read("/etc/network/interfaces"), expect);
  EXPECT_EQ(root.runner().NetworkRestarts(), 1);
  // The root went writable for the write and read-only again after it.
  auto h = root.runner().History();
  auto rw = std::find(h.begin(), h.end(), "/bin/mount -o remount defaults,rw /");
  auto ro = std::find(h.begin(), h.end(), "/bin/mount -o remount defaults,ro /");
  ASSERT_NE(rw, h.end());
  ASSERT_NE(ro, h.end());
  EXPECT_LT(rw - h.begin(), ro - h.begin());
}

TEST_F(LanFile, GatewayAndNameServerWithoutValue) {
  // No gateway line at all, "nameserver " without a value, CRLF ends, a 300-character line.
  std::string longLine = "# " + std::string(298, 'x');
  std::string text = "address 10.0.0.5\r\nnetmask 255.0.0.0\r\nnameserver \r\n" + longLine + "\n";
  root.write("/etc/network/interfaces", text);
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_EQ(Gateway_none, 1);
  EXPECT_EQ(DNS_none, 1);
  EXPECT_EQ(Octets(Gateway), "0.0.0.0");
  ASSERT_GE(SaveLanParam(*w), 0);
  // Nothing to replace for the gateway, the empty name server stays empty.
  EXPECT_EQ(root.read("/etc/network/interfaces"), text);
}

TEST_F(LanFile, EditingAMissingGatewayGivesItAValue) {
  root.write("/etc/network/interfaces", "address 10.0.0.5\ngateway\n");
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_EQ(Gateway_none, 1);
  w->menuItem = 20;
  CntGateway = 0;
  ModifyParameter(*w, kEditMinus);  // 0 -> 255 on the first octet
  ModifyParameter(*w, kEditEnter);
  EXPECT_EQ(root.read("/etc/network/interfaces"), "address 10.0.0.5\ngateway 255.0.0.0\n");
}

TEST_F(LanFile, FailedRemountOrWriteLeavesTheOldFile) {
  root.write("/etc/network/interfaces", kSample);
  ASSERT_EQ(ReadLanParam(), 0);
  IP.octets[0] = 1;
  root.runner().FailRemountRw(true);
  platform::ClearCapture();
  EXPECT_EQ(SaveLanParam(*w), -1);
  EXPECT_EQ(root.read("/etc/network/interfaces"), kSample);
  EXPECT_EQ(root.runner().NetworkRestarts(), 0);
  // The root's failure line is "can't mount rw / " and the number, nothing between.
  bool logged = false;
  for (const auto& l : platform::CapturedLines())
    if (l.kind == platform::LogKind::Error && l.text.rfind("can't mount rw /", 0) == 0) {
      EXPECT_TRUE(std::regex_match(l.text, std::regex("can't mount rw / -?[0-9]+\\n?"))) << l.text;
      logged = true;
    }
  EXPECT_TRUE(logged);
  root.runner().FailRemountRw(false);

  // A power cut between the temporary file and the rename: the old file is whole.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::SetBeforeRenameHook([] { _exit(7); });
    SaveLanParam(*w);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(root.read("/etc/network/interfaces"), kSample);
}

TEST_F(LanFile, MissingFileAndBadInput) {
  EXPECT_EQ(ReadLanParam(), -1);
  EXPECT_EQ(SaveLanParam(*w), -1);

  // Values without a field, overlong values, binary junk: read without overflow, and a
  // save -> read cycle is stable.
  std::string junk = std::string("address\n") + "netmask " + std::string(300, '9') + "\n" +
                     std::string("\x00\xff\x01 gateway 1.2.3.4\n", 20) + "gateway 1.2.3.4.5.6\n" +
                     "nameserver\t9.9.9.9 # comment\n" + "no newline at the end";
  LanFileValues v = ParseNetworkFile(junk);
  EXPECT_EQ(v.ip, "");
  EXPECT_EQ(v.netmask.size(), 31u);
  EXPECT_EQ(v.gateway, "1.2.3.4.5.6");
  LanOctets o = OctetsFromValues(v);
  EXPECT_EQ(o.gateway[0], 0);  // more than four fields: refused
  EXPECT_EQ(o.dns[0], 9);
  std::string once = RenderNetworkFile(junk, o);
  EXPECT_NE(once.find(std::string("\x00\xff\x01 gateway 1.2.3.4\n", 20)), std::string::npos);
  EXPECT_NE(once.find("no newline at the end"), std::string::npos);
  LanOctets again = OctetsFromValues(ParseNetworkFile(once));
  EXPECT_EQ(RenderNetworkFile(once, again), once);
}
