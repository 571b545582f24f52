/*
 * Emulates transceiver serial devices on pseudo-terminals under a root folder and serves a
 * line-based control socket, all from one polling thread. Start creates the EXT IO pty at 115200,
 * the FT-817 pty at 9600 with two stop bits, a first CAT port and the listening socket, and then
 * launches Loop. Each Loop pass snapshots descriptors under mu_ and polls for up to 10 ms. Under
 * mu_ it then feeds the bytes it reads to the model and writes replies and periodic packets.
 * Amplifier actions and control clients are handled after the lock is released, and Control takes
 * mu_ itself.
 */
#include "xcvr/xcvr_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace xcvremu {

namespace {

// A client whose unfinished line grows past this many bytes is dropped.
constexpr size_t kMaxLine = 4096;

// The steady clock keeps held-reply due times and packet periods unaffected by wall-clock changes.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Only the model is set up here; no descriptor is opened until Start.
XcvrServer::XcvrServer(std::string rootDir, uint32_t seed) : root_(std::move(rootDir)), model_(seed) {}

// Works on a server that never started: every close in Stop is guarded by a non-negative
// descriptor or a joinable thread.
XcvrServer::~XcvrServer() { Stop(); }

// On failure it sets error_ and returns false. Descriptors already opened stay in p, so ClosePty
// can still release them.
bool XcvrServer::OpenPty(Pty& p, const std::string& logical, bool twoStopBits) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The logical name starts with '/', e.g. root "/tmp/x" plus "/dev/TARQSER" gives
  // "/tmp/x/dev/TARQSER".
  p.link = root_ + logical;
  fs::create_directories(fs::path(p.link).parent_path(), ec);
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
    error_ = std::string("posix_openpt: ") + strerror(errno);
    return false;
  }
  const char* name = ptsname(p.master);
  // If ptsname returns null, slave stays empty and the open below fails with an error message.
  p.slave = name ? name : "";
  // Our own open end keeps the terminal raw and alive while the program reopens it.
  p.keep = open(p.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.keep < 0) {
    error_ = "open " + p.slave + ": " + strerror(errno);
    return false;
  }
  termios tio;
  tcgetattr(p.keep, &tio);
  cfmakeraw(&tio);
  // The FT-817 line is 9600 baud with CSTOPB (two stop bits); every other port is 115200 with one
  // stop bit.
  const speed_t speed = twoStopBits ? B9600 : B115200;
  if (twoStopBits) tio.c_cflag |= CSTOPB;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tcsetattr(p.keep, TCSANOW, &tio);
  // The master is non-blocking so Loop's reads and WriteMaster's writes never stall the thread.
  fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
  // symlink fails on an existing path, so a link left by an earlier run is removed first.
  fs::remove(p.link, ec);
  if (symlink(p.slave.c_str(), p.link.c_str()) != 0) {
    error_ = "symlink " + p.link + ": " + strerror(errno);
    return false;
  }
  return true;
}

void XcvrServer::ClosePty(Pty& p) {
  if (p.keep >= 0) close(p.keep);
  if (p.master >= 0) close(p.master);
  p.keep = p.master = -1;
  if (!p.link.empty()) {
    std::error_code ec;
    // The link is removed only while it still points at this pty's slave, so a link that was
    // re-pointed elsewhere is left alone.
    if (std::filesystem::is_symlink(p.link, ec) && std::filesystem::read_symlink(p.link, ec) == p.slave)
      std::filesystem::remove(p.link, ec);
  }
}

