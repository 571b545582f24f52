// The station port: the protocol's replies, the server under bad clients, and the
// reply forms next to the reference daemon of the protocol where it is installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "amp/errors.h"
#include "core/setup.h"
#include "core/works.h"
#include "platform/log.h"
#include "remote/station_server.h"
#include "support/free_port.h"
#include "support/process.h"
#include "support/works_fixture.h"

using namespace station;

namespace {

Reading Sample() {
  Reading r;
  r.frequencyHz = 14070000;
  r.forwardW = 100.5;
  r.reflectedW = 2.25;
  r.inputW = 3;
  r.peakW = 110;
  r.swr = 1.35;
  r.info = "PAX-ION";
  return r;
}

struct ProtoCase {
  const char* request;
  const char* reply;
  bool close;
};

TEST(StationProtocol, Replies) {
  const ProtoCase cases[] = {
      {"\\dump_state", "0\n", false},
      {"f", "14070000\n", false},
      {"\\get_freq", "14070000\n", false},
      {"l SWR", "1.350000\n", false},
      {"\\get_level PWRFORWARD", "100.500000\n", false},
      {"l PWRREFLECTED", "2.250000\n", false},
      {"l PWRINPUT", "3.000000\n", false},
      {"l PWRPEAK", "110.000000\n", false},
      {"l FAULT", "No Fault\n", false},
      {"l ?", "SWR PWRINPUT PWRFORWARD PWRREFLECTED PWRPEAK FAULT \n", false},
      {"l RFPOWER", "RPRT -1\n", false},
      {"l", "RPRT -1\n", false},
      {"_", "PAX-ION\n", false},
      {"\\get_powerstat", "4\n", false},
      // Nothing on this port changes the amplifier.
      {"F 14000000", "RPRT -11\n", false},
      {"\\set_freq 7000000", "RPRT -11\n", false},
      {"L SWR 1", "RPRT -11\n", false},
      {"\\set_powerstat 0", "RPRT -11\n", false},
      {"R 1", "RPRT -11\n", false},
      {"+l SWR", "get_level: SWR\n1.350000\nRPRT 0\n", false},
      {"+f", "get_freq:\nFrequency(Hz): 14070000\nRPRT 0\n", false},
      {"|f", "get_freq:|Frequency(Hz): 14070000|RPRT 0\n", false},
      {"+F 1", "set_freq: 1\nRPRT -11\n", false},
      {"+l NOPE", "get_level: NOPE\nRPRT -1\n", false},
      {"Z", "RPRT -1\n", false},
      {"\\no_such_command", "RPRT -1\n", false},
      {"l SWR\r", "1.350000\n", false},
      {"", "", false},
      {"   ", "", false},
      {"q", "", true},
      {"\\quit", "", true},
  };
  for (const auto& c : cases) {
    Reply r = Answer(c.request, Sample());
    EXPECT_EQ(r.text, c.reply) << "request \"" << c.request << "\"";
    EXPECT_EQ(r.close, c.close) << c.request;
  }
  Reading standby = Sample();
  standby.standby = true;
  EXPECT_EQ(Answer("\\get_powerstat", standby).text, "2\n");
  std::string junk("\x01\xff\0l SWR", 8);
  EXPECT_EQ(Answer(junk, Sample()).text, "RPRT -1\n");
}

TEST(StationProtocol, ReadingFromTheSharedRecord) {
  platform::StartCapture();
  TestWorks w;
  FillErrorDescriptors(*w);
  w->errorsMuted = 0;
  w->forwardPower = 80;
  w->swr = 1.5;
  w->frequency = 7100000;
  w->deviceName.set("Shack\namp");
  Reading r = ReadingOf(*w);
  EXPECT_EQ(r.forwardW, 80);
  EXPECT_EQ(r.frequencyHz, 7100000u);
  EXPECT_EQ(r.info, "Shack amp") << "one line, whatever the name file holds";
  EXPECT_TRUE(r.faults.empty());
  AddErrore(*w, 12);
  r = ReadingOf(*w);
  EXPECT_EQ(r.faults.rfind("E12 ", 0), 0u) << r.faults;
  EXPECT_EQ(r.faults.find('\n'), std::string::npos);
  EXPECT_NE(Answer("l FAULT", r).text, "No Fault\n");
}

// ---- the server ---------------------------------------------------------------

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Reads until `lines` line ends arrived, the peer closed, or 5 s passed.
std::string ReadLines(int fd, int lines) {
  std::string out;
  char b[4096];
  while (std::count(out.begin(), out.end(), '\n') < lines) {
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    out.append(b, static_cast<size_t>(n));
  }
  return out;
}

bool Send(int fd, const std::string& s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }

int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

struct ServerFixture : ::testing::Test {
  TestWorks w;
  std::thread server;
  int port = 0;
  void SetUp() override {
    platform::SetTraceEnabled(false);
    platform::SetSyslogEnabled(false);
    platform::StartCapture();
    platform::ClearCapture();
    FillErrorDescriptors(*w);
    w->running = 1;
    w->setup->set(setuppos::EnableAmpCtl, '1');
    w->ampCtlPort = 0;  // any free port
    serverTuning.maxClients = 4;
    server = std::thread([this] { StationServer(*w); });
    ASSERT_TRUE(WaitFor([&] { return (port = serverTuning.listeningPort.load()) != 0; }, 10000));
  }
  void TearDown() override {
    w->running = 0;
    if (server.joinable()) server.join();
    serverTuning.maxClients = 16;
  }
};

TEST_F(ServerFixture, ServesSeveralClientsAndSurvivesBadOnes) {
  const int before = OpenDescriptors();
  w->swr = 1.25;
  w->forwardPower = 95;
  int a = Connect(port), b = Connect(port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Requests split across writes and several in one write.
  ASSERT_TRUE(Send(a, "l S"));
  ASSERT_TRUE(Send(b, "l PWRFORWARD\nl SWR\n"));
  EXPECT_EQ(ReadLines(b, 2), "95.000000\n1.250000\n");
  ASSERT_TRUE(Send(a, "WR\n"));
  EXPECT_EQ(ReadLines(a, 1), "1.250000\n");

  // An overlong request is refused once and skipped to its line end; binary junk
  // is only an unknown command.
  ASSERT_TRUE(Send(a, std::string(5000, 'x') + "\n" + std::string("\0\xff\x01junk\n", 8) + "f\n"));
  EXPECT_EQ(ReadLines(a, 3), "RPRT -1\nRPRT -1\n" + std::to_string(w->frequency.load()) + "\n");

  // A goodbye closes only that client.
  ASSERT_TRUE(Send(b, "q\n"));
  EXPECT_EQ(ReadLines(b, 1), "");
  close(b);
  ASSERT_TRUE(Send(a, "l SWR\n"));
  EXPECT_EQ(ReadLines(a, 1), "1.250000\n");

  // Beyond the cap, connections are refused with one log line, the others served.
  std::vector<int> many;
  for (int i = 0; i < 20; ++i) many.push_back(Connect(port));
  EXPECT_TRUE(WaitFor([] { return platform::Captured(platform::LogKind::Error, "new connections refused"); }, 10000));
  ASSERT_TRUE(Send(a, "l SWR\n"));
  EXPECT_EQ(ReadLines(a, 1), "1.250000\n");
  for (int fd : many)
    if (fd >= 0) close(fd);
  close(a);

  // A thousand short connections leave no descriptor behind.
  for (int i = 0; i < 1000; ++i) {
    int fd = Connect(port);
    if (fd >= 0) close(fd);
  }
  // Once the server has reaped the closed ones, a new client is served.
  std::string answer;
  EXPECT_TRUE(WaitFor(
      [&] {
        int c = Connect(port);
        answer = c >= 0 && Send(c, "l PWRFORWARD\n") ? ReadLines(c, 1) : "";
        if (c >= 0) close(c);
        return !answer.empty();
      },
      10000));
  EXPECT_EQ(answer, "95.000000\n");
  EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() <= before + 1; }, 10000))
      << OpenDescriptors() << " open, " << before << " before: the server's own sockets only";
}

