#pragma once
// The Wsocket thread on an ephemeral loopback port with short deadlines, and a
// stand-in for the timer loop that sends the status frame every few milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/setup.h"
#include "remote/remote_hooks.h"
#include "remote/ws_send.h"
#include "remote/ws_server.h"
#include "support/works_fixture.h"
#include "ws_test_client.h"

inline bool PollFor(const std::function<bool()>& cond, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

struct ServerFixture {
  // Hooks are set before the server thread starts (it reads them without a lock).
  explicit ServerFixture(int deadlineMs = 10000, bool ticker = false, RemoteHooks hooks = {}) {
    remote::serverTuning.startDelayMs = 0;
    remote::serverTuning.pollSliceMs = 20;
    remote::serverTuning.loopbackOnly = true;
    remote::serverTuning.handshakeDeadlineMs = deadlineMs;
    remote::serverTuning.tarqRbDelayMs = 0;
    remote::serverTuning.listeningPort = 0;
    remoteHooks = hooks;
    w->wsPort = 0;
    w->setup->set(setuppos::WebSocket, '1');
    w->accessPhrase.set("quenderolima");
    server = std::thread([this] { remote::Wsocket(*w); });
    EXPECT_TRUE(PollFor([] { return remote::serverTuning.listeningPort != 0; }));
    port = remote::serverTuning.listeningPort;
    if (ticker) {
      tick = std::thread([this] {
        const std::string status(58, 'S');
        while (!stopTick) {
          remote::sendWebSockStatusFrame(*w, status.data(), 58);
          ++ticks;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
  }
  ~ServerFixture() {
    stopTick = true;
    if (tick.joinable()) tick.join();
    w->running = 0;
    server.join();
    remoteHooks = RemoteHooks{};
  }

  // Connects, completes the handshake and gives the phrase; -1 on failure.
  int GoodClient(const std::string& phrase = "quenderolima") {
    int fd = wstest::Connect(port);
    if (fd < 0) return -1;
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    if (!wstest::SendAll(fd, wstest::Request(key)) ||
        wstest::ReadResponse(fd).find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n") ==
            std::string::npos ||
        !wstest::SendAll(fd, wstest::TextFrame(phrase))) {
      close(fd);
      return -1;
    }
    return fd;
  }
  bool Active() {
    return PollFor([this] { return w->wsActive == 1; });
  }
  // A well-behaved client is served: it becomes active and receives a status frame.
  void ExpectServed() {
    int fd = GoodClient();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Active());
    const std::string status(58, 'Q');
    std::string got;
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
      remote::sendWebSockStatusFrame(*w, status.data(), 58);
      ASSERT_TRUE(wstest::ReadFrame(fd, &got));
      seen = got.size() == 60 && got.compare(0, 2, "ST") == 0;
    }
    EXPECT_TRUE(seen);
    close(fd);
    EXPECT_TRUE(PollFor([this] { return w->clientSocket == -1; }));
  }

  TestWorks w;
  std::thread server, tick;
  std::atomic<bool> stopTick{false};
  std::atomic<long> ticks{0};
  int port = 0;
};
