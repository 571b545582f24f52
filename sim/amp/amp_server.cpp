/*
 * Emulates the serial end of an amplifier on a pseudo-terminal, plus a Unix control socket, both
 * served by one background thread. Start opens the terminal pair, keeps its device end open in raw
 * mode, links the device name to it, binds the socket and then starts Loop. Loop polls the
 * terminal master, the listener and the clients. Terminal bytes go to OnBytes, which collects
 * frames ending in ';', checks them with OpenFrame, passes the text to the model and sends the
 * answer through Reply and WriteMaster, applying the model's wire faults. mu_ guards model_,
 * frames_ and rx_, which the loop thread and outside callers of Control, Frames and WithModel
 * share.
 */
#include "amp/amp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "amp/amp_wire.h"

namespace ampemu {

namespace {

// Steady-clock microseconds, so model time does not jump when the wall clock is changed.
int64_t MonoUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Caps the deque of received frames; past this count the oldest is dropped.
constexpr size_t kMaxFrames = 20000;
// A control client whose unterminated input grows beyond this many bytes is dropped.
constexpr size_t kMaxLine = 4096;

}  // namespace

AmpServer::AmpServer(std::string rootDir, uint32_t seed) : root_(std::move(rootDir)), model_(seed) {}

AmpServer::~AmpServer() { Stop(); }

bool AmpServer::Start(const std::string& deviceName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // deviceName is appended as it stands, so it must begin with '/': root "/tmp/r" plus
  // "/dev/ttyAMA0" gives "/tmp/r/dev/ttyAMA0".
  devLink_ = root_ + deviceName;
  sockPath_ = root_ + "/sim/amp.sock";
  // Errors are ignored here; a missing folder surfaces later as a symlink or bind failure with its
  // own message.
  fs::create_directories(fs::path(devLink_).parent_path(), ec);
  fs::create_directories(root_ + "/sim", ec);

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error_ = std::string("posix_openpt: ") + strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  slave_ = name ? name : "";
  // Keep one end of the terminal open ourselves, raw, so that nothing echoes our
  // replies back before the controller has set the line up, and so that the
  // controller closing and reopening the port does not hang the terminal up.
  slaveKeep_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveKeep_ < 0) {
    error_ = "open " + slave_ + ": " + strerror(errno);
    return false;
  }
  termios tio;
  tcgetattr(slaveKeep_, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  tcsetattr(slaveKeep_, TCSANOW, &tio);
  // The master is non-blocking, so a read in Loop or a write in WriteMaster returns EAGAIN instead
  // of stalling the thread.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  // symlink fails with EEXIST on an existing entry, so any earlier link or file is removed first.
  fs::remove(devLink_, ec);
  if (symlink(slave_.c_str(), devLink_.c_str()) != 0) {
    error_ = "symlink " + devLink_ + ": " + strerror(errno);
    return false;
  }

  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence the >= test.
  if (sockPath_.size() >= sizeof addr.sun_path) {
    error_ = "control socket path too long: " + sockPath_;
    return false;
  }
  strcpy(addr.sun_path, sockPath_.c_str());
  // A socket file left by an earlier run would make bind fail with EADDRINUSE.
  unlink(sockPath_.c_str());
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 4) != 0) {
    error_ = "control socket " + sockPath_ + ": " + strerror(errno);
    return false;
  }
  // Model time zero; it is set before the thread starts, so the first ModelNow reads from here.
  startUs_ = MonoUs();
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// Also runs from the destructor; after the first call the descriptors are -1 and the thread is not
// joinable, so a second call only rechecks the link.
void AmpServer::Stop() {
  // Loop rechecks stop_ at least every 50 ms (its poll timeout), and WriteMaster's loop checks it
  // too, so the join returns promptly.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int c : clients_) close(c);
  clients_.clear();
  clientBuf_.clear();
  if (listen_ >= 0) {
    close(listen_);
    unlink(sockPath_.c_str());
  }
  if (slaveKeep_ >= 0) close(slaveKeep_);
  if (master_ >= 0) close(master_);
  listen_ = slaveKeep_ = master_ = -1;
  if (!devLink_.empty()) {
    std::error_code ec;
    // Only our own link: another emulator may have replaced it meanwhile.
    if (std::filesystem::is_symlink(devLink_, ec) && std::filesystem::read_symlink(devLink_, ec) == slave_)
      std::filesystem::remove(devLink_, ec);
  }
}

// Seconds since Start times the scale: 3 s of real time at scale 10 gives 30.0.
double AmpServer::ModelNow() const { return (MonoUs() - startUs_) / 1e6 * timeScale_.load(); }

std::string AmpServer::Control(const std::string& line) {
  // "frames N" is answered from the frame log; every other line goes to the model. A missing
  // number or one that is not positive gives 20. With 10 frames stored, "frames 3" returns "OK"
  // followed by the last three frames, separated by spaces.
  if (line.rfind("frames", 0) == 0) {
    int n = atoi(line.c_str() + 6);
    if (n <= 0) n = 20;
    std::lock_guard l(mu_);
    std::string out = "OK";
    size_t from = frames_.size() > static_cast<size_t>(n) ? frames_.size() - n : 0;
    for (size_t i = from; i < frames_.size(); ++i) out += " " + frames_[i];
    return out;
  }
  std::lock_guard l(mu_);
  return model_.Control(line);
}

std::vector<std::string> AmpServer::Frames() const {
  std::lock_guard l(mu_);
  return {frames_.begin(), frames_.end()};
}

void AmpServer::ClearFrames() {
  std::lock_guard l(mu_);
  frames_.clear();
}

