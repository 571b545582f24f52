/*
 * Runs the remote server thread. It listens on one TCP port and serves one client at a time: it
 * reads the opening request and answers it, then parses client frames from a per-connection
 * buffer. Each frame goes to the CAT port, the EXT IO port, the status commands or audio playback.
 * A connection passes three stages, kept in Conn::isFirst: the handshake, the wait for the access
 * phrase, then serving. wsActive becomes 1 only when the phrase matches, so the senders in ws_send
 * stay silent until then. clientSocket, wsActive and the close of the socket change only under
 * wsMut, so writers on other threads never write to a descriptor this thread has closed.
 */
#include "remote/ws_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/lifecycle.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/runner.h"
#include "radio/extio_link.h"
#include "remote/remote_hooks.h"
#include "remote/ws_protocol.h"
#include "remote/ws_send.h"
#include "screen/status_frame.h"
#include "tuner/banks.h"

using namespace platform;

// Optional callbacks into playback, CAT and transmit. Each one is null-checked before it is
// called, so an unset hook just skips that step.
RemoteHooks remoteHooks;

namespace remote {

ServerTuning serverTuning;

namespace {

using Clock = std::chrono::steady_clock;

bool Running(Works& w) { return ThreadShouldRun(w, setuppos::WebSocket); }

// A bounded, printable copy of client bytes for the log.
std::string Printable(const uint8_t* p, size_t n, size_t max = 200) {
  std::string s;
  for (size_t i = 0; i < n && i < max; ++i) s += (p[i] >= 32 && p[i] < 127) ? static_cast<char>(p[i]) : '.';
  return s;
}

enum class Read { Data, Closed, Error, Timeout, Stop };

// Waits for bytes (up to the deadline, if any) and reads what fits. Sets err.
Read ReadSome(Works& w, int fd, uint8_t* into, size_t room, size_t* got, const Clock::time_point* deadline,
              int* err) {
  *got = 0;
  *err = 0;
  // Polls in slices so a stop is seen within pollSliceMs even without a deadline. With a deadline,
  // the last slice is cut to the time left: 30 ms left with a 100 ms slice polls for 30 ms.
  while (true) {
    if (!Running(w)) return Read::Stop;
    int slice = serverTuning.pollSliceMs.load();
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Read::Timeout;
      if (left < slice) slice = static_cast<int>(left);
    }
    pollfd pfd{fd, POLLIN, 0};
    int pr = poll(&pfd, 1, slice);
    if (pr < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return Read::Error;
    }
    if (pr == 0) continue;
    // The socket was accepted non-blocking, so a wakeup without data returns EAGAIN and loops
    // instead of blocking.
    ssize_t r = recv(fd, into, room, 0);
    if (r > 0) {
      *got = static_cast<size_t>(r);
      return Read::Data;
    }
    // Zero bytes means the peer closed the connection; err stays 0.
    if (r == 0) return Read::Closed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    *err = errno;
    return Read::Error;
  }
}

// Writes all of a client message to a serial port. Returns 0 or the error number.
int WritePort(int fd, const uint8_t* p, size_t n) {
  if (fd <= 0) return EBADF;
  size_t done = 0;
  // A port that takes nothing for 500 ms ends the write with EAGAIN. A write that returns 0 is
  // reported as EIO so the loop cannot spin.
  while (done < n) {
    ssize_t r = write(fd, p + done, n - done);
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, 500) <= 0) return EAGAIN;
    } else {
      return r < 0 ? errno : EIO;
    }
  }
  return 0;
}

struct Conn {
  int fd = -1;
  int isFirst = 0;                 // 1 after the handshake, 2 once the phrase was checked
  Clock::time_point deadline;      // request and phrase
  // Twice the largest frame. While a frame is incomplete, have is below its total, which is at
  // most kReceiveBuffer, so more than kReceiveBuffer bytes of room always remain for the next
  // read.
  uint8_t buf[kReceiveBuffer * 2];
  size_t have = 0;
};

enum class Next { Keep, Close };

