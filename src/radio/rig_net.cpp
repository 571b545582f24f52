#include "radio/rig_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "amp/errors.h"
#include "core/error_codes.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/worker.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tuner/autotune.h"

using namespace platform;

RigAnswer ParseRigAnswer(std::string_view line) {
  RigAnswer a;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (line.empty() || line.size() > kRigLineMax) return a;
  std::string s(line);
  char* end = nullptr;
  if (s.compare(0, 5, "RPRT ") == 0) {
    errno = 0;
    long v = strtol(s.c_str() + 5, &end, 10);
    if (end == s.c_str() + 5 || *end != '\0' || errno == ERANGE || v > 0 || v < -1000) return a;
    a.kind = RigAnswer::Report;
    a.report = static_cast<int>(v);
    return a;
  }
  // Plain decimal numbers only: no blanks, no hexadecimal, no "inf"/"nan".
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return a;
  double v = strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return a;
  a.kind = RigAnswer::Number;
  a.value = v;
  return a;
}

bool RigFrequencyFrom(const RigAnswer& a, uint32_t& hz) {
  if (a.kind != RigAnswer::Number || !(a.value >= 1.0) || a.value > 4294967295.0) return false;
  hz = static_cast<uint32_t>(std::llround(a.value));
  return true;
}

namespace {

int WaitFd(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return p.revents;
  }
}

}  // namespace

bool RigConnection::Open(const std::string& host, uint16_t port, int timeoutMs, std::string& why) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  // An address needs no resolver; a name is looked up (the station's own network).
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) {
    hints.ai_flags = AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) {
      why = "unknown host";
      return false;
    }
  }
  const int64_t deadline = NowMs() + timeoutMs;
  why = "no daemon";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      const int ev = WaitFd(fd, POLLOUT, deadline);
      int err = 0;
      socklen_t len = sizeof err;
      if (ev == 0) {
        err = ETIMEDOUT;
      } else if (ev < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = EIO;
      }
      r = err ? -1 : 0;
      errno = err;
    }
    if (r == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      break;
    }
    why = errno == ECONNREFUSED ? "refused" : errno == ETIMEDOUT ? "no answer" : "no daemon";
    close(fd);
  }
  freeaddrinfo(res);
  return fd_ >= 0;
}

void RigConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buf_.clear();
}

bool RigConnection::DropUnasked(std::string& why) {
  char chunk[4096];
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) {
      why = "closed";
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno == EINTR) continue;
    why = "closed";
    return false;
  }
  why = "floods";  // 64 kB nobody asked for
  return false;
}

bool RigConnection::Ask(std::string_view cmd, std::string& line, int timeoutMs, std::string& why) {
  if (fd_ < 0) {
    why = "not connected";
    return false;
  }
  const int64_t deadline = NowMs() + timeoutMs;
  buf_.clear();
  if (!DropUnasked(why)) return false;
  std::string out(cmd);
  out += '\n';
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (WaitFd(fd_, POLLOUT, deadline) <= 0) {
        why = "no answer";
        return false;
      }
      continue;
    }
    why = "closed";
    return false;
  }
  char chunk[256];
  for (;;) {
    const size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line = buf_.substr(0, nl);
      buf_.clear();  // anything after the answer was not asked for
      return true;
    }
    if (buf_.size() > kRigLineMax) {
      why = "line too long";
      return false;
    }
    const int ev = WaitFd(fd_, POLLIN, deadline);
    if (ev == 0) {
      why = "no answer";
      return false;
    }
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    why = buf_.empty() ? "closed" : "closed mid-line";
    return false;
  }
}

