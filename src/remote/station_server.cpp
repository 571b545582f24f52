/*
 * Runs the station port: one thread owns a listening socket and a list of clients and serves them
 * all from one poll loop. Each round waits on the listener and every client, asking for POLLOUT
 * only while replies are pending. It answers each complete line through Answer with a fresh
 * ReadingOf snapshot, flushes replies, and drops clients that closed, quit or stopped reading.
 * Then it accepts new connections up to maxClients. All sockets are nonblocking.
 * serverTuning.listeningPort shows the bound port while listening and is reset to 0 when the
 * thread ends.
 */
#include "remote/station_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "amp/errors.h"
#include "core/setup.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"

using namespace platform;

namespace station {

ServerTuning serverTuning;

namespace {

// One connection's state: in never grows past kMaxLine bytes, and out grows until it is sent or
// passes kMaxPending.
struct Client {
  int fd = -1;
  std::string in;    // bytes of a request line not yet complete
  std::string out;   // replies not yet sent
  bool skipping = false;  // inside an overlong line: drop bytes up to its end
};

// Control characters would break the one-line reply.
std::string OneLine(const std::string& s) {
  // Each control byte and DEL becomes a space, so a fault text or name can't split a reply line;
  // "A\tB" becomes "A B".
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int OpenListener(Works& w) {
  std::string address = w.ampCtlAddress.get();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(w.ampCtlPort.load());
  // An address that does not parse as IPv4 falls back to loopback instead of leaving the port
  // closed.
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    LogError("station port: address \"%s\" not understood, listening on 127.0.0.1", address.c_str());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // SO_REUSEADDR lets a restart bind again while connections from the previous run are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    LogError("station port: can't listen on %s:%d: %s", address.c_str(), w.ampCtlPort.load(), strerror(errno));
    close(fd);
    return -1;
  }
  // A nonblocking listener lets the accept loop in StationServer end when the queue is empty.
  SetNonBlocking(fd);
  socklen_t len = sizeof sa;
  // getsockname gives the port actually bound, which differs from the setting when that is 0 and
  // the system picks one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  serverTuning.listeningPort = ntohs(sa.sin_port);
  LogInfo("station port listening on %s:%d", address.c_str(), ntohs(sa.sin_port));
  Trace("station port: listening on %s:%d\n", address.c_str(), ntohs(sa.sin_port));
  return fd;
}

// Takes what arrived; false when the client is gone or must be dropped.
bool ReadRequests(Works& w, Client& c) {
  char buf[512];
  // One recv of at most 512 bytes per wakeup; anything more is read in a later round.
  ssize_t n = recv(c.fd, buf, sizeof buf, 0);
  // 0 is an orderly close by the peer. A retryable error keeps the client; any other error drops
  // it.
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  for (ssize_t i = 0; i < n; ++i) {
    char ch = buf[i];
    if (ch != '\n') {
      if (c.skipping) continue;
      // Once in holds kMaxLine bytes without a line feed, the request is abandoned: one "RPRT -1"
      // is queued and every byte up to the next line feed is dropped.
      if (c.in.size() >= kMaxLine) {
        // A request this long is no request of the protocol: refuse it once.
        c.in.clear();
        c.skipping = true;
        c.out += "RPRT -1\n";
        continue;
      }
      c.in.push_back(ch);
      continue;
    }
    // The line feed that ends a skipped line only clears skipping; it gets no second reply.
    if (c.skipping) {
      c.skipping = false;
      continue;
    }
    // A carriage return before the line feed stays in in; Answer strips it.
    Reply r = Answer(c.in, ReadingOf(w));
    c.in.clear();
    c.out += r.text;
    // After quit, the rest of this read is ignored; the queued replies are still tried once when
    // the client is closed.
    if (r.close) return false;
  }
  // Checked after the whole read, so one burst of requests can push out past the limit before the
  // client is dropped.
  if (c.out.size() > kMaxPending) {
    LogError("station port: a client does not read its replies, dropped");
    return false;
  }
  return true;
}

bool WriteReplies(Client& c) {
  while (!c.out.empty()) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. A partial send leaves the rest in
    // out for the next POLLOUT.
    ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Each field is a separate relaxed load, so each value is current on its own but the set is not
// taken at one instant. Faults are joined as "E<code> <line1> <line2>", with "; " between entries.
Reading ReadingOf(Works& w) {
  Reading r;
  r.frequencyHz = w.frequency.load(std::memory_order_relaxed);
  r.forwardW = w.forwardPower.load(std::memory_order_relaxed);
  r.reflectedW = w.reflPower.load(std::memory_order_relaxed);
  r.inputW = w.inPower.load(std::memory_order_relaxed);
  r.peakW = w.peakPower.load(std::memory_order_relaxed);
  r.swr = w.swr.load(std::memory_order_relaxed);
  // Standby only when ampBypassed is exactly 1.
  r.standby = w.ampBypassed.load(std::memory_order_relaxed) == 1;
  for (const ErrorView& e : ErrorListSnapshot(w)) {
    std::string text = OneLine(e.line1);
    if (!e.line2.empty()) text += " " + OneLine(e.line2);
    if (!r.faults.empty()) r.faults += "; ";
    r.faults += "E" + std::to_string(e.code) + " " + text;
  }
  r.info = OneLine(w.deviceName.get());
  return r;
}

void StationServer(Works& w) {
  const int sw = ThreadSwitch(ThreadId::AmpCtl);
  int listener = -1;
  std::vector<Client> clients;
  int refused = 0;
  while (ThreadShouldRun(w, sw)) {
    if (listener < 0) {
      listener = OpenListener(w);
      if (listener < 0) {
        // A failed bind is retried every 5 s for as long as the thread should run.
        SleepWhileRunning(w, 5000, sw);  // the port may be free later
        continue;
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    for (const Client& c : clients)
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    // The 200 ms timeout bounds how long a stop request can go unnoticed.
    int ready = poll(fds.data(), fds.size(), 200);
    if (ready <= 0) continue;

    std::vector<bool> keep(clients.size(), true);
    for (size_t i = 0; i < clients.size(); ++i) {
      short ev = fds[i + 1].revents;
      if (ev & (POLLERR | POLLNVAL)) keep[i] = false;
      // POLLHUP also leads to a read, so the last bytes and the zero-length recv are seen before
      // the client is dropped.
      if (keep[i] && (ev & (POLLIN | POLLHUP))) keep[i] = ReadRequests(w, clients[i]);
      if (keep[i] && !clients[i].out.empty()) keep[i] = WriteReplies(clients[i]);
    }
    // The kept clients are rebuilt in their old order, so fds and clients line up again in the
    // next round.
    std::vector<Client> still;
    for (size_t i = 0; i < clients.size(); ++i) {
      if (keep[i]) {
        still.push_back(std::move(clients[i]));
      } else {
        // Best effort only: the result is ignored and the socket is closed right after.
        WriteReplies(clients[i]);  // a last answer (the refusal of a goodbye) if it fits
        close(clients[i].fd);
      }
    }
    clients.swap(still);

    if (fds[0].revents & POLLIN) {
      for (;;) {
        // Accepts until the nonblocking listener has nothing left.
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (static_cast<int>(clients.size()) >= serverTuning.maxClients.load()) {
          // One line per run of refusals, not one per connection.
          if (refused++ == 0) LogError("station port: %zu clients already, new connections refused", clients.size());
          close(fd);
          continue;
        }
        refused = 0;
        clients.push_back(Client{fd, {}, {}, false});
      }
    }
  }
  // Pending replies are not flushed at shutdown.
  for (Client& c : clients) close(c.fd);
  if (listener >= 0) close(listener);
  serverTuning.listeningPort = 0;
}

void RegisterStationServer() { RegisterThreadBody(ThreadId::AmpCtl, StationServer); }

}  // namespace station
