// The USB host against the simulator's receiver (DIR/sim/usbrx.sock). Every message
// is a 32-bit little-endian length followed by that many bytes:
//   'L'                                   -> 'L' u16 n, n x (u16 vendor, u16 product, u8 bus, u8 address)
//   'C' u8 type u8 req u16 value u16 index u16 length
//                                         -> 'C' i32 result, then the bytes read
//   'B' u32 id u8 endpoint u32 length     -> (when the device has data) 'B' u32 id u8 status i32 actual, bytes
//   'X' u32 id                            -> 'X' u32 id u8 dropped (1: the request was still waiting)
// A closed connection is a receiver that went away: every transfer in flight ends
// with "no device" and every later request fails with it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <map>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/usb.h"
#include "platform/usb_hosts.h"

namespace platform {

namespace {

constexpr size_t kMaxMessage = 64 * 1024 + 64;
constexpr int kControlWaitMs = 5000;  // the simulator answers at once; a stuck one is a dead device

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

class SimUsbHost : public UsbHost {
 public:
  ~SimUsbHost() override {
    Close();
    Exit();
  }
  int Init() override { return usberr::Success; }
  void SetDebug(int) override {}

  int ListDevices(std::vector<UsbDeviceEntry>& out) override {
    out.clear();
    if (fd_ < 0 && !Connect()) return 0;  // no simulator: no devices on the bus
    std::vector<uint8_t> reply;
    if (!Request({'L'}, 'L', reply) || reply.size() < 3) return 0;
    int n = Get16(&reply[1]);
    for (int i = 0; i < n && 3 + 6 * (i + 1) <= static_cast<int>(reply.size()); ++i) {
      const uint8_t* p = &reply[3 + 6 * i];
      UsbDeviceEntry e;
      e.vendor = Get16(p);
      e.product = Get16(p + 2);
      e.bus = p[4];
      e.address = p[5];
      out.push_back(e);
    }
    listed_ = static_cast<int>(out.size());
    return listed_;
  }
  int Open(int index) override {
    if (fd_ < 0) return usberr::NoDevice;
    if (index < 0 || index >= listed_) return usberr::NotFound;
    open_ = true;
    return usberr::Success;
  }
  int KernelDriverActive(int) override { return open_ ? 0 : usberr::NoDevice; }
  int DetachKernelDriver(int) override { return open_ ? usberr::Success : usberr::NoDevice; }
  int ClaimInterface(int) override { return open_ && fd_ >= 0 ? usberr::Success : usberr::NoDevice; }
  int ReleaseInterface(int) override { return open_ && fd_ >= 0 ? usberr::Success : usberr::NoDevice; }

  int ControlTransfer(uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                      unsigned) override {
    if (!open_ || fd_ < 0) return usberr::NoDevice;
    std::vector<uint8_t> m{'C', type, req};
    Put16(m, value);
    Put16(m, index);
    Put16(m, length);
    std::vector<uint8_t> reply;
    if (!Request(m, 'C', reply)) return fd_ < 0 ? usberr::NoDevice : usberr::Timeout;
    if (reply.size() < 5) return usberr::Io;
    int result = static_cast<int32_t>(Get32(&reply[1]));
    if (result > 0) {
      int got = std::min<int>({result, length, static_cast<int>(reply.size()) - 5});
      if (data && got > 0) memcpy(data, &reply[5], got);
      result = got;
    }
    return result;
  }

  UsbTransfer* AllocTransfer() override { return new UsbTransfer; }
  void FreeTransfer(UsbTransfer* t) override {
    if (!t) return;
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->second.t == t) {
        pending_.erase(it);
        break;
      }
    delete t;
  }
  int SubmitTransfer(UsbTransfer* t) override {
    if (!open_ || fd_ < 0) return usberr::NoDevice;
    if (!t || !t->buffer || t->length <= 0) return usberr::InvalidParam;
    for (auto& [id, p] : pending_)
      if (p.t == t) return usberr::Busy;
    uint32_t id = nextId_++;
    std::vector<uint8_t> m{'B'};
    Put32(m, id);
    m.push_back(t->endpoint);
    Put32(m, static_cast<uint32_t>(t->length));
    if (!Send(m)) return usberr::NoDevice;
    pending_[id] = {t, NowMs()};
    return usberr::Success;
  }
  int CancelTransfer(UsbTransfer* t) override {
    for (auto& [id, p] : pending_)
      if (p.t == t) {
        if (p.cancelling) return usberr::NotFound;
        p.cancelling = true;
        std::vector<uint8_t> m{'X'};
        Put32(m, id);
        if (!Send(m)) Disconnected();
        return usberr::Success;
      }
    return usberr::NotFound;
  }

  int HandleEventsNonBlocking() override {
    if (fd_ >= 0) ReadAvailable();
    // Answers queued while a control request waited.
    while (!queued_.empty()) {
      std::vector<uint8_t> m = std::move(queued_.front());
      queued_.erase(queued_.begin());
      Dispatch(m);
    }
    // Transfers the device left unanswered past their time-out (collected first:
    // a callback may resubmit or find the device gone, changing the table).
    const int64_t now = NowMs();
    std::vector<UsbTransfer*> late;
    for (auto it = pending_.begin(); it != pending_.end();) {
      UsbTransfer* t = it->second.t;
      if (t->timeoutMs && !it->second.cancelling && now - it->second.since >= t->timeoutMs) {
        std::vector<uint8_t> m{'X'};
        Put32(m, it->first);
        late.push_back(t);
        it = pending_.erase(it);
        Send(m);
        if (fd_ < 0) break;
      } else {
        ++it;
      }
    }
    for (UsbTransfer* t : late) Complete(t, UsbStatus::TimedOut, 0);
    return usberr::Success;
  }