namespace {

struct RigState {
  RigConnection conn;
  std::string lastFault;   // logged once until the daemon answers again
  bool faulted = false;
  bool keyed = false;       // we sent "T 1" and not yet "T 0"
  bool powerSaved = false;  // we changed RFPOWER and not yet put it back
  double savedPower = 0;
  int64_t keyedAt = 0;
  bool pttUnknownLogged = false;
};

std::string Target(Works& w) { return w.rigHost.get() + ":" + std::to_string(w.rigPort.load()); }

// The link is gone while a tune has the radio keyed: the carrier is out of our hands,
// so the tune ends (nothing stored); the radio is unkeyed and its power put back at
// the next connection.
void EndTuneOnLostKey(Works& w, RigState& st, const std::string& why) {
  if (!st.keyed || !w.rigKeyWanted) return;
  w.rigKeyWanted = 0;
  LogError("RigNet: link lost with the radio keyed for a tune (%s): tune ended, unkeying at the next connection",
           why.c_str());
  Trace("RigNet: link lost while keyed, tune ended\n");
  PostWorkerJob(WorkerJob::TuneEnd, [&w] {
    if (w.tuneState != 0) EscAutoTune(w, 0);
  });
}

void Fault(Works& w, RigState& st, const std::string& why) {
  st.conn.Close();
  EndTuneOnLostKey(w, st, why);
  w.rigPtt = 0;  // not known any more; the frequency stays, so does the band
  if (why != st.lastFault) {
    LogError("RigNet: daemon %s: %s", Target(w).c_str(), why.c_str());
    Trace("RigNet: daemon %s: %s\n", Target(w).c_str(), why.c_str());
    st.lastFault = why;
  }
  SetErrorText(w, errcode::RigNet, nullptr, why.c_str());
  // Added again at every fault: the list may have been cleared meanwhile.
  AddErrore(w, errcode::RigNet);
  st.faulted = true;
}

void Cleared(Works& w, RigState& st) {
  if (!st.faulted) return;
  LogInfo("RigNet: daemon %s answers", Target(w).c_str());
  DeleteErrore(w, errcode::RigNet);
  st.faulted = false;
  st.lastFault.clear();
}

// Asks one question and sorts the answer; a "RPRT -n" comes back as why.
bool AskFor(RigState& st, std::string_view cmd, RigAnswer& a, std::string& why) {
  std::string line;
  if (!st.conn.Ask(cmd, line, kRigAnswerMs, why)) return false;
  a = ParseRigAnswer(line);
  if (a.kind == RigAnswer::Junk) {
    why = "junk answer";
    return false;
  }
  return true;
}

bool Expect0(RigState& st, std::string_view cmd, std::string& why) {
  RigAnswer a;
  if (!AskFor(st, cmd, a, why)) return false;
  if (a.kind != RigAnswer::Report || a.report != 0) {
    why = a.kind == RigAnswer::Report ? "RPRT " + std::to_string(a.report) : "junk answer";
    return false;
  }
  return true;
}

bool Poll(Works& w, RigState& st, std::string& why) {
  RigAnswer a;
  if (!AskFor(st, "f", a, why)) return false;
  uint32_t hz = 0;
  if (a.kind == RigAnswer::Report) {
    why = "RPRT " + std::to_string(a.report);
    return false;
  }
  if (!RigFrequencyFrom(a, hz)) {
    why = "junk answer";
    return false;
  }
  if (!AskFor(st, "t", a, why)) return false;
  int ptt = 0;
  if (a.kind == RigAnswer::Report) {
    // A radio whose PTT cannot be read: the amplifier's own transmit bit still
    // holds the band while it transmits.
    if (a.report != kRigNotAvailable) {
      why = "RPRT " + std::to_string(a.report);
      return false;
    }
    if (!st.pttUnknownLogged) LogInfo("RigNet: the radio's PTT cannot be read");
    st.pttUnknownLogged = true;
  } else {
    ptt = a.value != 0 ? 1 : 0;
  }
  // Ordered so that the timer loop, which reads the frequency first and the PTT
  // second, never takes a frequency of a transmission as one of receive.
  if (ptt) {
    w.rigPtt = 1;
    w.rigFrequency = hz;
  } else {
    w.rigFrequency = hz;
    w.rigPtt = 0;
  }
  return true;
}

// Puts the radio back: unkeyed, at the power it had. Both are tried even when one fails.
bool Unkey(RigState& st, std::string& why) {
  bool ok = true;
  if (st.keyed) {
    if (Expect0(st, "T 0", why)) {
      st.keyed = false;
    } else {
      ok = false;
      LogError("RigNet: unkeying the radio failed: %s", why.c_str());
    }
  }
  if (st.powerSaved && st.conn.IsOpen()) {
    char cmd[48];
    snprintf(cmd, sizeof cmd, "L RFPOWER %.6f", st.savedPower);
    std::string why2;
    if (Expect0(st, cmd, why2)) {
      st.powerSaved = false;
    } else {
      if (ok) why = why2;
      ok = false;
      LogError("RigNet: restoring RFPOWER %.3f failed: %s", st.savedPower, why2.c_str());
    }
  }
  if (ok) {
    LogInfo("RigNet: radio unkeyed, RFPOWER %.3f restored", st.savedPower);
    Trace("RigNet: tune carrier off\n");
  }
  return ok;
}

bool Key(RigState& st, std::string& why) {
  RigAnswer a;
  if (!AskFor(st, "l RFPOWER", a, why)) return false;
  if (a.kind != RigAnswer::Number || a.value < 0 || a.value > 1) {
    why = a.kind == RigAnswer::Report ? "RPRT " + std::to_string(a.report) : "junk answer";
    return false;
  }
  st.savedPower = a.value;
  st.powerSaved = true;
  char cmd[48];
  snprintf(cmd, sizeof cmd, "L RFPOWER %.6f", kRigTuneLevel);
  if (!Expect0(st, cmd, why)) return false;
  st.keyed = true;  // counted as keyed before the answer: "T 0" is sent in any case
  st.keyedAt = NowMs();
  if (!Expect0(st, "T 1", why)) return false;
  LogInfo("RigNet: radio keyed for a tune (RFPOWER %.3f, was %.3f)", kRigTuneLevel, st.savedPower);
  Trace("RigNet: tune carrier on\n");
  return true;
}

// Keys the radio while a tune wants it, puts it back once nothing does.
bool ServeTuneKey(Works& w, RigState& st, std::string& why) {
  bool want = w.rigKeyWanted && w.rigTuneKey == 1 && w.tuneState != 0;
  if (w.rigKeyWanted && !want) w.rigKeyWanted = 0;  // the tune is over (any ending)
  if (want && st.keyed && NowMs() - st.keyedAt > kRigKeyedMaxMs) {
    LogError("RigNet: tune carrier on for %d s, unkeyed", kRigKeyedMaxMs / 1000);
    w.rigKeyWanted = 0;
    want = false;
  }
  if (want && !st.keyed && !st.powerSaved) {
    if (Key(st, why)) return true;
    LogError("RigNet: keying the radio for a tune failed: %s", why.c_str());
    w.rigKeyWanted = 0;
    std::string ignored;
    if (st.conn.IsOpen()) Unkey(st, ignored);
    return false;
  }
  if (!want && (st.keyed || st.powerSaved)) return Unkey(st, why);
  return true;
}

bool Running(Works& w) { return ThreadShouldRun(w, setuppos::RigNetThread); }

}  // namespace

