/*
 * Talks to a loopback server over plain sockets. The free functions make one-shot HTTP requests,
 * each on its own connection, and read the whole answer; WsClient keeps one upgraded connection,
 * writes masked frames and buffers received bytes in pending, from which Next cuts one frame at a
 * time. Every wait polls in short steps against a deadline, so a silent server ends a test instead
 * of hanging it.
 */
#pragma once
// A raw-socket HTTP and WebSocket client just big enough for the web panel's tests and
// benchmark: requests written by hand, server frames read whole, client frames masked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace webclient {

template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The predicate is tried once more after the deadline, so a condition met during the last sleep
  // still counts.
  return pred();
}

inline int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads until the peer closes or timeoutMs passes.
inline std::string ReadAll(int fd, int timeoutMs = 20000) {
  std::string out;
  char b[4096];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms poll keeps the deadline checked even when nothing arrives; recv then returns 0
    // once the peer closes.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    out.append(b, static_cast<size_t>(n));
  }
  return out;
}

inline std::string Http(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return "";
  SendAll(fd, request);
  std::string r = ReadAll(fd);
  close(fd);
  return r;
}

inline std::string Get(int port, const std::string& path, const std::string& cookie = "") {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!cookie.empty()) req += "Cookie: paxion_session=" + cookie + "\r\n";
  // The request asks the server to close the connection after its answer, so ReadAll can return at
  // once instead of waiting out its timeout.
  return Http(port, req + "Connection: close\r\n\r\n");
}

inline std::string PostLogin(int port, const std::string& body) {
  return Http(port, "POST /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

inline int Status(const std::string& response) {
  int code = 0;
  sscanf(response.c_str(), "HTTP/1.1 %d", &code);
  return code;
}

// A WebSocket client just big enough for these tests.
struct WsClient {
  int fd = -1;
  int status = 0;
  std::string pending;
  ~WsClient() {
    if (fd >= 0) close(fd);
  }
  bool Open(int port, const std::string& cookie = "", const std::string& origin = "", const std::string& path = "/ws") {
    fd = Connect(port);
    if (fd < 0) return false;
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: paxion-panel\r\n";
    if (!cookie.empty()) req += "Cookie: paxion_session=" + cookie + "\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    SendAll(fd, req + "\r\n");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pending.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[4096];
      ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0) break;
      pending.append(b, static_cast<size_t>(n));
    }
    status = Status(pending);
    size_t e = pending.find("\r\n\r\n");
    // Bytes read past the blank line are already frame data and stay in pending for Next.
    pending = e == std::string::npos ? "" : pending.substr(e + 4);
    return status == 101;
  }
  void Send(const std::string& payload, uint8_t opcode = 1, bool fin = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
      // Payloads under 126 bytes fit in the seven-bit length, with the high bit marking the frame
      // as masked; longer ones use the 126 marker and a big-endian 16-bit length.
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    }
    // Client frames must be masked: payload byte i is XORed with byte i % 4 of this fixed
    // four-byte key.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    SendAll(fd, f);
  }
  // The next whole message: {opcode, payload}; nothing on timeout or close of the socket.
  std::optional<std::pair<int, std::string>> Next(int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (pending.size() >= 2) {
        const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
        // No mask key is read, as server frames carry none; for example header bytes 0x81 0x05
        // give opcode 1 with a five-byte payload starting at offset 2.
        size_t len = p[1] & 0x7F, at = 2;
        if (len == 126 && pending.size() >= 4) {
          len = (p[2] << 8) | p[3];
          at = 4;
        } else if (len == 127 && pending.size() >= 10) {
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
          at = 10;
        } else if (len >= 126) {
          // A 126 or 127 marker whose extended length bytes have not arrived yet leaves the frame
          // incomplete, so more data is read first.
          at = SIZE_MAX;
        }
        if (at != SIZE_MAX && pending.size() >= at + len) {
          // Only the low four bits of the first byte are kept, so a continuation frame comes back
          // by itself with opcode 0.
          std::pair<int, std::string> m{p[0] & 0x0F, pending.substr(at, len)};
          pending.erase(0, at + len);
          return m;
        }
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      pollfd pf{fd, POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      char b[65536];
      ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0) return std::nullopt;
      pending.append(b, static_cast<size_t>(n));
    }
  }
  // The next message of an opcode, skipping others.
  std::optional<std::string> NextOf(int opcode, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      auto m = Next(timeoutMs);
      if (!m) return std::nullopt;
      // Frames with other opcodes are dropped; a timeout or a closed socket ends the search with
      // nothing.
      if (m->first == opcode) return m->second;
    }
    return std::nullopt;
  }
};

}  // namespace webclient