void CloseClient(Works& w, Conn& c) {
  if (c.fd < 0) return;
  LogInfo("TCP exiting");
  {
    // Cleared and closed under wsMut: a sender that takes the lock afterwards sees clientSocket -1
    // and wsActive 0, so it never writes to the closed descriptor number.
    std::lock_guard lock(*w.wsMut);
    w.wsActive = 0;
    w.clientSocket = -1;
    if (close(c.fd) != 0) LogError("TCP close Error");
  }
  c.fd = -1;
  LogInfo("TCP closed");
}

bool SendHandshakeLine(int fd, const std::string& line) {
  // Each line has one second to go out, and a partial write counts as a failure.
  long rc = SendBounded(fd, line.data(), line.size(), 1000);
  LogInfo("sent %ld bytes error %d", rc, rc < 0 ? errno : 0);
  return rc == static_cast<long>(line.size());
}

// Reads the request and answers it. Bytes after the request stay in c.buf.
bool Handshake(Works& w, Conn& c) {
  HandshakeReader reader;
  // Each read is at most 1023 bytes, so the bytes after the request always fit in c.buf.
  uint8_t in[1023];
  while (true) {
    size_t got = 0;
    int err = 0;
    // c.deadline was set at accept and also bounds the phrase wait in Serve, so one
    // handshakeDeadlineMs covers both stages.
    Read r = ReadSome(w, c.fd, in, sizeof in, &got, &c.deadline, &err);
    if (r == Read::Stop) return false;
    if (r == Read::Timeout) {
      LogError("remote client: no complete request within %d ms, closed", serverTuning.handshakeDeadlineMs.load());
      return false;
    }
    if (r == Read::Error) {
      LogError("TCP read error %d", err);
      return false;
    }
    if (r == Read::Closed) {
      LogInfo("remote client closed during the handshake");
      return false;
    }
    size_t used = 0;
    auto st = reader.Feed(reinterpret_cast<const char*>(in), got, &used);
    if (st == HandshakeReader::State::Failed) {
      LogError("remote client: %s, closed", reader.failure());
      return false;
    }
    if (st == HandshakeReader::State::Done) {
      // Bytes past the empty line start the first frame. With 300 bytes read and 250 used, 50
      // bytes go to the front of c.buf for Serve.
      c.have = got - used;
      memcpy(c.buf, in + used, c.have);
      break;
    }
  }
  const std::string accept = AcceptValue(reader.key());
  if (accept.empty()) {
    LogError("remote client: accept value cannot be computed, closed");
    return false;
  }
  if (!SendHandshakeLine(c.fd, "HTTP/1.1 101 Switching Protocols\r\n") ||
      !SendHandshakeLine(c.fd, "Upgrade: websocket\r\n") || !SendHandshakeLine(c.fd, "Connection: Upgrade\r\n") ||
      !SendHandshakeLine(c.fd, "Sec-WebSocket-Accept: " + accept + "\r\n") ||
      !SendHandshakeLine(c.fd, "Sec-WebSocket-Protocol: chat\r\n\r\n"))
    return false;
  {
    std::lock_guard lock(*w.wsMut);
    // The socket is published now, but wsActive stays 0 until the phrase matches.
    w.clientSocket = c.fd;
  }
  c.isFirst = 1;
  return true;
}

Next CatWriteFailed(Works& w, int err) {
  LogError("TCP read Error 7a %d", err);
  // A failed CAT write ends the CAT side through ExitCAT, when that hook is set, and also this
  // connection.
  if (remoteHooks.ExitCAT) remoteHooks.ExitCAT(w);
  return Next::Close;
}