// On the USB bus the transceiver shows as its own device and its sound device; the
// simulated root's lsusb lists what DIR/sim/answers/lsusb holds.
void AnnounceOnUsb(const std::string& root) {
  namespace fs = std::filesystem;
  // Reads the existing answer file (stopping once about 64 KiB is held) and appends a line only
  // for each ID not already present, so repeated starts add nothing.
  std::error_code ec;
  fs::create_directories(root + "/sim/answers", ec);
  const std::string path = root + "/sim/answers/lsusb";
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char b[512];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0 && text.size() < 65536) text.append(b, n);
    fclose(f);
  }
  std::string add;
  // The match is a substring test on the ID text, so a line written by hand with the same ID also
  // counts.
  if (text.find("ID 1209:0008") == std::string::npos) add += "Bus 001 Device 004: ID 1209:0008 HF transceiver\n";
  if (text.find("ID 0d8c:01af") == std::string::npos) add += "Bus 001 Device 005: ID 0d8c:01af USB audio\n";
  if (add.empty()) return;
  if (FILE* f = fopen(path.c_str(), "a")) {
    fputs(add.c_str(), f);
    fclose(f);
  }
}

bool XcvrServer::Start() {
  std::filesystem::create_directories(root_ + "/sim");
  AnnounceOnUsb(root_);
  // Stops at the first pty that fails; error_ then holds its reason.
  if (!OpenPty(ext_, "/dev/TARQSER", false) || !OpenPty(ft_, "/dev/TARQ817", true)) return false;
  // AddCatPort returns "OK" or "ERR ..."; rfind with position 0 tests for the "OK" prefix.
  if (AddCatPort("TARQCAT0", CatMode::Good).rfind("OK", 0) != 0) return false;

  sockPath_ = root_ + "/sim/xcvr.sock";
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence the >= test.
  if (sockPath_.size() >= sizeof addr.sun_path) {
    error_ = "control socket path too long: " + sockPath_;
    return false;
  }
  strcpy(addr.sun_path, sockPath_.c_str());
  // A socket file left from an earlier run would make bind fail, so it is unlinked first.
  unlink(sockPath_.c_str());
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 4) != 0) {
    error_ = "control socket " + sockPath_ + ": " + strerror(errno);
    return false;
  }
  // Reset so that a Start after Stop runs the loop again.
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// stop_ is set first so Loop ends within one 10 ms poll and WriteMaster gives up. The thread is
// joined before any descriptor it polls is closed.
void XcvrServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int c : clients_) close(c);
  clients_.clear();
  clientBuf_.clear();
  if (listen_ >= 0) {
    close(listen_);
    unlink(sockPath_.c_str());
    listen_ = -1;
  }
  ClosePty(ext_);
  ClosePty(ft_);
  for (auto& c : cats_) ClosePty(c.pty);
  cats_.clear();
}

// A name already present only changes its mode and keeps its pty. A new name gets a pty at
// DIR/dev/NAME. Names must be 1 to 20 characters with no '/'.
std::string XcvrServer::AddCatPort(const std::string& name, CatMode mode) {
  if (name.empty() || name.find('/') != std::string::npos || name.size() > 20) return "ERR bad port name";
  for (auto& c : cats_)
    if (c.name == name) {
      c.mode = mode;
      return "OK";
    }
  CatPort c;
  c.name = name;
  c.mode = mode;
  if (!OpenPty(c.pty, "/dev/" + name, false)) return "ERR " + error_;
  cats_.push_back(std::move(c));
  return "OK";
}

std::string XcvrServer::Control(const std::string& line) {
  std::lock_guard l(mu_);
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  // catport and catlog are answered here; every other line goes to the model, all under mu_.
  if (cmd == "catport") {  // catport NAME good|wrong|three|silent
    std::string name, m;
    in >> name >> m;
    // An unknown mode word maps to -1, which the next line rejects.
    CatMode mode = m == "good" ? CatMode::Good : m == "wrong" ? CatMode::Wrong : m == "three" ? CatMode::Three
                 : m == "silent" ? CatMode::Silent : static_cast<CatMode>(-1);
    if (static_cast<int>(mode) < 0) return "ERR catport NAME good|wrong|three|silent";
    return AddCatPort(name, mode);
  }
  if (cmd == "catlog") {
    std::string out = "OK";
    // Names appear in the order the CAT ports were read, e.g. "OK TARQCAT0 TARQCAT0".
    for (const auto& n : catLog_) out += " " + n;
    return out;
  }
  return model_.Control(line);
}