  void Close() override {
    open_ = false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Exit() override {}

 private:
  struct Pending {
    UsbTransfer* t = nullptr;
    int64_t since = 0;
    bool cancelling = false;
  };

  bool Connect() {
    std::string path = MapPath(kUsbSimSocket);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return false;
    }
    fd_ = fd;
    in_.clear();
    return true;
  }

  bool Send(const std::vector<uint8_t>& body) {
    if (fd_ < 0) return false;
    std::vector<uint8_t> m;
    Put32(m, static_cast<uint32_t>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    size_t off = 0;
    while (off < m.size()) {
      ssize_t w = send(fd_, m.data() + off, m.size() - off, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Disconnected();
        return false;
      }
      off += static_cast<size_t>(w);
    }
    return true;
  }

  // Reads what the socket holds now; false when the connection is gone.
  bool ReadAvailable() {
    uint8_t buf[16384];
    for (;;) {
      ssize_t r = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        in_.insert(in_.end(), buf, buf + r);
        if (!Split()) return false;
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (r < 0 && errno == EINTR) continue;
      Disconnected();
      return false;
    }
  }

  // Moves complete messages from in_ to queued_.
  bool Split() {
    size_t off = 0;
    while (in_.size() - off >= 4) {
      uint32_t len = Get32(&in_[off]);
      if (len == 0 || len > kMaxMessage) {
        Disconnected();  // garbage on the wire: treat it as a broken device
        return false;
      }
      if (in_.size() - off - 4 < len) break;
      queued_.emplace_back(in_.begin() + off + 4, in_.begin() + off + 4 + len);
      off += 4 + len;
    }
    in_.erase(in_.begin(), in_.begin() + off);
    return true;
  }

  // Sends a request and waits for the answer of that kind; bulk answers arriving
  // meanwhile stay queued for the next event pass.
  bool Request(const std::vector<uint8_t>& body, uint8_t kind, std::vector<uint8_t>& reply) {
    if (!Send(body)) return false;
    const int64_t end = NowMs() + kControlWaitMs;
    for (;;) {
      for (auto it = queued_.begin(); it != queued_.end(); ++it)
        if (!it->empty() && (*it)[0] == kind) {
          reply = std::move(*it);
          queued_.erase(it);
          return true;
        }
      int64_t left = end - NowMs();
      if (left <= 0 || fd_ < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100)));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && !ReadAvailable()) return false;
    }
  }

  void Dispatch(const std::vector<uint8_t>& m) {
    if (m.empty()) return;
    if (m[0] == 'B' && m.size() >= 10) {
      uint32_t id = Get32(&m[1]);
      auto it = pending_.find(id);
      if (it == pending_.end()) return;  // timed out meanwhile
      UsbTransfer* t = it->second.t;
      pending_.erase(it);
      auto status = static_cast<UsbStatus>(m[5] <= 6 ? m[5] : 1);
      int actual = static_cast<int32_t>(Get32(&m[6]));
      int carried = static_cast<int>(m.size()) - 10;
      if (actual < 0) actual = 0;
      if (actual > carried) actual = carried;
      if (actual > t->length) {  // more than asked for: the host reports an overflow
        actual = t->length;
        status = UsbStatus::Overflow;
      }
      if (actual > 0) memcpy(t->buffer, &m[10], actual);
      Complete(t, status, actual);
    } else if (m[0] == 'X' && m.size() >= 6) {
      uint32_t id = Get32(&m[1]);
      auto it = pending_.find(id);
      if (it == pending_.end() || !m[5]) return;  // its data is on the way
      UsbTransfer* t = it->second.t;
      pending_.erase(it);
      Complete(t, UsbStatus::Cancelled, 0);
    }
  }

  void Complete(UsbTransfer* t, UsbStatus s, int actual) {
    t->status = s;
    t->actualLength = actual;
    if (t->callback) t->callback(t);
  }

  void Disconnected() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    queued_.clear();
    in_.clear();
    // Everything in flight ends with "no device"; callbacks may resubmit, which fails.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, p] : pending) Complete(p.t, UsbStatus::NoDevice, 0);
  }

  int fd_ = -1;
  bool open_ = false;
  int listed_ = 0;
  uint32_t nextId_ = 1;
  std::vector<uint8_t> in_;
  std::vector<std::vector<uint8_t>> queued_;
  std::map<uint32_t, Pending> pending_;
};

}  // namespace

std::unique_ptr<UsbHost> MakeSimUsbHost() { return std::make_unique<SimUsbHost>(); }

namespace {
std::atomic<UsbHostFactory> g_factory{nullptr};
}

void SetUsbHostFactory(UsbHostFactory factory) { g_factory = factory; }

std::shared_ptr<UsbHost> MakeUsbHost() {
  if (UsbHostFactory f = g_factory.load()) return f();
  return Simulated() ? MakeSimUsbHost() : MakeLibusbHost();
}

}  // namespace platform