Next ShortBinary(Works& w, const uint8_t* p, size_t n) {
  const uint8_t* data = p + 2;
  // ParseClientFrame rejects short binary frames with a length code below 2, so n is at least 2
  // and len cannot wrap.
  const size_t len = n - 2;
  if (p[0] == 'C' && p[1] == 'A') {
    int fd = w.catFD;
    if (fd <= 0) {
      LogInfo("CAT text from the remote client dropped: no CAT port");
      return Next::Keep;
    }
    int err = WritePort(fd, data, len);
    return err ? CatWriteFailed(w, err) : Next::Keep;
  }
  if (p[0] == 'S' && p[1] == 'T') {
    char cmd[200] = {};
    // At most 199 bytes are copied, so the zeroed array stays NUL-terminated for the prefix tests
    // in dispStat.
    memcpy(cmd, data, len < sizeof cmd - 1 ? len : sizeof cmd - 1);
    dispStat(w, cmd);
    return Next::Keep;
  }
  if ((p[0] == 'S' && p[1] == 'C') || (p[0] == 'P' && p[1] == 'A')) {
    const bool pa = p[0] == 'P';
    if (pa) Trace("S BUFFER WEB SERVER : %s\n", Printable(p, n).c_str());
    if (w.serFD <= 0) {
      LogInfo("EXT IO command from the remote client dropped: no EXT IO port");
      return Next::Keep;
    }
    int err = WriteExtIoPort(w, data, len);
    if (err) {
      LogError(pa ? "TCP read Error 8a %d" : "TCP read Error 7a %d", err);
      return Next::Close;
    }
    return Next::Keep;
  }
  // A frame with an unknown code is logged, and the connection is kept.
  LogError("wrong message type: %x", 0x82);
  return Next::Keep;
}

void ClientAudio(Works& w, const uint8_t* p, size_t n) {
  if (n < 6) return;
  // The payload is 'S','O', a big-endian count, then the data. With n 1926, a count of 1920 passes
  // and a count of 1921 is refused.
  const uint32_t m = (uint32_t{p[2]} << 24) | (uint32_t{p[3]} << 16) | (uint32_t{p[4]} << 8) | p[5];
  if (m > n - 6) {
    LogError("remote audio: %u bytes announced, %zu sent", m, n - 6);
    return;
  }
  // The data is stored only while writing is enabled, playback is ready and TrxTransmit is
  // positive. Otherwise it is dropped without a log.
  if (!w.setup || !w.setup->on(setuppos::EnableWrite)) return;
  if (!remoteHooks.PlaybackReady || !remoteHooks.PlaybackReady(w)) return;
  if (!remoteHooks.TrxTransmit || remoteHooks.TrxTransmit(w) <= 0) return;
  if (remoteHooks.PlaybackStore) remoteHooks.PlaybackStore(w, p + 6, static_cast<int>(m));
}

Next Phrase(Works& w, Conn& c, const uint8_t* p, size_t n) {
  // isFirst is set before the comparison. A wrong phrase closes the connection, so only one text
  // frame is ever checked as the phrase.
  c.isFirst = 2;
  const std::string expected = w.accessPhrase.get();
  const std::string got = Printable(p, n, 64);
  if (!PhraseEquals(expected, p, n)) {
    LogError("required >%s< differ from >%s<", expected.c_str(), got.c_str());
    return Next::Close;
  }
  LogInfo("required >%s< equals to >%s<", expected.c_str(), got.c_str());
  // From here on, the senders in ws_send write to this client.
  w.wsActive = 1;
  usleep(1000);
  if (remoteHooks.PlaybackReset) remoteHooks.PlaybackReset(w);
  LogInfo("Receiving data");
  return Next::Keep;
}

Next Message(Works& w, Conn& c, const ClientFrame& f, uint8_t* frame) {
  // lengthOk compares rest - 2 with the low seven bits of the length code. A mismatch ends the
  // connection.
  if (f.text && !f.lengthOk) {
    LogError("wrong message length: is %d instead of %d", static_cast<int>(f.rest) - 2, f.lenCode & 0x7F);
    return Next::Close;
  }
  uint8_t* p = frame + f.payloadAt;
  const size_t n = f.payloadLen;
  if (f.op == 0x81 && f.form == 0) {
    // The four bytes after the length code are the mask key, and the payload follows them at
    // offset 6.
    UnmaskText(p, n, frame + 2);
    if (c.isFirst == 1) return Phrase(w, c, p, n);
    if (n >= 12 && p[0] == 'X' && p[1] == 'Y') {
      // Two five-digit numbers the client reports; nothing uses them.
      char a[6] = {}, b[6] = {};
      memcpy(a, p + 2, 5);
      memcpy(b, p + 7, 5);
      (void)strtol(a, nullptr, 10);
      (void)strtol(b, nullptr, 10);
    }
    return Next::Keep;
  }
  if (c.isFirst == 1) {
    // Nothing but the phrase is taken from a client that has not given it.
    LogError("remote client sent a message before the access phrase, closed");
    return Next::Close;
  }
  if (f.op == 0x82 && f.form == 0) return ShortBinary(w, p, n);
  // An extended frame needs two bytes for its code. SP frames from the client are taken and
  // ignored.
  if (f.op == 0x82 && f.form == 1 && n >= 2) {
    if (p[0] == 'S' && p[1] == 'O') ClientAudio(w, p, n);
    if ((p[0] == 'S' && p[1] == 'O') || (p[0] == 'S' && p[1] == 'P')) return Next::Keep;
  }
  LogError("wrong message type: %x", f.op);
  return Next::Keep;
}