TEST_F(ServerFixture, AClientThatNeverReadsIsDropped) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string burst;
  for (int i = 0; i < 4096; ++i) burst += "\\dump_caps\n";
  bool dropped = false;
  for (int i = 0; i < 400 && !dropped; ++i) dropped = !Send(fd, burst);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(platform::Captured(platform::LogKind::Error, "does not read its replies"));
  close(fd);
  int c = Connect(port);
  ASSERT_TRUE(Send(c, "l FAULT\n"));
  EXPECT_EQ(ReadLines(c, 1), "No Fault\n");
  close(c);
}

// ---- next to the reference daemon ---------------------------------------------

// The reference daemon (Debian's libhamlib-utils) with its dummy amplifier shows the
// forms a client expects; the values differ, so numbers are compared as numbers.
TEST(StationProtocol, FormsMatchTheReferenceDaemon) {
  ASSERT_EQ(system("command -v ampctld >/dev/null 2>&1"), 0)
      << "ampctld is not installed (Debian package libhamlib-utils): the reference cannot run";
  const int refPort = FreeTcpPort();
  ASSERT_GT(refPort, 0);
  pid_t pid = fork();
  if (pid == 0) {
    std::string p = std::to_string(refPort);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("ampctld", "ampctld", "-m", "1", "-T", "127.0.0.1", "-t", p.c_str(), nullptr);
    _exit(127);
  }
  int fd = -1;
  ASSERT_TRUE(WaitFor([&] { return (fd = Connect(refPort)) >= 0; }, 10000)) << "ampctld did not start";
  close(fd);
  auto ask = [&](const std::string& line) {
    int s = Connect(refPort);
    Send(s, line + "\n");
    // The daemon's reply may be late on a busy machine (or under emulation); once
    // it has begun, half a second of silence ends it.
    pollfd pfd{s, POLLIN, 0};
    poll(&pfd, 1, 10000);
    timeval tv{0, 500000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out = ReadLines(s, 100);
    close(s);
    return out;
  };
  const std::regex number("[-0-9.]+");
  for (const char* req : {"\\dump_state", "l SWR", "l PWRFORWARD", "l PWRREFLECTED", "l PWRINPUT", "l PWRPEAK",
                          "l FOO", "f", "+l SWR", "+f", "\\get_powerstat"}) {
    std::string theirs = std::regex_replace(ask(req), number, "N");
    std::string ours = std::regex_replace(Answer(req, Sample()).text, number, "N");
    EXPECT_EQ(ours, theirs) << "request " << req;
  }
  // Their list of levels holds ours (theirs also has two tuner levels we do not have).
  std::string theirLevels = ask("l ?");
  for (const char* l : {"SWR", "PWRINPUT", "PWRFORWARD", "PWRREFLECTED", "PWRPEAK", "FAULT"})
    EXPECT_NE(theirLevels.find(l), std::string::npos) << l;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace
