// The frames the program sends to the remote client, byte by byte, through a socket
// pair standing in for the client connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "platform/log.h"
#include "remote/ws_send.h"
#include "support/works_fixture.h"

namespace {

struct Link {
  Link() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    w->clientSocket = sv[0];
    w->wsActive = 1;
  }
  ~Link() {
    close(sv[0]);
    close(sv[1]);
  }
  // Everything written so far (the writer side is non-blocking: all of it is there).
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> out;
    uint8_t b[4096];
    while (true) {
      pollfd p{sv[1], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t r = read(sv[1], b, sizeof b);
      if (r <= 0) break;
      out.insert(out.end(), b, b + r);
    }
    return out;
  }
  TestWorks w;
  int sv[2];
};

uint32_t BE32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

TEST(Senders, ShortFramesCarryHeaderCodeAndDataUnchanged) {
  struct Case {
    void (*send)(Works&, const char*, int);
    const char* code;
    std::string data;
  };
  const std::string status(58, 'x');
  const Case cases[] = {
      {remote::sendWebSockStatusFrame, "ST", status},
      {remote::sendWebSockSerParFrame, "PA", std::string("\x00\x01\xff parameters", 14)},
      {remote::sendWebSockCatFrame, "CA", "FA00014070000;"},
  };
  for (const Case& c : cases) {
    Link l;
    c.send(*l.w, c.data.data(), static_cast<int>(c.data.size()));
    std::vector<uint8_t> got = l.Drain();
    ASSERT_EQ(got.size(), c.data.size() + 4) << c.code;
    EXPECT_EQ(got[0], 0x82);
    EXPECT_EQ(got[1], c.data.size() + 2);
    EXPECT_EQ(std::string(got.begin() + 2, got.begin() + 4), c.code);
    EXPECT_EQ(std::string(got.begin() + 4, got.end()), c.data) << c.code;
  }
  // The 58-byte status text: a 62-byte frame with length byte 60.
  Link l;
  remote::sendWebSockStatusFrame(*l.w, status.data(), 58);
  auto got = l.Drain();
  EXPECT_EQ(got.size(), 62u);
  EXPECT_EQ(got[1], 60);
}

TEST(Senders, CatReplyLongerThanAShortFrameGoesOutInPieces) {
  Link l;
  std::string reply(200, 'A');
  reply.back() = ';';
  remote::sendWebSockCatFrame(*l.w, reply.data(), 200);
  auto got = l.Drain();
  ASSERT_EQ(got.size(), 4u + 123 + 4 + 77);
  EXPECT_EQ(got[1], 125);
  EXPECT_EQ(got[127], 0x82);
  EXPECT_EQ(got[128], 79);
  EXPECT_EQ(std::string(got.begin() + 129, got.begin() + 131), "CA");
  EXPECT_EQ(got.back(), ';');
}

TEST(Senders, SpectrumGoesOutIn526ByteChunksWithTotalAndOffset) {
  for (int total : {854, 1024, 1000, 1706}) {
    Link l;
    std::vector<char> data(total);
    for (int i = 0; i < total; ++i) data[i] = static_cast<char>(i * 7 + 3);
    remote::sendWebSockSerSpectrFrame(*l.w, data.data(), total);
    auto got = l.Drain();
    const int chunks = (total + 511) / 512;
    ASSERT_EQ(got.size(), static_cast<size_t>(chunks) * 526) << total;
    for (int k = 0; k < chunks; ++k) {
      const uint8_t* f = got.data() + k * 526;
      EXPECT_EQ(f[0], 0x82);
      EXPECT_EQ(f[1], 0x7E);
      EXPECT_EQ((f[2] << 8) | f[3], 522);
      EXPECT_EQ(f[4], 'S');
      EXPECT_EQ(f[5], 'P');
      EXPECT_EQ(BE32(f + 6), static_cast<uint32_t>(total));
      EXPECT_EQ(BE32(f + 10), static_cast<uint32_t>(k * 512));
      const int n = std::min(512, total - k * 512);
      EXPECT_EQ(0, memcmp(f + 14, data.data() + k * 512, n)) << total << " chunk " << k;
      for (int i = n; i < 512; ++i) ASSERT_EQ(f[14 + i], 0) << "padding " << total;
    }
  }
}

TEST(Senders, AudioFrameCarriesItsLength) {
  Link l;
  std::vector<uint8_t> packet(960);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i);
  remote::sendWebSockAudioFrame(*l.w, packet.data(), 960);
  auto got = l.Drain();
  ASSERT_EQ(got.size(), 970u);
  EXPECT_EQ(got[0], 0x82);
  EXPECT_EQ(got[1], 0x7E);
  EXPECT_EQ((got[2] << 8) | got[3], 966);
  EXPECT_EQ(got[4], 'S');
  EXPECT_EQ(got[5], 'O');
  EXPECT_EQ(BE32(&got[6]), 960u);
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), got.begin() + 10));
}

TEST(Senders, WithoutAnActiveClientNothingIsWrittenAndNoLockTaken) {
  Link l;
  l.w->wsActive = 0;
  std::lock_guard held(l.w.wsMut);  // a sender that took the lock would never return
  auto done = std::async(std::launch::async, [&] {
    std::string s(58, 's');
    remote::sendWebSockStatusFrame(*l.w, s.data(), 58);
    remote::sendWebSockCatFrame(*l.w, "IF;", 3);
    remote::sendWebSockSerParFrame(*l.w, "p", 1);
    remote::sendWebSockSerSpectrFrame(*l.w, s.data(), 58);
    remote::sendWebSockAudioFrame(*l.w, reinterpret_cast<const uint8_t*>(s.data()), 58);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(l.Drain().empty());
}

TEST(Senders, AClientThatStopsReadingIsDroppedInsteadOfBlockingTheSender) {
  Link l;
  int small = 4096;
  setsockopt(l.sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(l.sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<char> spectrum(1706, 1);
  auto done = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10000 && l.w->wsActive; ++i) remote::sendWebSockSerSpectrFrame(*l.w, spectrum.data(), 1706);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(l.w->wsActive, 0);
  // The socket was shut down: the client side sees the end once it reads again.
  char b[65536];
  ssize_t r;
  while ((r = read(l.sv[1], b, sizeof b)) > 0) {
  }
  EXPECT_EQ(r, 0);
}

// A client that reads slower than the audio stream, though never stalled for a whole
// send deadline, keeps its socket full and the audio sender inside the lock: it is
// dropped once its backlog has persisted. One that keeps up is kept.
TEST(Senders, AClientWhoseBacklogPersistsIsDroppedAndOneThatKeepsUpIsKept) {
  struct Saved {
    int deadline = remote::sendDeadlineMs, drop = remote::backlogDropMs;
    ~Saved() {
      remote::sendDeadlineMs = deadline;
      remote::backlogDropMs = drop;
    }
  } saved;
  remote::sendDeadlineMs = 10000;  // slow, not stalled: the send deadline never ends it
  remote::backlogDropMs = 1500;
  for (bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "slow reader" : "reader that keeps up");
    platform::StartCapture();
    Link l;
    int small = 8192;
    setsockopt(l.sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(l.sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::atomic<bool> stop{false};
    // The client reads 256 bytes every 5 ms (a quarter of the stream) or all it can.
    auto reader = std::async(std::launch::async, [&] {
      uint8_t b[8192];
      while (!stop) {
        pollfd p{l.sv[1], POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        if (read(l.sv[1], b, slow ? 256 : sizeof b) <= 0) return;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    // The capture side: a 1920-byte chunk every 10 ms, for at most 60 s.
    std::vector<uint8_t> chunk(1920, 0x33);
    int frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (l.w->wsActive && frames < 300 && std::chrono::steady_clock::now() < end) {
      remote::sendWebSockAudioFrame(*l.w, chunk.data(), 1920);
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    reader.wait();
    platform::StopCapture();
    const bool dropped = platform::Captured(platform::LogKind::Error, "remote client dropped: client reads too slowly");
    EXPECT_EQ(dropped, slow);
    EXPECT_EQ(l.w->wsActive == 0, slow);
    EXPECT_FALSE(platform::Captured(platform::LogKind::Error, "client does not read"));
    platform::ClearCapture();
  }
}

}  // namespace