// Frames until the connection ends.
void Serve(Works& w, Conn& c) {
  while (Running(w)) {
    ClientFrame f;
    size_t need = 0;
    FrameParse fp = ParseClientFrame(c.buf, c.have, f, &need);
    if (fp == FrameParse::TooLong) {
      LogError("remote frame longer than the receive buffer (%zu bytes), closed", kReceiveBuffer);
      return;
    }
    if (fp == FrameParse::Malformed) {
      LogError("wrong message length: frame %x of length code %d, closed", f.op, f.lenCode);
      return;
    }
    if (fp == FrameParse::Frame) {
      Next next = Message(w, c, f, c.buf);
      // The frame is removed even when Close follows. The bytes that remain may already hold the
      // next frame.
      memmove(c.buf, c.buf + f.total, c.have - f.total);
      c.have -= f.total;
      if (next == Next::Close) return;
      continue;
    }
    // More bytes: the phrase has a deadline, later frames do not.
    const bool header = c.have < 4 || (c.buf[1] >= 127 && c.have < 6);
    size_t got = 0;
    int err = 0;
    // Only before the phrase does the read carry a deadline. After that, a quiet client is waited
    // for in poll slices with no limit.
    Read r = ReadSome(w, c.fd, c.buf + c.have, sizeof c.buf - c.have, &got, c.isFirst == 1 ? &c.deadline : nullptr,
                      &err);
    if (r == Read::Data) {
      c.have += got;
      continue;
    }
    if (r == Read::Stop) return;
    if (r == Read::Timeout) {
      LogError("remote client: no access phrase within %d ms, closed", serverTuning.handshakeDeadlineMs.load());
      return;
    }
    // Both Closed (err 0) and Error end here. The codes show whether the header (1a, 2a) or the
    // body of a short, extended or long frame (3a, 4a, 5a) was still awaited.
    if (header) {
      LogError("TCP read Error 1a %d", err);
      LogError("TCP read Error 2a %d", err);
    } else {
      LogError("TCP read Error %da %d", 3 + (f.form > 2 ? 2 : f.form), err);
      LogError("TCP read Error 6a %d", err);
    }
    return;
  }
}

int Listen(Works& w, bool quiet) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) {
    if (!quiet) LogError("Socket open error %d", errno);
    return -1;
  }
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(serverTuning.loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
  a.sin_port = htons(w.wsPort.load());
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (!quiet) LogError("Binding error %d", errno);
    close(ls);
    return -1;
  }
  // A backlog of 1 matches the loop in Wsocket, which handles a single client at a time.
  if (listen(ls, 1) != 0) {
    if (!quiet) LogError("Listening error %d", errno);
    close(ls);
    return -1;
  }
  socklen_t len = sizeof a;
  // Reads back the bound port, which is chosen by the kernel when wsPort is 0.
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  serverTuning.listeningPort = ntohs(a.sin_port);
  LogInfo("Listening on port %d", ntohs(a.sin_port));
  Trace("remote: listening on port %d\n", ntohs(a.sin_port));
  return ls;
}

}  // namespace