void RigNet(Works& w) {
  RigState st;
  LogInfo("RigNet: daemon %s, asked every %d ms", Target(w).c_str(), w.rigPollMs.load());
  int64_t nextTry = 0;
  while (Running(w)) {
    std::string why;
    if (!st.conn.IsOpen()) {
      const int64_t wait = nextTry - NowMs();
      if (wait > 0) {
        SleepWhileRunning(w, static_cast<int>(std::min<int64_t>(wait, 100)), setuppos::RigNetThread);
        continue;
      }
      nextTry = NowMs() + kRigReconnectMs;
      if (!st.conn.Open(w.rigHost.get(), w.rigPort, kRigAnswerMs, why)) {
        Fault(w, st, why);
        continue;
      }
      LogInfo("RigNet: connected to %s", Target(w).c_str());
    }
    const int64_t start = NowMs();
    if (!Poll(w, st, why) || !ServeTuneKey(w, st, why)) {
      Fault(w, st, why);
      nextTry = NowMs() + kRigReconnectMs;
      continue;
    }
    Cleared(w, st);
    const int period = std::max(20, w.rigPollMs.load());
    const int64_t left = start + period - NowMs();
    if (left > 0) SleepWhileRunning(w, static_cast<int>(left), setuppos::RigNetThread);
  }
  // Never leave the radio keyed or at tune power: one last try on a fresh connection.
  if (st.keyed || st.powerSaved) {
    std::string why;
    if (!st.conn.IsOpen()) st.conn.Open(w.rigHost.get(), w.rigPort, kRigAnswerMs, why);
    if (!st.conn.IsOpen() || !Unkey(st, why))
      LogError("RigNet: ending with the radio possibly keyed or at tune power: %s", why.c_str());
  }
  st.conn.Close();
  w.rigPtt = 0;
  w.rigKeyWanted = 0;
  if (st.faulted) DeleteErrore(w, errcode::RigNet);
  LogInfo("RigNet: ended");
}