size_t AmpServer::FrameCount() const {
  std::lock_guard l(mu_);
  return frames_.size();
}

// Called from Reply with mu_ held. Stops when all bytes are written, on stop_, on a hard error, or
// after 100 stalled attempts in all (each followed by a poll of up to 10 ms).
void AmpServer::WriteMaster(const std::string& bytes) {
  size_t done = 0;
  int spins = 0;
  while (done < bytes.size() && !stop_) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    if (++spins > 100) return;  // nobody reads the line: drop the rest
    pollfd p{master_, POLLOUT, 0};
    poll(&p, 1, 10);
  }
}

// Runs with mu_ held by OnBytes. The model's wire faults shape the reply: silence drops it, noise
// bytes are prepended once, and the truncate and overlong counters each spoil one reply per count.
void AmpServer::Reply(const std::string& text) {
  AmpModel::WireFaults& f = model_.faults();
  if (f.silence || text.empty()) return;
  std::string out;
  if (f.noiseBytes > 0) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < f.noiseBytes; ++i) {
      char c = static_cast<char>(byte(model_.rng()));
      // ';' in the noise would end a frame early on the controller's side, so it is replaced.
      out.push_back(c == ';' ? ':' : c);
    }
    f.noiseBytes = 0;
  }
  std::string body = text;
  if (f.truncate > 0) {
    --f.truncate;
    // "AB12;" (5 characters) keeps 5/2 = 2 of them and becomes "AB;". The max keeps at least one
    // character of a very short body.
    body = body.substr(0, std::max<size_t>(1, body.size() / 2)) + ";";
  } else if (f.overlong > 0) {
    --f.overlong;
    // The 600 digits go in before the last character, the ';', so the frame still ends properly.
    // The body is never empty here, because empty text returned earlier.
    body.insert(body.size() - 1, std::string(600, '7'));
  }
  // A bad check takes precedence over lower case.
  CheckStyle style = f.badCrc ? CheckStyle::Wrong : f.lowerCase ? CheckStyle::Lower : CheckStyle::Upper;
  out += MakeFrame(body, style);
  int delay = f.delayMs;
  if (delay > 0) {
    // The caller's lock_guard holds mu_; it is released during the delay so that Control and
    // Frames callers are not blocked, and taken again so that the guard's unlock still matches.
    mu_.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    mu_.lock();
  }
  WriteMaster(out);
}

// rx_ carries a partial frame across reads, so a frame split over several reads is joined up.
void AmpServer::OnBytes(const char* data, size_t n) {
  std::lock_guard l(mu_);
  for (size_t i = 0; i < n; ++i) {
    rx_.push_back(data[i]);
    if (rx_.size() > 1024) rx_.clear();  // garbage without an end: start over
    if (data[i] != ';') continue;
    std::string frame;
    // The swap leaves rx_ empty for the next frame.
    frame.swap(rx_);
    // The raw frame is logged, check characters included, whether or not its check passes.
    frames_.push_back(frame);
    if (frames_.size() > kMaxFrames) frames_.pop_front();
    std::string text;
    if (!OpenFrame(frame, text)) {
      // A command we cannot trust: refuse it with its letters so the controller retries.
      std::string letters = frame.size() >= 4 ? frame.substr(2, 2) : "??";
      Reply(letters + "?;");
      continue;
    }
    Reply(model_.Handle(text, ModelNow()));
  }
}

// The poll set is rebuilt each pass because clients_ changes; index 0 is the master, 1 the
// listener, and 2 onward the clients in order.
void AmpServer::Loop() {
  char buf[512];
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({master_, POLLIN, 0});
    fds.push_back({listen_, POLLIN, 0});
    for (int c : clients_) fds.push_back({c, POLLIN, 0});
    int r = poll(fds.data(), fds.size(), 50);
    // A timeout or an interrupted poll just goes round again to recheck stop_.
    if (r <= 0) continue;
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) OnBytes(buf, static_cast<size_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // At most 8 clients; a connection beyond that is accepted and closed at once.
      if (c >= 0 && clients_.size() < 8) {
        clients_.push_back(c);
        clientBuf_.emplace_back();
      } else if (c >= 0) {
        close(c);
      }
    }
    for (size_t i = 0; i < clients_.size();) {
      // A client accepted in this pass has no poll entry yet, so it is given no events until the
      // next pass.
      short ev = fds.size() > i + 2 ? fds[i + 2].revents : 0;
      bool drop = false;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(clients_[i], buf, sizeof buf);
        if (n <= 0) {
          // n == 0 means the client closed its end; EAGAIN and EINTR keep the client.
          drop = n == 0 || (errno != EAGAIN && errno != EINTR);
        } else {
          clientBuf_[i].append(buf, static_cast<size_t>(n));
          size_t nl;
          while ((nl = clientBuf_[i].find('\n')) != std::string::npos) {
            std::string line = clientBuf_[i].substr(0, nl);
            clientBuf_[i].erase(0, nl + 1);
            // Strips a CR so clients that send CRLF line ends are understood.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string reply = Control(line) + "\n";
            if (send(clients_[i], reply.data(), reply.size(), MSG_NOSIGNAL) < 0) drop = true;
          }
          // A buffer still this long after every complete line is taken out holds an unending
          // line.
          if (clientBuf_[i].size() > kMaxLine) drop = true;
        }
      }
      if (drop) {
        close(clients_[i]);
        clients_.erase(clients_.begin() + static_cast<long>(i));
        clientBuf_.erase(clientBuf_.begin() + static_cast<long>(i));
        // the fds vector no longer lines up with clients_: handle the rest next pass
        break;
      }
      ++i;
    }
  }
}

}  // namespace ampemu
