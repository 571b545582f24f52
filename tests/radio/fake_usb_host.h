/*
 * Stands in for platform::UsbHost so receiver code runs without hardware. Tests fill devices and
 * replies. ControlTransfer looks each request up by its (request, value, index) key and logs it in
 * requests, while SubmitTransfer only queues transfers in inFlight. Nothing completes until the
 * test calls Complete or CancelTransfer; each fires the transfer's callback on the calling thread,
 * and onEvents lets a test do that from inside HandleEventsNonBlocking. Apart from the atomic
 * submit counter, the fields are plain members with no locking.
 */
#pragma once
// A USB host for tests: a scripted device list and vendor answers, and bulk
// transfers the test completes by hand (on the thread that calls HandleEvents).
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/usb.h"

class FakeUsbHost : public platform::UsbHost {
 public:
  using Key = std::tuple<uint8_t, uint16_t, uint16_t>;  // request, value, index
  // result is what ControlTransfer returns: a negative value passes through as the error,
  // otherwise it caps how many bytes of data are copied out.
  struct Reply {
    int result;
    std::vector<uint8_t> data;
  };

  std::vector<platform::UsbDeviceEntry> devices;
  // A request with no entry here fails with usberr::Pipe.
  std::map<Key, Reply> replies;
  std::vector<Key> requests;            // every control request, in order
  // Any negative value makes SubmitTransfer fail without queuing or counting the transfer.
  int submitResult = 0;                 // what SubmitTransfer answers
  // First in, first out: Complete always takes the front, the oldest submission still pending.
  std::deque<platform::UsbTransfer*> inFlight;
  std::vector<platform::UsbTransfer*> cancelled;
  // Atomic so a test thread can poll it while the receiver thread submits.
  std::atomic<int> submits{0};
  bool closed = false, claimed = false;
  // Runs inside HandleEventsNonBlocking (the receiver thread), once per pass.
  std::function<void(FakeUsbHost&)> onEvents;

  // A receiver answering every request of the start-up with sensible values.
  void StandardReceiver(uint16_t product, float global = 0.0f, float lp = 0.0f) {
    // The receiver with the given product is the second entry, after another device.
    devices = {{0, 0x1d6b, 0x0002, 1, 1}, {0, 0x3A1C, product, 1, 4}};
    replies[{0xFF, 0, 0}] = {2, {1, 7}};
    replies[{0xA2, 0x404C, 0x0151}] = {2, {2, 1}};
    // The serial answers with all 32 bytes: the text zero-padded to the full length.
    std::vector<uint8_t> serial(32, 0);
    memcpy(serial.data(), "SN-0042", 7);
    replies[{0xA2, 0x4000, 0x0151}] = {32, serial};
    replies[{0xA2, 0x4028, 0x0151}] = {4, Float(global)};
    replies[{0xA2, 0x402C, 0x0151}] = {4, Float(lp)};
    replies[{0xA2, 0x4030, 0x0151}] = {4, Float(0.0f)};
    replies[{0xE1, 0, 0xE900}] = {1, {0}};
    replies[{0xE1, 0, 0xE800}] = {1, {0}};
    replies[{0xE1, 1, 0xE900}] = {1, {0xE9}};
  }
  // The float's four bytes in host byte order.
  static std::vector<uint8_t> Float(float f) {
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &f, 4);
    return b;
  }

  // Completes the oldest transfer in flight with the given status and bytes.
  bool Complete(platform::UsbStatus s, const std::vector<uint8_t>& data = {}) {
    if (inFlight.empty()) return false;
    platform::UsbTransfer* t = inFlight.front();
    inFlight.pop_front();
    // At most the transfer's length is copied and actualLength reports what fit, so 600 bytes into
    // a 512-byte buffer gives 512.
    int n = std::min<int>(static_cast<int>(data.size()), t->length);
    if (n > 0) memcpy(t->buffer, data.data(), n);
    t->status = s;
    t->actualLength = n;
    // The transfer has already left inFlight, so the callback may resubmit it.
    t->callback(t);
    return true;
  }

  int Init() override { return 0; }
  void SetDebug(int) override {}
  int ListDevices(std::vector<platform::UsbDeviceEntry>& out) override {
    out = devices;
    return static_cast<int>(out.size());
  }
  // Any index outside devices gives -5; nothing is recorded about the opened device.
  int Open(int index) override { return index >= 0 && index < static_cast<int>(devices.size()) ? 0 : -5; }
  int KernelDriverActive(int) override { return 0; }
  int DetachKernelDriver(int) override { return 0; }
  int ClaimInterface(int) override {
    claimed = true;
    return 0;
  }
  int ReleaseInterface(int) override { return 0; }
  int ControlTransfer(uint8_t, uint8_t req, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                      unsigned) override {
    requests.emplace_back(req, value, index);
    auto it = replies.find({req, value, index});
    if (it == replies.end()) return platform::usberr::Pipe;
    // n is the smallest of result, the caller's length and the stored bytes; the serial reply
    // asked with length 16 copies and returns 16.
    int n = std::min<int>({it->second.result, length, static_cast<int>(it->second.data.size())});
    if (n > 0) memcpy(data, it->second.data.data(), n);
    return it->second.result < 0 ? it->second.result : n;
  }
  // The caller owns each transfer from here until FreeTransfer.
  platform::UsbTransfer* AllocTransfer() override { return new platform::UsbTransfer; }
  void FreeTransfer(platform::UsbTransfer* t) override { delete t; }
  int SubmitTransfer(platform::UsbTransfer* t) override {
    if (submitResult < 0) return submitResult;
    ++submits;
    inFlight.push_back(t);
    return 0;
  }
  // Completes the transfer at once as Cancelled; one no longer in flight, such as one already
  // completed, gives NotFound and no callback.
  int CancelTransfer(platform::UsbTransfer* t) override {
    for (auto it = inFlight.begin(); it != inFlight.end(); ++it)
      if (*it == t) {
        inFlight.erase(it);
        cancelled.push_back(t);
        t->status = platform::UsbStatus::Cancelled;
        t->actualLength = 0;
        t->callback(t);
        return 0;
      }
    return platform::usberr::NotFound;
  }
  // onEvents may call Complete, so callbacks can run during this call.
  int HandleEventsNonBlocking() override {
    if (onEvents) onEvents(*this);
    return 0;
  }
  void Close() override { closed = true; }
  void Exit() override {}
};
