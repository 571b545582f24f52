#include "remote/ws_send.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/works.h"
#include "platform/log.h"

using namespace platform;


namespace remote {

std::atomic<int> sendDeadlineMs{50};
std::atomic<int> backlogDropMs{3000};

namespace {

using Clock = std::chrono::steady_clock;

// Under wsMut: the socket whose backlog is being timed and since when it has stayed
// full (no value: it has room).
int g_backlogFd = -1;
std::optional<Clock::time_point> g_backlogSince;

// Under wsMut, before an audio frame: true when the client has kept its socket too full
// to take more (no room at all, or less than the kernel's writable mark) for longer
// than allowed. A client that keeps up leaves room between frames.
bool BacklogPersists(int fd) {
  if (fd != g_backlogFd) {
    g_backlogFd = fd;
    g_backlogSince.reset();
  }
  pollfd pfd{fd, POLLOUT, 0};
  if (poll(&pfd, 1, 0) != 0) {  // room, or an error the write will report
    g_backlogSince.reset();
    return false;
  }
  const auto now = Clock::now();
  if (!g_backlogSince) g_backlogSince = now;
  return now - *g_backlogSince > std::chrono::milliseconds(backlogDropMs.load(std::memory_order_relaxed));
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Takes wsMut; logs and returns an empty lock when it cannot be taken.
std::unique_lock<std::mutex> LockSocket(Works& w) {
  if (!w.wsMut) {
    LogError("mutex cannot be locked");
    return {};
  }
  return std::unique_lock<std::mutex>(*w.wsMut);
}

// Under wsMut: writes one whole frame or drops the client. Returns false when the
// connection is gone.
bool WriteFrameLocked(Works& w, const void* buf, size_t n) {
  int fd = w.clientSocket.load(std::memory_order_relaxed);
  if (!w.wsActive || fd <= 0) return false;
  long rc = SendBounded(fd, buf, n, sendDeadlineMs.load(std::memory_order_relaxed));
  if (rc == static_cast<long>(n)) return true;
  DropClientLocked(w, rc < 0 ? "write error" : "client does not read");
  return false;
}

void SendShort(Works& w, const char code[2], const char* data, int n) {
  if (!w.wsActive) return;
  if (n < 0 || (n > 0 && !data)) return;
  // Data longer than a short frame can carry goes out in pieces of the same code.
  int off = 0;
  do {
    int part = n - off > kShortMax ? kShortMax : n - off;
    usleep(10);  // lets a waiting audio frame take the lock first
    auto lock = LockSocket(w);
    if (!lock) return;
    uint8_t frame[4 + kShortMax];
    size_t len = BuildShortFrame(frame, code, data ? data + off : nullptr, part);
    if (!WriteFrameLocked(w, frame, len)) return;
    off += part;
  } while (off < n);
}

}  // namespace

size_t BuildShortFrame(uint8_t* out, const char code[2], const void* data, size_t n) {
  if (n > kShortMax) n = kShortMax;
  out[0] = 0x82;
  out[1] = static_cast<uint8_t>(2 + n);
  out[2] = static_cast<uint8_t>(code[0]);
  out[3] = static_cast<uint8_t>(code[1]);
  if (n) memcpy(out + 4, data, n);
  return 4 + n;
}

size_t BuildSpectrumFrame(uint8_t* out, const void* data, uint32_t total, uint32_t offset) {
  out[0] = 0x82;
  out[1] = 0x7E;
  out[2] = (kSpectrumFrame - 4) >> 8;
  out[3] = (kSpectrumFrame - 4) & 0xFF;
  out[4] = 'S';
  out[5] = 'P';
  PutBE32(out + 6, total);
  PutBE32(out + 10, offset);
  uint32_t have = offset < total ? total - offset : 0;
  if (have > kSpectrumChunk) have = kSpectrumChunk;
  if (have) memcpy(out + 14, static_cast<const uint8_t*>(data) + offset, have);
  memset(out + 14 + have, 0, kSpectrumChunk - have);
  return kSpectrumFrame;
}

size_t BuildAudioHeader(uint8_t* out, uint32_t n) {
  out[0] = 0x82;
  out[1] = 0x7E;
  out[2] = static_cast<uint8_t>((n + 6) >> 8);
  out[3] = static_cast<uint8_t>(n + 6);
  out[4] = 'S';
  out[5] = 'O';
  PutBE32(out + 6, n);
  return 10;
}

long SendBounded(int fd, const void* buf, size_t n, int deadlineMs) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(deadlineMs);
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd, POLLOUT, 0};
    int pr = poll(&pfd, 1, static_cast<int>(left));
    if (pr < 0 && errno != EINTR) return -1;
    if (pr > 0 && (pfd.revents & (POLLERR | POLLNVAL))) return -1;
  }
  return static_cast<long>(done);
}

void DropClientLocked(Works& w, const char* why) {
  int fd = w.clientSocket.load(std::memory_order_relaxed);
  g_backlogSince.reset();
  if (w.wsActive.exchange(0) && fd > 0) {
    LogError("remote client dropped: %s", why);
    shutdown(fd, SHUT_RDWR);
  }
}

void sendWebSockSerParFrame(Works& w, const char* data, int n) { SendShort(w, "PA", data, n); }
void sendWebSockStatusFrame(Works& w, const char* data, int n) { SendShort(w, "ST", data, n); }
void sendWebSockCatFrame(Works& w, const char* text, int n) { SendShort(w, "CA", text, n); }

void sendWebSockSerSpectrFrame(Works& w, const char* data, int n) {
  if (!w.wsActive || n <= 0 || !data) return;
  uint8_t frame[kSpectrumFrame];
  for (uint32_t off = 0; off < static_cast<uint32_t>(n); off += kSpectrumChunk) {
    usleep(10);
    BuildSpectrumFrame(frame, data, static_cast<uint32_t>(n), off);
    auto lock = LockSocket(w);
    if (!lock) continue;  // a chunk that cannot be sent is skipped
    if (!WriteFrameLocked(w, frame, sizeof frame)) return;
  }
}

void sendWebSockAudioFrame(Works& w, const uint8_t* data, int n) {
  if (!w.wsActive || n <= 0 || !data || n > 0xFFFF - 6) return;
  // Header and packet in one write when they fit the buffer (every usual chunk does).
  uint8_t frame[10 + 4096];
  BuildAudioHeader(frame, static_cast<uint32_t>(n));
  const bool one = n <= 4096;
  if (one) memcpy(frame + 10, data, n);
  auto lock = LockSocket(w);
  if (!lock) return;
  int fd = w.clientSocket.load(std::memory_order_relaxed);
  if (!w.wsActive || fd <= 0) return;
  if (BacklogPersists(fd)) {
    DropClientLocked(w, "client reads too slowly");
    return;
  }
  const int deadline = sendDeadlineMs.load(std::memory_order_relaxed);
  long rc = SendBounded(fd, frame, one ? n + 10 : 10, deadline);
  if (!one && rc == 10) {
    long r2 = SendBounded(fd, data, n, deadline);
    rc = r2 < 0 ? r2 : rc + r2;
  }
  if (rc != n + 10) {
    LogError("rc(%ld) != length+10(%d)", rc, n + 10);
    DropClientLocked(w, rc < 0 ? "write error" : "client does not read");
  }
}

}  // namespace remote
