/*
 * Gives the tests a WebSocket client over raw sockets. Connect opens a loopback TCP connection.
 * SendAll writes the Request handshake, then frames built by TextFrame, BinaryFrame or
 * ExtendedFrame. ReadResponse, ReadFrame and WaitClosed read the server's side, and each gives up
 * when its poll timeout or deadline passes. OpenDescriptors counts the process's open descriptors.
 */
#pragma once
// A small client of the remote dialect for the tests, written from the wire format:
// raw sockets, nothing shared with the server's code.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace wstest {

inline int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Loopback only. When nothing listens on the port, the socket is closed and -1 is returned.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. The loop
    // resends the rest after a partial write.
    ssize_t r = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// The default Connection value lists keep-alive before Upgrade, so the server has to find the
// token inside a list. A test may pass another value.
inline std::string Request(const std::string& key, const std::string& connection = "keep-alive, Upgrade") {
  return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Key: " +
         key + "\r\nConnection: " + connection + "\r\nUpgrade: websocket\r\n\r\n";
}

// Reads until the blank line ending the server's answer (or timeout / close).
inline std::string ReadResponse(int fd, int timeoutMs = 20000) {
  std::string r;
  char c;
  while (r.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    // It reads one byte per recv so that nothing after the blank line, such as a first frame, is
    // taken from the socket.
    if (recv(fd, &c, 1, 0) != 1) break;
    r += c;
  }
  return r;
}

inline std::string TextFrame(const std::string& text, const uint8_t key[4]) {
  std::string f;
  f += '\x81';
  f += static_cast<char>(text.size());
  f.append(reinterpret_cast<const char*>(key), 4);
  // Each payload byte is XORed with key byte i % 4. For example, 'a' (0x61) at i = 0 becomes 0x61
  // ^ 0x37 = 0x56.
  for (size_t i = 0; i < text.size(); ++i) f += static_cast<char>(text[i] ^ key[i % 4]);
  return f;
}
inline std::string TextFrame(const std::string& text) {
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  return TextFrame(text, key);
}
inline std::string BinaryFrame(const std::string& payload) {
  return std::string("\x82", 1) + static_cast<char>(payload.size()) + payload;
}
inline std::string ExtendedFrame(uint8_t op, const std::string& payload) {
  std::string f;
  f += static_cast<char>(op);
  // A length byte of 126 announces a 16-bit big-endian length. For example, 300 bytes is sent as
  // 0x01 0x2c. The opcode byte is used as given, so the caller supplies the FIN bit.
  f += '\x7e';
  f += static_cast<char>(payload.size() >> 8);
  f += static_cast<char>(payload.size() & 0xff);
  return f + payload;
}

// True once the server closed the connection (reading whatever it still sends).
inline bool WaitClosed(int fd, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char b[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Short 100 ms polls let the overall deadline be checked. Any data is thrown away until recv
    // reports close or error.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t r = recv(fd, b, sizeof b, 0);
    if (r <= 0) return true;
  }
  return false;
}

// Reads one server frame (unmasked, short or 16-bit length). Returns the payload.
inline bool ReadFrame(int fd, std::string* payload, int timeoutMs = 20000) {
  auto readN = [&](char* into, size_t n) {
    size_t got = 0;
    while (got < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t r = recv(fd, into + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  };
  unsigned char h[4];
  if (!readN(reinterpret_cast<char*>(h), 2)) return false;
  size_t len = h[1] & 0x7f;
  if (h[1] & 0x80) return false;  // server frames are never masked
  if (len == 126) {
    if (!readN(reinterpret_cast<char*>(h + 2), 2)) return false;
    len = (h[2] << 8) | h[3];
  }
  payload->assign(len, '\0');
  return readN(payload->data(), len);
}

inline int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory itself
}

}  // namespace wstest
