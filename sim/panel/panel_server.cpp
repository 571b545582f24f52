/*
 * Runs the emulated front panel around a PanelModel. A 4 KiB register page file keeps the current
 * level word. A seqpacket socket takes the controller's register writes and answers each with the
 * new level. A stream socket takes text control commands, and a FIFO feeds input_event records to
 * the controller as its keyboard. Start creates all of these and starts a thread running Loop;
 * Stop joins that thread and closes everything. mu_ guards the model and the timed holds, which
 * Loop and Control both change.
 */
#include "panel_server.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace panelemu {

namespace {

// Size of the register page file; the level word at 0x34 is word 13 of it.
constexpr size_t kPageBytes = 4096;
constexpr uint32_t kLevelOffset = 0x34;
// A control client's buffered text with no newline is dropped beyond this size.
constexpr size_t kMaxLine = 4096;

// Steady-clock microseconds, so hold deadlines and the model's edge timing do not jump with
// wall-clock changes.
int64_t MonoUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Removes any leftover socket file first; bind would fail on it otherwise. The listening socket is
// non-blocking with a backlog of 4.
int Listen(const std::string& path, int type, std::string& error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path;
    return -1;
  }
  strcpy(addr.sun_path, path.c_str());
  unlink(path.c_str());
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    error = path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Splits on whitespace, so "press   2" gives {"press", "2"}.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal. Empty text, trailing characters, overflow
// and values outside lo..hi are rejected. For example, "08" stops at '8' and fails.
bool Number(const std::string& s, long lo, long hi, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s.c_str(), &end, 0);
  if (s.empty() || *end || errno || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Names match case-insensitively, and any other text is tried as a numeric code 1..767. "f12"
// gives 88, "0x1C" gives 28, and unknown text gives -1.
int KeyCode(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  static const struct {
    const char* name;
    int code;
  } kKeys[] = {{"ESC", 1},   {"ENTER", 28}, {"SPACE", 57}, {"F1", 59},     {"F2", 60},          {"F3", 61},
               {"F4", 62},   {"F5", 63},    {"F6", 64},    {"F7", 65},     {"F8", 66},          {"F9", 67},
               {"F10", 68},  {"F11", 87},   {"F12", 88},   {"SYSRQ", 99},  {"PRINT", 99},       {"PRINTSCREEN", 99},
               {"UP", 103},  {"DOWN", 108}, {"LEFT", 105}, {"RIGHT", 106}, {"A", 30}};
  for (auto& k : kKeys)
    if (name == k.name) return k.code;
  long v;
  return Number(name, 1, 767, v) ? static_cast<int>(v) : -1;
}

}  // namespace

PanelServer::PanelServer(std::string rootDir) : root_(std::move(rootDir)) {}

PanelServer::~PanelServer() { Stop(); }

bool PanelServer::Start() {
  namespace fs = std::filesystem;
  std::error_code ec;
  pagePath_ = root_ + "/sim/gpio.regs";
  gpioPath_ = root_ + "/sim/gpio.sock";
  ctlPath_ = root_ + "/sim/panel.sock";
  kbdPath_ = root_ + "/dev/input/by-id/sim-event-kbd";
  fs::create_directories(root_ + "/sim", ec);
  fs::create_directories(root_ + "/dev/input/by-id", ec);

  // The file is sized to one page and zeroed after mapping, so levels left from an earlier run are
  // gone.
  int pf = open(pagePath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (pf < 0 || ftruncate(pf, kPageBytes) != 0) {
    error_ = pagePath_ + ": " + strerror(errno);
    if (pf >= 0) close(pf);
    return false;
  }
  void* m = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, pf, 0);
  // The shared mapping outlives the descriptor.
  close(pf);
  if (m == MAP_FAILED) {
    error_ = "mmap " + pagePath_ + ": " + strerror(errno);
    return false;
  }
  page_ = static_cast<uint32_t*>(m);
  memset(page_, 0, kPageBytes);
  {
    std::lock_guard l(mu_);
    // Publish reads the model, so it runs under mu_ like every other caller.
    Publish();
  }

  struct stat st {};
  // Anything that is not a FIFO at this path is removed so mkfifo can create one. An existing FIFO
  // is reused, since EEXIST is accepted.
  if (lstat(kbdPath_.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) unlink(kbdPath_.c_str());
  if (mkfifo(kbdPath_.c_str(), 0644) != 0 && errno != EEXIST) {
    error_ = "mkfifo " + kbdPath_ + ": " + strerror(errno);
    return false;
  }
  // Held open for reading and writing: never blocks, and the controller's end does not
  // see the keyboard vanish between key presses.
  kbd_ = open(kbdPath_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (kbd_ < 0) {
    error_ = kbdPath_ + ": " + strerror(errno);
    return false;
  }
  // When Start fails part-way, whatever was opened before is left for Stop to release.
  gpioListen_ = Listen(gpioPath_, SOCK_SEQPACKET, error_);
  if (gpioListen_ < 0) return false;
  ctlListen_ = Listen(ctlPath_, SOCK_STREAM, error_);
  if (ctlListen_ < 0) return false;
  // Cleared before the thread starts, so Loop does not exit at once after an earlier Stop.
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void PanelServer::Stop() {
  // Loop sees stop_ within its poll timeout of at most 100 ms. Only after the join does this
  // thread touch the client lists.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int c : gpioClients_) close(c);
  for (int c : ctlClients_) close(c);
  gpioClients_.clear();
  ctlClients_.clear();
  ctlBuf_.clear();
  if (gpioListen_ >= 0) {
    close(gpioListen_);
    unlink(gpioPath_.c_str());
  }
  if (ctlListen_ >= 0) {
    close(ctlListen_);
    unlink(ctlPath_.c_str());
  }
  if (kbd_ >= 0) close(kbd_);
  if (page_) munmap(page_, kPageBytes);
  gpioListen_ = ctlListen_ = kbd_ = -1;
  page_ = nullptr;
}

void PanelServer::Publish() {
  // A single release store, so a reader of the shared page sees a whole level word. Callers hold
  // mu_.
  if (page_) __atomic_store_n(&page_[kLevelOffset / 4], model_.Level(), __ATOMIC_RELEASE);
}

// With the pipe full, a non-blocking write fails with EAGAIN and is reported rather than waited
// on.
bool PanelServer::WriteKeyboard(const void* data, size_t n, std::string& why) {
  ssize_t w = write(kbd_, data, n);
  if (w == static_cast<ssize_t>(n)) return true;
  why = w < 0 ? strerror(errno) : "short write";
  return false;
}

// Each named key becomes a press and a release, each followed by an EV_SYN, so "key F12 A" gives 8
// events. An unknown name stops before anything is written, and all events go out in one write.
std::string PanelServer::Key(const std::vector<std::string>& words) {
  std::vector<input_event> evs;
  for (size_t i = 1; i < words.size(); ++i) {
    int code = KeyCode(words[i]);
    if (code < 0) return "ERR unknown key " + words[i];
    for (int value : {1, 0}) {
      input_event ev{};
      gettimeofday(&ev.time, nullptr);
      ev.type = EV_KEY;
      ev.code = static_cast<uint16_t>(code);
      ev.value = value;
      evs.push_back(ev);
      input_event syn{};
      syn.time = ev.time;
      syn.type = EV_SYN;
      evs.push_back(syn);
    }
  }
  if (evs.empty()) return "ERR key NAME...";
  std::string why;
  if (!WriteKeyboard(evs.data(), evs.size() * sizeof(input_event), why)) return "ERR keyboard: " + why;
  return "OK";
}

std::string PanelServer::Control(const std::string& line) {
  auto w = Words(line);
  if (w.empty()) return "ERR empty";
  const std::string& cmd = w[0];
  long n = 0, v = 0;
  // Any pending hold of the button is dropped, so a later timer cannot undo an explicit press or
  // release.
  if ((cmd == "press" || cmd == "release") && w.size() == 2 && Number(w[1], 1, 6, n)) {
    std::lock_guard l(mu_);
    model_.SetButton(static_cast<int>(n), cmd == "press");
    holds_.erase(std::remove_if(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.button == n; }),
                 holds_.end());
    Publish();
    return "OK";
  }
  // "hold N MS" presses now and lets Loop release after MS ms, up to an hour. An earlier hold of
  // the same button stays queued.
  if (cmd == "hold" && w.size() == 3 && Number(w[1], 1, 6, n) && Number(w[2], 0, 3600000, v)) {
    std::lock_guard l(mu_);
    model_.SetButton(static_cast<int>(n), true);
    holds_.push_back({static_cast<int>(n), MonoUs() + v * 1000});
    Publish();
    return "OK";
  }
  if (cmd == "key") return Key(w);
  // Writes raw bytes to the keyboard FIFO, at most 1024 of them. Each hex pair goes through Number
  // with a 0x prefix, so "1c" becomes 0x1C.
  if (cmd == "keyraw" && w.size() == 2 && w[1].size() % 2 == 0 && w[1].size() <= 2048) {
    std::string bytes;
    for (size_t i = 0; i < w[1].size(); i += 2) {
      long b;
      if (!Number("0x" + w[1].substr(i, 2), 0, 255, b)) return "ERR keyraw HEX";
      bytes.push_back(static_cast<char>(b));
    }
    std::string why;
    return WriteKeyboard(bytes.data(), bytes.size(), why) ? "OK" : "ERR keyboard: " + why;
  }
  // No Publish: supply readings only change the replies to later exchanges, not the current level.
  if (cmd == "supply" && w.size() == 4) {
    long r[3];
    for (int i = 0; i < 3; ++i)
      if (!Number(w[i + 1], 0, 255, r[i])) return "ERR supply R12 R15 RAMP (raw 0..255)";
    std::lock_guard l(mu_);
    for (int i = 0; i < 3; ++i) model_.SetSupply(i, static_cast<uint8_t>(r[i]));
    return "OK";
  }
  if (cmd == "version" && w.size() == 2 && Number(w[1], 0, 255, v)) {
    std::lock_guard l(mu_);
    model_.SetVersion(static_cast<uint8_t>(v));
    return "OK";
  }
  // No lock: ackDelayUs_ is read atomically by Loop.
  if (cmd == "delay" && w.size() == 2 && Number(w[1], 0, 20000, v)) {  // delay US: slow acknowledgements
    ackDelayUs_ = static_cast<int>(v);
    return "OK";
  }
  if (cmd == "micro" && w.size() == 2) {
    MicroMode m;
    if (w[1] == "normal") m = MicroMode::Normal;
    else if (w[1] == "silent") m = MicroMode::Silent;
    else if (w[1] == "ones") m = MicroMode::AllOnes;
    else return "ERR micro normal|silent|ones";
    std::lock_guard l(mu_);
    model_.SetMode(m);
    // The mode changes the data line's level at once, so it is published.
    Publish();
    return "OK";
  }
  if (cmd == "received") {
    std::lock_guard l(mu_);
    std::string out = "OK";
    char b[8];
    for (uint8_t c : model_.Received()) {
      snprintf(b, sizeof b, " %02X", c);
      out += b;
    }
    return out;
  }
  if (cmd == "state") {
    std::lock_guard l(mu_);
    char b[256];
    std::string buttons;
    for (int i = 0; i < 6; ++i) buttons += (model_.PressedMask() >> i) & 1 ? '1' : '0';
    snprintf(b, sizeof b,
             "OK buttons=%s pullups=%08X latch=%08X level=%08X exchanges=%d polls=%d,%d,%d,%d supply=%d,%d,%d",
             buttons.c_str(), model_.PullUps(), model_.Latch(), model_.Level(), model_.Exchanges(), model_.Polls(0),
             model_.Polls(1), model_.Polls(2), model_.Polls(3), model_.Supply(0), model_.Supply(1),
             model_.Supply(2));
    return b;
  }
  // The unknown line is echoed back, cut to 64 characters.
  return "ERR unknown command: " + line.substr(0, 64);
}

// The fds order is: register listener, control listener, register clients, then control clients.
// The idx walk below depends on that order.
void PanelServer::Loop() {
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({gpioListen_, POLLIN, 0});
    fds.push_back({ctlListen_, POLLIN, 0});
    for (int c : gpioClients_) fds.push_back({c, POLLIN, 0});
    for (int c : ctlClients_) fds.push_back({c, POLLIN, 0});
    int timeout = 100;
    {
      std::lock_guard l(mu_);
      const int64_t now = MonoUs();
      // Wakes just after the earliest hold is due; the +1 rounds up. A release 2.5 ms away gives
      // (2500/1000)+1 = 3 ms.
      for (const Hold& h : holds_) timeout = std::min<int64_t>(timeout, std::max<int64_t>(0, (h.releaseUs - now) / 1000 + 1));
    }
    // EINTR just starts the next pass; any other poll error ends the loop.
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    {
      std::lock_guard l(mu_);
      const int64_t now = MonoUs();
      bool changed = false;
      for (auto it = holds_.begin(); it != holds_.end();) {
        if (it->releaseUs <= now) {
          model_.SetButton(it->button, false);
          it = holds_.erase(it);
          changed = true;
        } else {
          ++it;
        }
      }
      if (changed) Publish();
    }
    size_t idx = 2;
    std::vector<int> keepGpio;
    for (int c : gpioClients_) {
      const short re = fds[idx++].revents;
      bool keep = true;
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        uint32_t msg[4];
        // An 8-byte message is an offset and a value. Any other length only reads back the level.
        // The offset is masked to a word inside the page, so 0x9B becomes 0x98.
        ssize_t n = recv(c, msg, sizeof msg, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          keep = false;
        } else if (n > 0) {
          uint32_t level;
          {
            std::lock_guard l(mu_);
            level = n == 8 ? model_.Write(msg[0] & 0xFFC, msg[1], MonoUs()) : model_.Level();
            Publish();
          }
          // The delay runs outside the lock, so control commands are not held up while it waits.
          if (const int d = ackDelayUs_.load()) usleep(static_cast<useconds_t>(d));
          send(c, &level, sizeof level, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      if (keep) keepGpio.push_back(c);
      else close(c);
    }
    gpioClients_ = keepGpio;
    std::vector<int> keepCtl;
    std::vector<std::string> keepBuf;
    for (size_t i = 0; i < ctlClients_.size(); ++i) {
      const int c = ctlClients_[i];
      const short re = fds[idx++].revents;
      bool keep = true;
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        char buf[1024];
        ssize_t n = recv(c, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          keep = false;
        } else if (n > 0) {
          // ctlBuf_[i] belongs to ctlClients_[i]; keepBuf keeps the two aligned when clients drop
          // out.
          std::string& acc = ctlBuf_[i];
          acc.append(buf, static_cast<size_t>(n));
          size_t nl;
          // Every complete line is answered in order, and a partial tail waits for the next recv.
          while ((nl = acc.find('\n')) != std::string::npos) {
            std::string reply = Control(acc.substr(0, nl)) + "\n";
            acc.erase(0, nl + 1);
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
          if (acc.size() > kMaxLine) acc.clear();
        }
      }
      if (keep) {
        keepCtl.push_back(c);
        keepBuf.push_back(std::move(ctlBuf_[i]));
      } else {
        close(c);
      }
    }
    ctlClients_ = keepCtl;
    ctlBuf_ = keepBuf;
    // New clients join after the polled ones were served: fds has no slot for them.
    if (fds[0].revents & POLLIN) {
      int c = accept4(gpioListen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) gpioClients_.push_back(c);
    }
    if (fds[1].revents & POLLIN) {
      int c = accept4(ctlListen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ctlClients_.push_back(c);
        ctlBuf_.emplace_back();
      }
    }
  }
}

}  // namespace panelemu