void Wsocket(Works& w) {
  LogInfo("Wsocket on port %d mode %c", w.wsPort.load(), w.setup ? w.setup->at(setuppos::WebSocket) : '?');
  Trace("wsocket\n");
  if (!SleepWhileRunning(w, serverTuning.startDelayMs, setuppos::WebSocket)) return;
  // A port still held (the instance before a restart closing down, another program)
  // is tried again once a second: the remote must not stay away until the next start.
  serverTuning.listenRetries = 0;
  int ls = Listen(w, false);
  // The first failure is logged. Later failed retries are quiet and counted in listenRetries.
  for (bool said = false; ls < 0; ls = Listen(w, true)) {
    if (!said) LogError("remote: port %d not available yet, trying again every second", w.wsPort.load());
    else ++serverTuning.listenRetries;
    said = true;
    if (!SleepWhileRunning(w, serverTuning.listenRetryMs, setuppos::WebSocket)) return;
  }
  while (Running(w)) {
    // Reset before every wait, so the senders stay silent between clients.
    w.wsActive = 0;
    if (remoteHooks.PlaybackIdle) remoteHooks.PlaybackIdle(w);
    pollfd pfd{ls, POLLIN, 0};
    int pr = poll(&pfd, 1, serverTuning.pollSliceMs);
    if (pr <= 0) continue;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    int fd = accept4(ls, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      // A client that gave up before being taken, or a passing shortage, ends only
      // that attempt; the server goes on listening.
      if (e == EINTR || e == EAGAIN || e == ECONNABORTED || e == EPROTO || e == EPERM) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        LogError("Accept-ing error %d", e);
        // For a shortage of descriptors or memory, the loop pauses 100 ms so it does not spin
        // while the shortage lasts.
        SleepWhileRunning(w, 100, setuppos::WebSocket);
        continue;
      }
      LogError("Accept-ing error %d", e);
      // Any other accept error leaves the loop, which then closes the listener.
      break;
    }
    char addr[INET_ADDRSTRLEN] = "?";
    if (!inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr)) LogError("inet_ntoa error %d", errno);
    LogInfo("Connected by %s", addr);
    int nodelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    // Conn carries about 128 KiB of buffer, allocated on the heap for each client and freed after
    // CloseClient.
    Conn* c = new Conn;
    c->fd = fd;
    c->deadline = Clock::now() + std::chrono::milliseconds(serverTuning.handshakeDeadlineMs.load());
    if (Handshake(w, *c)) Serve(w, *c);
    CloseClient(w, *c);
    delete c;
  }
  close(ls);
  serverTuning.listeningPort = 0;
}

void dispStat(Works& w, const char* cmd) {
  Trace("BUFFER Wsocket : %s\n", cmd);
  // Commands match by prefix, so any text after the keyword is ignored, and the first branch that
  // matches wins.
  auto is = [cmd](const char* k) { return strncmp(cmd, k, strlen(k)) == 0; };
  SetupRecord* s = w.setup;
  if (is("TARQBANK") || is("TARQPA1")) {
    Trace("ChangeBanco\n");
    ChangeBanco(w);
  } else if (is("TARQTU2")) {
  } else if (is("TARQFT00")) {
    if (s) s->set(setuppos::SpectrumSwitch, '0');
  } else if (is("TARQFT01") || is("TARQFT02")) {
    if (s) {
      s->set(setuppos::SpectrumSwitch, '1');
      s->set(setuppos::Enable1600, is("TARQFT02") ? '1' : '0');
    }
    // Turning the spectrum on raises a divider of 1 or less to 2.
    if (w.divide <= 1) w.divide = 2;
  } else if (is("TARQFD")) {
    // A divider below 1 would stop the spectrum (or divide by zero): refused.
    char* end = nullptr;
    errno = 0;
    long v = strtol(cmd + 6, &end, 10);
    // Needs at least one digit and a value from 1 to 10000. TARQFD8 sets 8, while TARQFD0 and
    // TARQFDx are refused.
    if (end == cmd + 6 || errno || v < 1 || v > 10000) {
      LogError("remote divider >%s< refused", cmd + 6);
    } else {
      w.divide = static_cast<int>(v);
    }
  } else if (is("TARQRB")) {
    // The reboot waits longer than other senders for the front panel to take it.
    if (!PostTiny(w, kTinyBeforeLink, 5000)) LogError("reboot: front-panel command not taken");
    // The front-panel post is tried first in any case. The reboot command runs only when the
    // tarqRbDelayMs wait returns true.
    if (SleepWhileRunning(w, serverTuning.tarqRbDelayMs)) RunCommand("reboot");
  }
}

void RegisterRemote() {
  RegisterThreadBody(ThreadId::Wsocket, Wsocket);
}

}  // namespace remote