// Writes until all bytes are out or stop_ is set. After 5 stalled attempts, each waiting up to 2
// ms for POLLOUT, the remainder is dropped.
void XcvrServer::WriteMaster(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  int spins = 0;
  while (done < n && !stop_) {
    ssize_t w = write(fd, p + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    // Any error other than EAGAIN or EINTR drops the rest at once.
    if (w < 0 && errno != EAGAIN && errno != EINTR) return;
    if (++spins > 5) return;  // nobody reads the line: the rest is lost, as on a wire
    pollfd pf{fd, POLLOUT, 0};
    poll(&pf, 1, 2);
  }
}

// Opens a new connection per command and waits up to 500 ms for an answer, which it discards. Loop
// calls it after releasing mu_, so a slow amplifier does not hold up Control.
void XcvrServer::AmpCommand(const std::string& line) {
  const std::string path = root_ + "/sim/amp.sock";
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s < 0 || path.size() >= sizeof addr.sun_path) {
    if (s >= 0) close(s);
    return;
  }
  strcpy(addr.sun_path, path.c_str());
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string l = line + "\n";
    if (send(s, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size())) {
      pollfd p{s, POLLIN, 0};
      char buf[256];
      if (poll(&p, 1, 500) > 0) (void)!read(s, buf, sizeof buf);
    }
  } else {
    fprintf(stderr, "paxion-xcvr-emu: no amplifier emulator at %s for \"%s\"\n", path.c_str(), line.c_str());
  }
  close(s);
}

