// The server against a raw-socket client: handshake, phrase, messages and keywords.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/runner.h"
#include "remote/ws_protocol.h"
#include "server_fixture.h"

namespace {

TEST(Protocol, AcceptValueFromTheDigestsTwentyBytes) {
  // The sample of RFC 6455, and a key whose digest has a zero byte at index 7.
  EXPECT_EQ(remote::AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(remote::AcceptValue("cGF4aW9uLWtleS0wMDAzOQ=="), "oAoFNIkDHokAIVaYeixHhtFGRNg=");
}

// PhraseEquals takes the expected phrase, then raw bytes and a length, so the received text need
// not be NUL-terminated; each failing case differs from the phrase by one changed, missing or
// extra byte, or is empty.
TEST(Protocol, PhraseComparison) {
  auto eq = [](const std::string& got) {
    return remote::PhraseEquals("quenderolima", reinterpret_cast<const uint8_t*>(got.data()), got.size());
  };
  EXPECT_TRUE(eq("quenderolima"));
  EXPECT_FALSE(eq("quenderolimb"));
  EXPECT_FALSE(eq("quenderolim"));
  EXPECT_FALSE(eq("quenderolima "));
  // The explicit length 13 keeps the trailing NUL in the string; a comparison that stopped at the
  // first NUL would wrongly accept it.
  EXPECT_FALSE(eq(std::string("quenderolima\0", 13)));
  EXPECT_FALSE(eq(""));
}

// A rejected phrase must close that client and leave wsActive at 0, and the same server must then
// still serve a good client, so a rejection cannot leave the listener stuck.
TEST(Server, RightPhraseActivatesWrongPhraseCloses) {
  ServerFixture s;
  // GoodClient checks only the handshake reply, so it returns a descriptor even for a wrong
  // phrase; the rejection is seen through WaitClosed.
  int bad = s.GoodClient("quenderolimx");
  ASSERT_GE(bad, 0);
  EXPECT_TRUE(wstest::WaitClosed(bad));
  EXPECT_EQ(s.w->wsActive, 0);
  close(bad);
  s.ExpectServed();
}

TEST(Server, PortHeldByAnotherListenerIsTriedAgainUntilItIsFree) {
  // Another listener holds a loopback port (an instance closing down before a restart).
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  // The bind used port 0, so getsockname reports the port the kernel chose; pointing wsPort at
  // that same port makes the server's bind fail until the holder closes.
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  TestWorks w;
  remote::serverTuning.startDelayMs = 0;
  remote::serverTuning.loopbackOnly = true;
  remote::serverTuning.listeningPort = 0;
  w->wsPort = ntohs(a.sin_port);
  w->setup->set(setuppos::WebSocket, '1');
  platform::StartCapture();
  // Retries 20 ms apart let three failed retries happen well within the 10 s poll below.
  remote::serverTuning.listenRetryMs = 20;
  std::thread server([&] { remote::Wsocket(*w); });
  // Three tries after the first have failed: said once, not listening.
  EXPECT_TRUE(PollFor([&] { return remote::serverTuning.listenRetries >= 3; }, 10000));
  EXPECT_EQ(remote::serverTuning.listeningPort, 0);
  // The error is logged once for the whole run of failures, not once per retry.
  EXPECT_EQ(platform::CapturedCount(platform::LogKind::Error, "not available yet"), 1u);
  close(holder);
  // After the holder closes, a later retry binds and listeningPort becomes exactly the configured
  // port.
  EXPECT_TRUE(PollFor([&] { return remote::serverTuning.listeningPort == w->wsPort; }, 10000));
  int fd = wstest::Connect(w->wsPort);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  w->running = 0;
  server.join();
  // serverTuning is shared by every test in the process, so the retry interval is set to 1000
  // again before the next test runs.
  remote::serverTuning.listenRetryMs = 1000;
}

TEST(Server, RequestWithoutEveryHeaderIsNotAnswered) {
  ServerFixture s;
  int fd = wstest::Connect(s.port);
  // The extra "Upgrade" argument yields the incomplete request; it must get no 101 reply and be
  // closed, and ExpectServed then shows a complete request is still accepted.
  ASSERT_TRUE(wstest::SendAll(fd, wstest::Request("dGhlIHNhbXBsZSBub25jZQ==", "Upgrade")));
  std::string answer = wstest::ReadResponse(fd);
  EXPECT_EQ(answer.find("101"), std::string::npos);
  EXPECT_TRUE(wstest::WaitClosed(fd));
  close(fd);
  s.ExpectServed();
}

TEST(Server, CatTextGoesToTheCatPortByteForByte) {
  ServerFixture s;
  int p[2];
  // The pipe is non-blocking, so the final read returns -1 at once when nothing more was written
  // instead of hanging.
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  s.w->catFD = p[1];
  int fd = s.GoodClient();
  ASSERT_TRUE(s.Active());
  // The "CA" code is stripped: only the three bytes after it must reach catFD.
  ASSERT_TRUE(wstest::SendAll(fd, wstest::BinaryFrame("CAIF;")));
  char b[64];
  ssize_t n = 0;
  ASSERT_TRUE(PollFor([&] { return (n = read(p[0], b, sizeof b)) > 0; }));
  EXPECT_EQ(std::string(b, n), "IF;");
  // Nothing more follows: a keyword after it proves the frame was handled whole.
  ASSERT_TRUE(wstest::SendAll(fd, wstest::BinaryFrame("STTARQFD7")));
  // divide reaching 7 shows the second frame was processed, so any stray bytes from the first
  // frame would already be in the pipe.
  ASSERT_TRUE(PollFor([&] { return s.w->divide == 7; }));
  EXPECT_EQ(read(p[0], b, sizeof b), -1);
  close(fd);
  close(p[0]);
  close(p[1]);
}

// 127 and 129 sit on either side of 128, and 2 is a short length sent in extended form; only
// exactly 128 keeps the connection and lets the keyword that follows set divide to 9.
TEST(Server, ExtendedTextFrameClosesUnlessItsLengthIs128) {
  for (int len : {127, 128, 129, 2}) {
    // A new server for each length, because the refused lengths end the connection.
    ServerFixture s;
    int fd = s.GoodClient();
    ASSERT_TRUE(s.Active());
    ASSERT_TRUE(wstest::SendAll(fd, wstest::ExtendedFrame(0x81, std::string(len, 't'))));
    ASSERT_TRUE(wstest::SendAll(fd, wstest::BinaryFrame("STTARQFD9")));
    if (len == 128) {
      EXPECT_TRUE(PollFor([&] { return s.w->divide == 9; })) << len;
      EXPECT_EQ(s.w->wsActive, 1);
    } else {
      EXPECT_TRUE(wstest::WaitClosed(fd)) << len;
      EXPECT_NE(s.w->divide, 9) << len;
    }
    close(fd);
  }
}

// A factory reset sets the shared values back to their start while a client is
// connected: the session goes on.
TEST(Server, SessionKeepsItsSocketThroughAFactoryReset) {
  ServerFixture s;
  int fd = s.GoodClient();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(s.Active());
  // InitGlobalVar resets the shared values on the live Works; the test requires that the status
  // frame sent afterwards still reaches this client and that wsActive stays 1.
  InitGlobalVar(*s.w);
  const std::string status(58, 'R');
  remote::sendWebSockStatusFrame(*s.w, status.data(), 58);
  std::string got;
  ASSERT_TRUE(wstest::ReadFrame(fd, &got, 3000)) << "the client hears nothing after the reset";
  EXPECT_EQ(got, "ST" + status);
  EXPECT_EQ(s.w->wsActive, 1);
  close(fd);
}

// The hooks are captureless lambdas, so the counters they update live at namespace or static
// scope.
std::atomic<int> stored{0};

TEST(Server, ClientAudioOnlyWhileTheTransceiverTransmits) {
  static std::atomic<int> transmit{0};
  stored = 0;
  RemoteHooks hooks;
  hooks.PlaybackReady = [](Works&) { return true; };
  // TrxTransmit reads the static flag, so the test switches transmission on and off without
  // touching the server.
  hooks.TrxTransmit = [](Works&) { return transmit.load(); };
  hooks.PlaybackStore = [](Works&, const uint8_t*, int n) { stored += n; };
  ServerFixture s(10000, false, hooks);
  s.w->setup->set(setuppos::EnableWrite, '1');
  int fd = s.GoodClient();
  ASSERT_TRUE(s.Active());
  // The payload is the code "SO", a big-endian 32-bit count of 8, then the 8 audio bytes; the
  // explicit length 6 keeps the zero bytes of the count.
  std::string so = std::string("SO\0\0\0\x08", 6) + "12345678";
  ASSERT_TRUE(wstest::SendAll(fd, wstest::ExtendedFrame(0x82, so)));
  ASSERT_TRUE(wstest::SendAll(fd, wstest::BinaryFrame("STTARQFD3")));
  // The keyword frame acts as a barrier: once divide is 3 the earlier audio frame has been
  // handled, so stored being 0 means it was dropped and is not still pending.
  ASSERT_TRUE(PollFor([&] { return s.w->divide == 3; }));
  EXPECT_EQ(stored, 0);  // read and dropped, connection kept
  transmit = 1;
  ASSERT_TRUE(wstest::SendAll(fd, wstest::ExtendedFrame(0x82, so)));
  EXPECT_TRUE(PollFor([&] { return stored == 8; }));
  close(fd);
}

// The reference client's tone comes in chunks of the amplifier's size: by default the
// setup's default chunk time, else the one it is given.
TEST(Server, ReferenceClientSendsChunksOfTheChunkTime) {
  // size carries the expected chunk size into the captureless store hook; wrong counts every chunk
  // of any other size.
  static std::atomic<int> chunks{0}, wrong{0}, size{0};
  RemoteHooks hooks;
  hooks.PlaybackReady = [](Works&) { return true; };
  hooks.TrxTransmit = [](Works&) { return 1; };
  hooks.PlaybackStore = [](Works&, const uint8_t*, int n) {
    ++chunks;
    if (n != size) ++wrong;
  };
  struct Case {
    const char* args;
    int bytes;
  } cases[] = {{"", 480 * 4}, {"--chunk-ms 5", 240 * 4}};
  for (const Case& c : cases) {
    chunks = 0;
    wrong = 0;
    size = c.bytes;
    ServerFixture s(10000, false, hooks);
    s.w->setup->set(setuppos::EnableWrite, '1');
    // The client runs as a separate program, prefixed by the emulator when one is configured; its
    // output is discarded and only its exit status is checked.
    const std::string emulator = PAXION_TARGET_EMULATOR;
    const std::string cmd = (emulator.empty() ? "" : emulator + " ") + PAXION_REMOTE_CLIENT + " --port " + std::to_string(s.port) +
                            " --seconds 1 --tone 700 " + c.args + " >/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    // One second of tone must give more than 20 chunks, and none of them may differ from the
    // expected size.
    EXPECT_GT(chunks.load(), 20) << c.args;
    EXPECT_EQ(wrong.load(), 0) << c.args << ": chunks of another size than " << c.bytes << " bytes";
  }
}

// The "SO" frame's own byte count against what the frame carries: a count beyond the
// frame is refused (nothing stored, the connection kept), a shorter one takes that many.
TEST(Server, ClientAudioTakesNoMoreThanItsFrameCarries) {
  // These statics hide the namespace-scope stored; here stored keeps the size of the last call,
  // not a sum.
  static std::atomic<int> stored{0}, calls{0};
  RemoteHooks hooks;
  hooks.PlaybackReady = [](Works&) { return true; };
  hooks.TrxTransmit = [](Works&) { return 1; };
  hooks.PlaybackStore = [](Works&, const uint8_t*, int n) {
    stored = n;
    ++calls;
  };
  ServerFixture s(10000, false, hooks);
  s.w->setup->set(setuppos::EnableWrite, '1');
  int fd = s.GoodClient();
  ASSERT_TRUE(s.Active());
  struct Case {
    uint32_t announced;
    int stored;  // -1: refused
  } cases[] = {{100, -1}, {9, -1}, {0xFFFFFFFF, -1}, {8, 8}, {5, 5}};
  int divide = 10;
  for (const Case& c : cases) {
    calls = 0;
    std::string so = "SO";
    // The count is written high byte first: 9 becomes the bytes 00 00 00 09.
    for (int sh = 24; sh >= 0; sh -= 8) so += static_cast<char>((c.announced >> sh) & 0xFF);
    so += "12345678";
    ASSERT_TRUE(wstest::SendAll(fd, wstest::ExtendedFrame(0x82, so)));
    // Each case uses a new divider (11, 12, ...), so the poll below confirms that this case's
    // audio frame was handled before calls is checked.
    ASSERT_TRUE(wstest::SendAll(fd, wstest::BinaryFrame("STTARQFD" + std::to_string(++divide))));
    ASSERT_TRUE(PollFor([&] { return s.w->divide == divide; })) << c.announced;
    if (c.stored < 0) {
      EXPECT_EQ(calls, 0) << c.announced;
    } else {
      EXPECT_EQ(calls, 1) << c.announced;
      EXPECT_EQ(stored, c.stored) << c.announced;
    }
  }
  EXPECT_EQ(s.w->wsActive, 1);
  close(fd);
}

// How the client's bytes are cut into reads does not matter: the request, the phrase
// and a first message in one segment, and frames arriving a few bytes at a time.
TEST(Server, FramesWhateverTheReadsTheyArriveIn) {
  static std::atomic<int> stored{0};
  RemoteHooks hooks;
  hooks.PlaybackReady = [](Works&) { return true; };
  hooks.TrxTransmit = [](Works&) { return 1; };
  hooks.PlaybackStore = [](Works&, const uint8_t*, int n) { stored += n; };
  ServerFixture s(10000, false, hooks);
  s.w->setup->set(setuppos::EnableWrite, '1');
  // One segment: request, phrase, keyword.
  int fd = wstest::Connect(s.port);
  ASSERT_GE(fd, 0);
  // Request, phrase and keyword go out in one send, so the server must keep the bytes after the
  // request's end and handle them once the handshake is done.
  ASSERT_TRUE(wstest::SendAll(fd, wstest::Request("dGhlIHNhbXBsZSBub25jZQ==") + wstest::TextFrame("quenderolima") +
                                      wstest::BinaryFrame("STTARQFD6")));
  EXPECT_NE(wstest::ReadResponse(fd).find("101 Switching"), std::string::npos);
  ASSERT_TRUE(PollFor([&] { return s.w->divide == 6; }));
  EXPECT_EQ(s.w->wsActive, 1);
  // Split reads: an audio chunk of 1920 bytes and a keyword, cut at several places.
  int nodelay = 1;
  // TCP_NODELAY sends each small piece as soon as it is written rather than merging it with the
  // next one, so the server really sees split reads.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
  // The count bytes 0x07 0x80 are 7 * 256 + 128 = 1920, the size of the payload that follows.
  std::string so = std::string("SO\0\0\x07\x80", 6) + std::string(1920, 'a');
  const std::string frames = wstest::ExtendedFrame(0x82, so) + wstest::BinaryFrame("STTARQFD7");
  for (size_t cut : {1u, 3u, 5u, 1000u, 1929u}) {
    stored = 0;
    // divide is set back to 1 so that the poll for 7 waits for this round's keyword.
    s.w->divide = 1;
    for (size_t at = 0; at < frames.size(); at += cut) {
      ASSERT_TRUE(wstest::SendAll(fd, frames.substr(at, cut)));
      // Pauses near the first and last 12 bytes keep the frame headers and tail in separate reads
      // instead of letting them merge.
      if (at < 12 || frames.size() - at < 12) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(PollFor([&] { return s.w->divide == 7; })) << "cut " << cut;
    EXPECT_EQ(stored, 1920) << "cut " << cut;
  }
  EXPECT_EQ(s.w->wsActive, 1);
  close(fd);
}

TEST(Server, BinaryMessageBeforeThePhraseCloses) {
  ServerFixture s;
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  s.w->catFD = p[1];
  int fd = wstest::Connect(s.port);
  ASSERT_TRUE(wstest::SendAll(fd, wstest::Request("dGhlIHNhbXBsZSBub25jZQ==")));
  ASSERT_NE(wstest::ReadResponse(fd).find("101"), std::string::npos);
  ASSERT_TRUE(wstest::SendAll(fd, wstest::BinaryFrame("CATX1;")));
  EXPECT_TRUE(wstest::WaitClosed(fd));
  char b[16];
  // Nothing may reach the CAT pipe: the binary frame came before any phrase, so a read on the
  // non-blocking pipe returns -1.
  EXPECT_EQ(read(p[0], b, sizeof b), -1);
  close(fd);
  close(p[0]);
  close(p[1]);
}

// dispStat is called directly, with no server; both switches are reset to '-' before each case, so
// an expected '-' shows the command left that switch alone.
TEST(Keywords, SpectrumSourceWidthAndDivider) {
  TestWorks w;
  struct Case {
    const char* cmd;
    int divideBefore;
    int divideAfter;
    char sw47, sw48;  // expected switch positions ('-' = untouched)
  };
  const Case cases[] = {
      {"TARQFD25", 4, 25, '-', '-'},
      {"TARQFD0", 4, 4, '-', '-'},     // refused: a divider below 1 stops the spectrum
      {"TARQFDx", 4, 4, '-', '-'},
      {"TARQFT01", 1, 2, '1', '0'},
      {"TARQFT01", 5, 5, '1', '0'},
      {"TARQFT02", 0, 2, '1', '1'},
      {"TARQFT00", 3, 3, '0', '-'},
      {"TARQTU2", 3, 3, '-', '-'},
  };
  for (const Case& c : cases) {
    w->setup->set(setuppos::SpectrumSwitch, '-');
    w->setup->set(setuppos::Enable1600, '-');
    w->divide = c.divideBefore;
    remote::dispStat(*w, c.cmd);
    EXPECT_EQ(w->divide, c.divideAfter) << c.cmd;
    EXPECT_EQ(w->setup->at(setuppos::SpectrumSwitch), c.sw47) << c.cmd;
    EXPECT_EQ(w->setup->at(setuppos::Enable1600), c.sw48) << c.cmd;
  }
}

TEST(Keywords, RebootPostsThePanelCommandThenRunsReboot) {
  TestWorks w;
  auto sim = std::make_shared<platform::SimulatedRunner>();
  // The simulated runner counts the reboot instead of performing it, and tarqRbDelayMs 0 removes
  // the wait before it.
  platform::SetRunner(sim);
  remote::serverTuning.tarqRbDelayMs = 0;
  remote::dispStat(*w, "TARQRB");
  // The panel command must already be pending in tinyPending when the reboot has run.
  EXPECT_EQ(w->tinyPending.pending(), 197);
  EXPECT_EQ(sim->Reboots(), 1);
}

}  // namespace
