// Hostile and broken clients on the loopback address. After each one a well-behaved
// client is served, no descriptor is left open, and the status sender (the timer
// loop's stand-in) kept running throughout.
#include <fcntl.h>
#include <unistd.h>

#include "platform/log.h"
#include "server_fixture.h"

namespace {

struct Abuse : ::testing::Test {
  void SetUp() override { platform::SetSyslogEnabled(false); platform::SetTraceEnabled(false); }
  void TearDown() override { platform::SetTraceEnabled(true); }

  // Runs the abuse with the server up, then checks the aftermath.
  void Check(int deadlineMs, const std::function<void(ServerFixture&)>& abuse) {
    ServerFixture s(deadlineMs, true);
    const int baseline = wstest::OpenDescriptors();
    abuse(s);
    EXPECT_TRUE(PollFor([&] { return s.w->clientSocket == -1; }));
    EXPECT_TRUE(PollFor([&] { return wstest::OpenDescriptors() == baseline; }))
        << wstest::OpenDescriptors() << " open, " << baseline << " before";
    s.ExpectServed();
    EXPECT_TRUE(PollFor([&] { return wstest::OpenDescriptors() == baseline; }));
    const long t = s.ticks;
    EXPECT_TRUE(PollFor([&] { return s.ticks > t + 20; })) << "the status sender stopped";
  }
};

TEST_F(Abuse, IdleConnectionIsClosedAtTheDeadline) {
  Check(300, [](ServerFixture& s) {
    int fd = wstest::Connect(s.port);
    EXPECT_TRUE(wstest::WaitClosed(fd));
    close(fd);
  });
}

TEST_F(Abuse, ConnectionWithoutThePhraseIsClosedAtTheDeadline) {
  Check(300, [](ServerFixture& s) {
    int fd = wstest::Connect(s.port);
    wstest::SendAll(fd, wstest::Request("dGhlIHNhbXBsZSBub25jZQ=="));
    EXPECT_TRUE(wstest::WaitClosed(fd));
    EXPECT_EQ(s.w->wsActive, 0);
    close(fd);
  });
}

TEST_F(Abuse, SlowHandshakeOneByteASecond) {
  Check(2500, [](ServerFixture& s) {
    int fd = wstest::Connect(s.port);
    const std::string req = wstest::Request("dGhlIHNhbXBsZSBub25jZQ==");
    bool closed = false;
    for (size_t i = 0; i < req.size() && !closed; ++i) {
      if (!wstest::SendAll(fd, req.substr(i, 1))) break;
      closed = wstest::WaitClosed(fd, 1000);
    }
    EXPECT_TRUE(closed);
    close(fd);
  });
}

TEST_F(Abuse, LongHeaders) {
  Check(10000, [](ServerFixture& s) {
    // A 5000-byte header among the right ones is skipped; the request completes.
    int fd = wstest::Connect(s.port);
    std::string req = wstest::Request("dGhlIHNhbXBsZSBub25jZQ==");
    req.insert(req.find("Host:"), "X-Long: " + std::string(5000, 'h') + "\r\n");
    wstest::SendAll(fd, req);
    EXPECT_NE(wstest::ReadResponse(fd).find("101 Switching"), std::string::npos);
    close(fd);
    // Endless header lines are cut off.
    fd = wstest::Connect(s.port);
    wstest::SendAll(fd, "GET / HTTP/1.1\r\n");
    for (int i = 0; i < 10 && wstest::SendAll(fd, "X-Pad: " + std::string(4990, 'p') + "\r\n"); ++i) {
    }
    EXPECT_TRUE(wstest::WaitClosed(fd));
    close(fd);
  });
}

TEST_F(Abuse, WrongPhrase) {
  Check(10000, [](ServerFixture& s) {
    for (const char* p : {"quenderolimA", "", "quenderolima-and-more"}) {
      int fd = s.GoodClient(p);
      EXPECT_TRUE(wstest::WaitClosed(fd)) << p;
      close(fd);
    }
  });
}

TEST_F(Abuse, BadFrames) {
  struct Case {
    std::string frame;
    bool closes;
  };
  const Case cases[] = {
      {std::string("\x81\x7f\x00\x00\x00\x0a", 6) + std::string(8, 'x'), true},   // 127, text: wrong length
      {std::string("\x82\x7f\x00\x00\x00\x0a", 6) + std::string(8, 'x'), false},  // 127, binary: wrong type
      {std::string("\x82\xff\x00\x00\x00\x0a", 6) + std::string(8, 'x'), false},
      {std::string("\x82\x7e\x08\x00", 4) + std::string(2048, 'x'), false},     // 2048 bytes: taken whole
      {std::string("\x82\x7f\x7f\xff\xff\xff", 6), true},
      {std::string("\x82\x00\x00\x00", 4), true},                                 // shorter than its code
      {std::string("\x83\x05xxxxxxxxx", 11), false},                               // unknown frame type
      {std::string("\x82\x03ZZZ", 5), false},                                     // unknown code
  };
  Check(10000, [&](ServerFixture& s) {
    for (const Case& c : cases) {
      int fd = s.GoodClient();
      ASSERT_TRUE(s.Active());
      wstest::SendAll(fd, c.frame);
      // A keyword after the bad frame shows whether the connection still takes frames.
      s.w->divide = 1;
      wstest::SendAll(fd, wstest::BinaryFrame("STTARQFD5"));
      if (c.closes) {
        EXPECT_TRUE(wstest::WaitClosed(fd)) << testing::PrintToString(c.frame);
      } else {
        EXPECT_TRUE(PollFor([&] { return s.w->divide == 5; })) << testing::PrintToString(c.frame);
      }
      close(fd);
      ASSERT_TRUE(PollFor([&] { return s.w->clientSocket == -1; }));
    }
  });
}

TEST_F(Abuse, ThousandConnectDisconnectCycles) {
  Check(10000, [](ServerFixture& s) {
    // Paced by the server's own "TCP closed": with a backlog of one, a client
    // running ahead would only wait for the kernel's connect retry.
    platform::StartCapture();
    for (int i = 0; i < 1000; ++i) {
      int fd = wstest::Connect(s.port);
      ASSERT_GE(fd, 0) << i;
      if (i % 3 == 1) wstest::SendAll(fd, "GET / HT");  // gone in the middle of the request
      close(fd);
      ASSERT_TRUE(PollFor([&] { return platform::CapturedCount(platform::LogKind::Info, "TCP closed") ==
                                       static_cast<size_t>(i + 1); }))
          << i;
    }
    platform::StopCapture();
  });
}

TEST_F(Abuse, ClientThatStopsReadingIsDropped) {
  Check(10000, [](ServerFixture& s) {
    int fd = wstest::Connect(s.port);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    wstest::SendAll(fd, wstest::Request("dGhlIHNhbXBsZSBub25jZQ=="));
    wstest::ReadResponse(fd);
    wstest::SendAll(fd, wstest::TextFrame("quenderolima"));
    ASSERT_TRUE(s.Active());
    // Never read again; spectrum frames fill the socket faster than the status alone.
    std::vector<char> spectrum(1706, 7);
    EXPECT_TRUE(PollFor([&] {
      for (int i = 0; i < 200 && s.w->wsActive; ++i) remote::sendWebSockSerSpectrFrame(*s.w, spectrum.data(), 1706);
      return s.w->wsActive == 0;
    }, 60000));
    close(fd);
  });
}

}  // namespace