void XcvrServer::Loop() {
  char buf[2048];
  int64_t lastParam = 0, lastSpectrum = 0;
  while (!stop_) {
    // Rebuilt each pass because CAT ports and clients can come and go between passes.
    std::vector<pollfd> fds;
    std::vector<int> catFds;
    {
      std::lock_guard l(mu_);
      // Positions 0, 1 and 2 are fixed; the reads below index fds by them.
      fds.push_back({ext_.master, POLLIN, 0});
      fds.push_back({ft_.master, POLLIN, 0});
      fds.push_back({listen_, POLLIN, 0});
      for (const auto& c : cats_) catFds.push_back(c.pty.master);
    }
    const size_t firstCat = fds.size();
    for (int fd : catFds) fds.push_back({fd, POLLIN, 0});
    const size_t firstClient = fds.size();
    // clients_ is changed only by this thread (and by Stop after the join), so it is read without
    // mu_.
    for (int c : clients_) fds.push_back({c, POLLIN, 0});
    poll(fds.data(), fds.size(), 10);

    std::vector<AmpAction> actions;
    {
      std::lock_guard l(mu_);
      if (fds[0].revents & POLLIN) {
        ssize_t n = read(ext_.master, buf, sizeof buf);
        // Actions are only collected here; they run after the lock is released.
        if (n > 0) actions = model_.ExtIoInput(buf, static_cast<size_t>(n));
      }
      if (fds[1].revents & POLLIN) {
        ssize_t n = read(ft_.master, buf, sizeof buf);
        if (n > 0) {
          auto reply = model_.Ft817Input(reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(n));
          const int delay = model_.faults().ft817DelayMs;
          // A reply goes out at once only when there is no delay and nothing is held, which keeps
          // replies in order. Otherwise it is queued with its due time; once 64 are queued,
          // further replies are lost.
          if (!reply.empty() && delay == 0 && ftHeld_.empty())
            WriteMaster(ft_.master, reply.data(), reply.size());
          else if (!reply.empty() && ftHeld_.size() < 64)
            ftHeld_.push_back({NowMs() + delay, std::move(reply)});
        }
      }
      // Only the front is checked, so a later reply never overtakes an earlier one.
      while (!ftHeld_.empty() && ftHeld_.front().dueMs <= NowMs()) {
        WriteMaster(ft_.master, ftHeld_.front().bytes.data(), ftHeld_.front().bytes.size());
        ftHeld_.erase(ftHeld_.begin());
      }
      for (size_t i = firstCat; i < firstClient; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        // The port is found by descriptor because cats_ may have grown since the snapshot. The
        // read still drains the pty even when no port matches.
        auto it = std::find_if(cats_.begin(), cats_.end(), [&](const CatPort& c) { return c.pty.master == fds[i].fd; });
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (it == cats_.end() || n <= 0) continue;
        catLog_.push_back(it->name);
        // When the log passes 200 names the oldest 100 go, e.g. 201 entries become 101.
        if (catLog_.size() > 200) catLog_.erase(catLog_.begin(), catLog_.begin() + 100);
        std::string reply;
        switch (it->mode) {
          case CatMode::Good: reply = model_.CatInput(buf, static_cast<size_t>(n)); break;
          case CatMode::Wrong: reply = "ID019;"; break;
          case CatMode::Three: reply = "DT0"; break;
          case CatMode::Silent: break;
        }
        if (!reply.empty()) WriteMaster(it->pty.master, reply.data(), reply.size());
      }
      // lastParam and lastSpectrum start at 0, so the first pass sends both packets.
      const int64_t now = NowMs();
      // The silence fault stops both packet streams, while the ports are still read and answered.
      if (!model_.faults().silence) {
        // A parameter packet goes out at once when the model reports a change, otherwise every
        // paramMs_.
        if (model_.TakeChanged() || now - lastParam >= paramMs_) {
          auto pk = model_.Packet(1, model_.ParameterPayload());
          WriteMaster(ext_.master, pk.data(), pk.size());
          lastParam = now;
        }
        if (now - lastSpectrum >= spectrumMs_) {
          auto pk = model_.Packet(0, model_.SpectrumPayload());
          WriteMaster(ext_.master, pk.data(), pk.size());
          lastSpectrum = now;
        }
      }
    }
    for (const AmpAction& a : actions) {
      // A key sends frequency, then drive, then transmit on. E.g. hz 14070000 and driveW 5 give
      // "freq 14070000", "drive 5.000", "tx on".
      if (a.kind == AmpAction::Key) {
        AmpCommand("freq " + std::to_string(a.hz));
        char d[32];
        snprintf(d, sizeof d, "drive %.3f", a.driveW);
        AmpCommand(d);
        AmpCommand("tx on");
      } else if (a.kind == AmpAction::Unkey) {
        AmpCommand("tx off");
      }
    }

    if (fds[2].revents & POLLIN) {
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // At most 8 clients; any further connection is accepted and closed at once.
      if (c >= 0 && clients_.size() < 8) {
        clients_.push_back(c);
        clientBuf_.emplace_back();
      } else if (c >= 0) {
        close(c);
      }
    }
    // A client accepted in this pass has no poll entry yet, hence the bound on fds.size().
    for (size_t i = 0; i < clients_.size() && firstClient + i < fds.size();) {
      const short ev = fds[firstClient + i].revents;
      bool drop = false;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(clients_[i], buf, sizeof buf);
        if (n <= 0) {
          // A read of 0 (peer closed) or a real error drops the client; EAGAIN and EINTR keep it.
          drop = n == 0 || (errno != EAGAIN && errno != EINTR);
        } else {
          clientBuf_[i].append(buf, static_cast<size_t>(n));
          size_t nl;
          // One read may carry several lines, and each line gets one reply line. A trailing CR is
          // stripped for CRLF senders.
          while ((nl = clientBuf_[i].find('\n')) != std::string::npos) {
            std::string line = clientBuf_[i].substr(0, nl);
            clientBuf_[i].erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string reply = Control(line) + "\n";
            if (send(clients_[i], reply.data(), reply.size(), MSG_NOSIGNAL) < 0) drop = true;
          }
          // Checked after complete lines are removed, so only an unfinished line over 4096 bytes
          // drops the client.
          if (clientBuf_[i].size() > kMaxLine) drop = true;
        }
      }
      if (drop) {
        close(clients_[i]);
        clients_.erase(clients_.begin() + static_cast<long>(i));
        clientBuf_.erase(clientBuf_.begin() + static_cast<long>(i));
        break;  // the poll list no longer lines up: the rest next pass
      }
      ++i;
    }
  }
}

}  // namespace xcvremu
